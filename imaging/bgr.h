// A colour triple in the engine's order: 0 blue, 1 green, 2 red, the order
// that dominantChannel, middleChannel and weakestChannel index. Host pixels
// (the three selected bytes of a colour image) and the settings record's
// colour triples are red, green, blue; Bgr is the one place where one order
// becomes the other.
#pragma once
#include <cstdint>

struct Bgr {
    double c[3];

    double& operator[](int k) { return c[k]; }
    const double& operator[](int k) const { return c[k]; }

    static Bgr FromRgb(const double rgb[3]) { return Bgr{{rgb[2], rgb[1], rgb[0]}}; }
    static Bgr FromPixel(const uint8_t* pixel) {
        return Bgr{{double(pixel[2]), double(pixel[1]), double(pixel[0])}};
    }
    void ToRgb(double rgb[3]) const {
        rgb[0] = c[2];
        rgb[1] = c[1];
        rgb[2] = c[0];
    }
    // Components truncated to bytes (they must lie in 0 … 255).
    void ToPixel(uint8_t* pixel) const {
        ToPixel(pixel, [](double x) { return uint8_t(x); });
    }
    template <class ToByte>
    void ToPixel(uint8_t* pixel, ToByte toByte) const {
        pixel[0] = toByte(c[2]);
        pixel[1] = toByte(c[1]);
        pixel[2] = toByte(c[0]);
    }
};
