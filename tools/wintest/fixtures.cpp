/*
 * Paints synthetic test frames pixel by pixel, filling whole rows including the padding past the
 * width. Noise comes from hashing the coordinates with a seed, so nothing is carried between
 * pixels or calls, and equal arguments give equal bytes. Colours are worked out as plain integers
 * that may leave 0 … 255 and are clamped only when stored. The foreground is built in layers, each
 * changing or replacing the colour left by the one before, so their order decides what ends up on
 * top.
 */
#include "tools/wintest/fixtures.h"

namespace wintest {
namespace {

// Unsigned arithmetic wraps by definition, so negative coordinates and overflowing products still
// give the same hash everywhere.
uint32_t Hash(int32_t x, int32_t y, uint32_t seed) {
    uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u ^
                 seed * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// Uniform in −amplitude … amplitude.
int32_t Noise(int32_t x, int32_t y, uint32_t seed, int32_t amplitude) {
    // Amplitude 5 gives a remainder of 0 … 10, hence −5 … 5. The cast comes before the subtraction
    // so that the result can go negative.
    return static_cast<int32_t>(Hash(x, y, seed) % static_cast<uint32_t>(2 * amplitude + 1)) -
           amplitude;
}

uint8_t Clamp(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

void Put(subhost::Frame& frame, int32_t x, int32_t y, int32_t a, int32_t r, int32_t g, int32_t b) {
    uint8_t* p = frame.Pixel(x, y);
    p[0] = Clamp(a);
    p[1] = Clamp(r);
    p[2] = Clamp(g);
    p[3] = Clamp(b);
}

// a × (256 − t) / 256 + b × t / 256, t in 0 … 256.
int32_t Mix(int32_t a, int32_t b, int32_t t) { return (a * (256 - t) + b * t) / 256; }

// Integer square root (floor).
int32_t Isqrt(int32_t v) {
    // Counts up one by one, so the cost grows with the root. Callers must keep v below 46340², or
    // the square in the loop test overflows.
    int32_t r = 0;
    while ((r + 1) * (r + 1) <= v) ++r;
    return r;
}

}  // namespace

subhost::Frame MakeForeground(int32_t width, int32_t height, int32_t rowPad, int32_t shift) {
    subhost::Frame frame(width, height, rowPad);
    const int32_t cx = width / 2 + shift;
    const int32_t cy = height / 2;
    const int32_t radius = height / 4;
    // The seed follows the shift, so a second frame gets different noise as well as a moved
    // subject.
    const uint32_t seed = 11 + static_cast<uint32_t>(shift);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < frame.rowPixels; ++x) {
            // Backing: blue, a gentle gradient across, sensor noise.
            int32_t ramp = x * 30 / (frame.rowPixels - 1) - 15 - shift / 3;
            int32_t r = 58 + ramp + Noise(x, y, seed, 5);
            int32_t g = 88 + ramp + Noise(x, y, seed + 1, 5);
            int32_t b = 206 + ramp + Noise(x, y, seed + 2, 5);
            // A shadow cast on the backing, deepening towards the left.
            if (x < width / 3 && y >= 2 * height / 3) {
                // With width 96 the shadow keeps 100/256 of the light at x = 0, 170/256 at x = 16
                // and 235/256 at x = 31.
                int32_t keep = 100 + 140 * x / (width / 3);   // of 256
                r = r * keep / 256;
                g = g * keep / 256;
                b = b * keep / 256;
            }
            // A light falling on the backing.
            if (x >= 3 * width / 4 && y < height / 4) {
                // Moves each channel 35% of its way to white, so it cannot pass 255 from below: 58
                // becomes 126.
                r += (255 - r) * 35 / 100;
                g += (255 - g) * 35 / 100;
                b += (255 - b) * 35 / 100;
            }
            // A semi-transparent pane.
            if (x >= width / 8 && x < width / 8 + width / 6 && y >= height / 10 &&
                y < height / 10 + height / 4) {
                r = Mix(r, 190, 128);
                g = Mix(g, 190, 128);
                b = Mix(b, 180, 128);
            }
            // The subject: a disc with a 3-pixel soft edge and blue spill near it.
            int32_t dx = x - cx;
            int32_t dy = y - cy;
            // Sixteenths of a pixel give the soft edge more than three steps. The product fits 32
            // bits while the distance is at most 2896 pixels.
            int32_t dist16 = Isqrt(16 * 16 * (dx * dx + dy * dy));   // distance × 16
            int32_t inside16 = radius * 16 - dist16;
            if (inside16 > 0) {
                // Full cover is reached 48/16 = 3 pixels inside the rim, while spill fades out
                // over 6. At 1.5 pixels inside, inside16 is 24, so t is 128 and spill is 45.
                int32_t t = inside16 >= 48 ? 256 : inside16 * 256 / 48;
                int32_t spill = inside16 >= 96 ? 0 : (96 - inside16) * 60 / 96;
                int32_t sr = 205 + Noise(x, y, seed + 3, 12);
                int32_t sg = 145 + Noise(x, y, seed + 4, 12);
                int32_t sb = 105 + Noise(x, y, seed + 5, 12) + spill;
                r = Mix(r, sr, t);
                g = Mix(g, sg, t);
                b = Mix(b, sb, t);
            }
            // A thin dark strand across the top left.
            if (y < height / 2 && x == y * 3 / 2 + 4) {
                r = 60;
                g = 40;
                b = 30;
            }
            // Saturated blocks along the bottom: black, white and the primaries.
            if (y >= height - 4 && x < width) {
                // The test x < width keeps the index in 0 … 7; padding pixels would run past the
                // table.
                static const int32_t kBlocks[8][3] = {{0, 0, 0},     {255, 255, 255}, {0, 0, 255},
                                                      {0, 255, 0},   {255, 0, 0},     {255, 255, 0},
                                                      {0, 255, 255}, {255, 0, 255}};
                const int32_t* c = kBlocks[x * 8 / width];
                r = c[0];
                g = c[1];
                b = c[2];
            }
            Put(frame, x, y, 255, r, g, b);
        }
    }
    return frame;
}

subhost::Frame MakeBackground(int32_t width, int32_t height, int32_t rowPad) {
    subhost::Frame frame(width, height, rowPad);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < frame.rowPixels; ++x) {
            // The 10-pixel checkerboard shows in blue only. Red ramps across the row and green
            // down the frame; both divisors need at least two pixels per row and two rows.
            bool dark = ((x / 10) + (y / 10)) % 2 == 0;
            int32_t r = x * 255 / (frame.rowPixels - 1);
            int32_t g = y * 255 / (height - 1);
            int32_t b = dark ? 60 : 200;
            Put(frame, x, y, 255, r + Noise(x, y, 7, 3), g, b + Noise(x, y, 8, 3));
        }
    }
    return frame;
}

subhost::Frame MakeKeyIn(int32_t width, int32_t height, int32_t rowPad) {
    subhost::Frame frame(width, height, rowPad);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < frame.rowPixels; ++x) {
            int32_t third = width / 3;
            // With width 96 a third is 32, so alpha is 255 up to x = 32, 128 at x = 48 and 0 from
            // x = 64.
            int32_t alpha = x < third ? 255 : x < 2 * third ? 255 - (x - third) * 255 / third : 0;
            int32_t dx = x - 5 * width / 6;
            int32_t dy = y - height / 5;
            // A half-transparent disc centred in the otherwise empty right third.
            if (dx * dx + dy * dy < (height / 8) * (height / 8)) alpha = 128;
            // The colours are unrelated to alpha, so taking the matte from a colour channel gives
            // a visibly different result.
            Put(frame, x, y, alpha, Noise(x, y, 21, 127) + 128, x & 0xFF, y & 0xFF);
        }
    }
    return frame;
}

}  // namespace wintest
