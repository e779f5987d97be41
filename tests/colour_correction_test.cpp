#include <gtest/gtest.h>
#include "stages/colour_correction.h"

namespace {

enum { kNone = 0, kBrightness = 1, kDesaturate = 2, kSaturate = 3, kHue = 4, kBlend = 5 };

struct CorrectionCase {
    const char* what;
    int mode;
    double strength;
    double brightness;
    double colour[3];     // blue, green, red
    double target[3];     // blue, green, red
    double expected[3];
};

// Luma of (100, 150, 200) as blue, green, red: 0.114 × 100 + 0.587 × 150
// + 0.299 × 200 = 159.25.
const CorrectionCase kCases[] = {
    {"brightness 0.2 with clamp", kBrightness, 0.0, 0.2, {100, 50, 250}, {0, 0, 0}, {120, 60, 255}},
    {"brightness mode ignores the strength", kBrightness, 0.7, 0.0, {100, 50, 250}, {0, 0, 0}, {100, 50, 250}},
    {"desaturate fully to luma", kDesaturate, 1.0, 0.0, {100, 150, 200}, {0, 0, 0}, {159.25, 159.25, 159.25}},
    {"desaturate half way", kDesaturate, 0.5, 0.0, {100, 150, 200}, {0, 0, 0}, {129.625, 154.625, 179.625}},
    {"desaturate strength 0", kDesaturate, 0.0, 0.0, {100, 150, 200}, {0, 0, 0}, {100, 150, 200}},
    {"negative zero strength counts as zero", kBlend, -0.0, 0.0, {100, 150, 200}, {0, 0, 0}, {100, 150, 200}},
    {"saturate doubles the distance from the mean", kSaturate, 1.0, 0.0, {100, 150, 200}, {0, 0, 0}, {50, 150, 250}},
    {"saturate clamps at both ends", kSaturate, 1.0, 0.0, {0, 100, 200}, {0, 0, 0}, {0, 100, 255}},
    {"hue towards black gives black", kHue, 1.0, 0.0, {10, 120, 240}, {0, 0, 0}, {0, 0, 0}},
    {"hue keeps the mean", kHue, 1.0, 0.0, {60, 60, 60}, {0, 0, 255}, {0, 0, 180}},
    {"hue of black stays black", kHue, 0.5, 0.0, {0, 0, 0}, {0, 0, 255}, {0, 0, 0}},
    {"blend half way", kBlend, 0.5, 0.0, {100, 100, 100}, {0, 100, 200}, {50, 100, 150}},
    {"blend fully", kBlend, 1.0, 0.0, {100, 100, 100}, {30, 60, 90}, {30, 60, 90}},
    {"none with a strength", kNone, 1.0, 0.0, {100, 150, 200}, {0, 0, 0}, {100, 150, 200}},
    {"brightness 1 doubles before the clamp", kBlend, 0.5, 1.0, {100, 100, 100}, {0, 100, 200}, {100, 200, 255}},
    {"over-range input is clamped", kNone, 0.0, 0.0, {300, -5, 128}, {0, 0, 0}, {255, 0, 128}},
};

TEST(ColourCorrection, ModeTable) {
    for (const CorrectionCase& c : kCases) {
        SCOPED_TRACE(c.what);
        double b = c.colour[0], g = c.colour[1], r = c.colour[2];
        CorrectColour(b, g, r, c.target[0], c.target[1], c.target[2], c.mode, c.strength,
                      c.brightness);
        EXPECT_NEAR(b, c.expected[0], 1e-9);
        EXPECT_NEAR(g, c.expected[1], 1e-9);
        EXPECT_NEAR(r, c.expected[2], 1e-9);
    }
}

// The slider at −100 blacks out every colour in every mode.
TEST(ColourCorrection, BrightnessMinusOneIsBlackInEveryMode) {
    for (int mode = kNone; mode <= kBlend; ++mode) {
        SCOPED_TRACE(mode);
        double b = 40, g = 200, r = 255;
        CorrectColour(b, g, r, 10, 20, 30, mode, 0.6, -1.0);
        EXPECT_EQ(b, 0.0);
        EXPECT_EQ(g, 0.0);
        EXPECT_EQ(r, 0.0);
    }
}

}  // namespace
