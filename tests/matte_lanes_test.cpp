// Separation and transparency two pixels at a time against their per-pixel
// forms: the same matte bytes for every pixel of a table of tricky colours,
// under settings that reach every branch (the dominance test on and off,
// chroma components at 0, a black transparency chroma, threshold 1, strength
// 0), for rows of odd and even width in 3- and 4-byte pixels.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>
#include "imaging/bgr.h"
#include "stages/separation.h"
#include "stages/transparency.h"

namespace {

const uint8_t kComponents[] = {0, 1, 2, 30, 58, 88, 100, 127, 128, 180, 206, 210, 254, 255};
const int kCount = int(sizeof kComponents);

// `width` pixels of `step` bytes (red, green, blue first), from a running
// index.
std::vector<uint8_t> Row(int32_t width, int32_t step, int32_t seed) {
    std::vector<uint8_t> row(size_t(width) * step, 0xEE);
    for (int32_t x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) {
            // Every fourth pixel a grey, where channels tie, and every
            // fourth blue equal to green.
            const int cc = x % 4 == 2 && c == 2 ? 1 : c;
            const int32_t i = x % 4 == 3 ? seed + x : seed + x * 7 + cc * 5 + x * cc;
            row[size_t(x) * step + c] = kComponents[i % kCount];
        }
    return row;
}

struct SeparationCase {
    double c[3];   // blue, green, red
    double level, threshold;
    int dom, mid, weak;
};

TEST(MatteLanes, SeparationPairsGiveThePixelDecisions) {
    const SeparationCase kCases[] = {
        {{206, 88, 58}, 10, 0.98, 0, 1, 2},  {{206, 88, 58}, -50, 0.9, 0, 1, 2},
        {{206, 88, 58}, 50, 0.95, 0, 1, 2},  {{40, 200, 30}, 0, 0.99, 1, 0, 2},
        {{0, 0, 255}, 20, 1.0, 2, 1, 0},     {{128, 128, 128}, 5, 0.0, 0, 1, 2},
        {{255, 0, 0}, 49, 0.97, 0, 2, 1},    {{200, 200, 50}, 0, 0.99, 0, 1, 2},
    };
    for (const SeparationCase& s : kCases) {
        SeparationParams k;
        k.c = Bgr{{s.c[0], s.c[1], s.c[2]}};
        k.cLength = std::sqrt(s.c[0] * s.c[0] + s.c[1] * s.c[1] + s.c[2] * s.c[2]);
        k.level = s.level;
        k.threshold = s.threshold;
        k.dom = s.dom;
        k.mid = s.mid;
        k.weak = s.weak;
        for (int32_t step : {3, 4})
            for (int32_t width = 1; width <= 40; width += (width < 6 ? 1 : 17)) {
                SCOPED_TRACE("level " + std::to_string(s.level) + ", step " +
                             std::to_string(step) + ", width " + std::to_string(width));
                const std::vector<uint8_t> f = Row(width, step, width + step);
                std::vector<uint8_t> m(size_t(width) * 2, 0x77);
                const bool dominance = s.level < 50;
                if (dominance)
                    SeparateRow<true>(f.data(), step, m.data(), 2, width, k);
                else
                    SeparateRow<false>(f.data(), step, m.data(), 2, width, k);
                for (int32_t x = 0; x < width; ++x) {
                    const Bgr v = Bgr::FromPixel(&f[size_t(x) * step]);
                    const uint8_t expected =
                        dominance ? SeparatePixel<true>(v, k) : SeparatePixel<false>(v, k);
                    EXPECT_EQ(m[size_t(x) * 2], expected) << "pixel " << x;
                    EXPECT_EQ(m[size_t(x) * 2 + 1], 0x77) << "pixel " << x;
                }
            }
    }
}

TEST(MatteLanes, TransparencyPairsGiveThePixelOpacities) {
    struct Case {
        double t[3];   // red, green, blue, as the settings hold them
        double threshold, strength;
    };
    const Case kCases[] = {
        {{0.15, 0.25, 0.6}, 0.3, 1.0}, {{0.15, 0.25, 0.6}, 0.0, 1.5}, {{0.0, 0.3, 0.7}, 0.2, 1.0},
        {{0.0, 0.0, 1.0}, 0.1, 0.8},   {{0.0, 0.0, 0.0}, 0.2, 1.0},   {{0.2, 0.3, 0.5}, 1.0, 1.0},
        {{0.2, 0.3, 0.5}, 0.5, 0.0},   {{0.33, 0.33, 0.34}, 0.75, 1.0},
    };
    for (const Case& c : kCases) {
        CKeyerSettings s;
        for (int i = 0; i < 3; ++i) s.transpChroma[i] = c.t[i];
        s.transpThreshold = c.threshold;
        s.transpStrength = c.strength;
        const TransparencyParams p = TransparencyParamsOf(s);
        for (int32_t step : {3, 4})
            for (int32_t width = 1; width <= 40; width += (width < 6 ? 1 : 17)) {
                SCOPED_TRACE("threshold " + std::to_string(c.threshold) + ", step " +
                             std::to_string(step) + ", width " + std::to_string(width));
                const std::vector<uint8_t> f = Row(width, step, 3 * width);
                // Foreground (1) and backing (0) pixels mixed, pairs of both.
                std::vector<uint8_t> m(static_cast<size_t>(width));
                for (int32_t x = 0; x < width; ++x)
                    m[size_t(x)] = (x % 5 == 1 || x % 3 == 0) ? 1 : 0;
                const std::vector<uint8_t> before = m;
                TransparencyRow(f.data(), step, m.data(), 1, width, p);
                for (int32_t x = 0; x < width; ++x) {
                    const uint8_t expected =
                        before[size_t(x)] == 0
                            ? 0
                            : TransparentMatte(Bgr::FromPixel(&f[size_t(x) * step]), p);
                    EXPECT_EQ(m[size_t(x)], expected) << "pixel " << x;
                }
            }
    }
}

}  // namespace
