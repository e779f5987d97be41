// Colours as doubles, deterministic grain and byte rounding: what the
// generated plates and the benchmarks' scene paint with.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>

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

inline double SmoothStep(double t) {
    t = Clamp01(t);
    return t * t * (3 - 2 * t);
}

// A new background with nothing of a backing's colour in it: a smooth warm
// evening sky over a field.
inline Colour WarmBackground(int x, int y, int width, int height) {
    const double u = x / double(width), v = y / double(height);
    Colour sky = Mix({238, 176, 96}, {214, 118, 70}, v);
    Colour field = Mix({128, 120, 52}, {86, 72, 36}, v);
    Colour c = Mix(sky, field, SmoothStep((v - 0.55 - 0.05 * std::sin(6.0 * u)) / 0.25));
    return Scale(c, 0.95 + 0.05 * std::cos(3.0 * u));
}

inline uint8_t Byte(double v) { return uint8_t(std::clamp(v + 0.5, 0.0, 255.0)); }

}  // namespace paint
