// What the two plate generators share: colours as doubles, deterministic
// grain, byte rounding and writing an 8-bit image.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>

namespace paint {

struct Colour {
    double r, g, b;
};

inline Colour Mix(const Colour& a, const Colour& b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

inline Colour Scale(const Colour& c, double f) { return {c.r * f, c.g * f, c.b * f}; }

inline double Clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// Small deterministic grain, -1 … 1.
inline double Grain(int x, int y, int salt) {
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + uint32_t(salt) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (h & 0xFFFF) / 32767.5 - 1;
}

inline uint8_t Byte(double v) { return uint8_t(std::clamp(v + 0.5, 0.0, 255.0)); }

// Writes width × height pixels of `channels` bytes; a fourth channel is
// straight (unassociated) alpha. Says what went wrong on stderr, naming the
// program and the file.
inline bool WriteImage(const char* program, const std::string& path, int width, int height,
                       int channels, const std::vector<uint8_t>& pixels) {
    auto out = OIIO::ImageOutput::create(path);
    OIIO::ImageSpec spec(width, height, channels, OIIO::TypeDesc::UINT8);
    if (channels == 4) {
        spec.alpha_channel = 3;
        spec.attribute("oiio:UnassociatedAlpha", 1);
    }
    if (!out || !out->open(path, spec) || !out->write_image(OIIO::TypeDesc::UINT8, pixels.data()) ||
        !out->close()) {
        std::fprintf(stderr, "%s: %s: %s\n", program, path.c_str(),
                     out ? out->geterror().c_str() : OIIO::geterror().c_str());
        return false;
    }
    return true;
}

}  // namespace paint
