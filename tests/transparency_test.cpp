#include <gtest/gtest.h>
#include "stage_fixture.h"

namespace {

struct TransparencyCase {
    const char* what;
    double chroma[3];   // transparency chroma, red, green, blue fractions
    double threshold;
    double strength;
    Rgb pixel;
    uint8_t matteIn;
    uint8_t expected;
};

// With chroma shares (0.25, 0.25, 0.5) a pixel (50, 50, 100) matches exactly:
// q = 1, and with threshold 0 the transparency a equals the strength.
// (60, 40, 100): r = (0.8, 0.8, 1), q = 0.9; with threshold 0.5,
// a = 0.9 × √(0.4 / 0.5) = 0.80498 and the matte (1 − a) × 255 = 49.7.
// No chroma at all (sum 0): r is 1 for each zero channel of the pixel, so
// (0, 0, 100) has q = 2/3 and a = 2/3 × √(2/3) = 0.5443, matte 116.2.
const TransparencyCase kCases[] = {
    {"exact match, threshold 0.75: fully transparent", {0.25, 0.25, 0.5}, 0.75, 1.0, {50, 50, 100}, 1, 0},
    {"a = 0.008 stays opaque", {0.25, 0.25, 0.5}, 0.0, 0.008, {50, 50, 100}, 1, 255},
    {"a = 0.0081 gives 252, the largest partial opacity", {0.25, 0.25, 0.5}, 0.0, 0.0081, {50, 50, 100}, 1, 252},
    {"a = 0.5", {0.25, 0.25, 0.5}, 0.0, 0.5, {50, 50, 100}, 1, 127},
    {"strength 1.5 saturates", {0.25, 0.25, 0.5}, 0.0, 1.5, {50, 50, 100}, 1, 0},
    {"strength 0", {0.25, 0.25, 0.5}, 0.0, 0.0, {50, 50, 100}, 1, 255},
    {"threshold 1", {0.25, 0.25, 0.5}, 1.0, 1.5, {50, 50, 100}, 1, 255},
    {"partial match q = 0.9", {0.25, 0.25, 0.5}, 0.5, 1.0, {60, 40, 100}, 1, 49},
    {"q = 0.9 below threshold 0.95", {0.25, 0.25, 0.5}, 0.95, 1.0, {60, 40, 100}, 1, 255},
    {"black pixel", {0.25, 0.25, 0.5}, 0.0, 1.0, {0, 0, 0}, 1, 255},
    {"no chroma", {0, 0, 0}, 0.0, 1.0, {0, 0, 100}, 1, 116},
    {"backing stays backing", {0.25, 0.25, 0.5}, 0.0, 0.5, {50, 50, 100}, 0, 0},
    {"any foreground value counts", {0.25, 0.25, 0.5}, 0.0, 0.5, {50, 50, 100}, 200, 127},
};

TEST(Transparency, OpacityTable) {
    for (const TransparencyCase& c : kCases) {
        SCOPED_TRACE(c.what);
        StageImages im(4, 3);
        CKeyer keyer;
        ASSERT_TRUE(im.AttachTo(keyer));
        for (int i = 0; i < 3; ++i) keyer.settings.transpChroma[i] = c.chroma[i];
        keyer.settings.transpThreshold = c.threshold;
        keyer.settings.transpStrength = c.strength;
        StageImages::FillRgb(im.fg, c.pixel);
        StageImages::FillByte(im.matte, c.matteIn);
        ClearDirtyFlags(keyer);
        ASSERT_EQ(keyer.ApplyTransparency(), 1);
        for (uint8_t m : im.Bytes(im.matte)) EXPECT_EQ(m, c.expected);
        EXPECT_TRUE(keyer.matteDirty && keyer.plateDirty && keyer.compositeDirty && keyer.keyOutDirty);
    }
}

// Over a ramp of strengths no foreground pixel ever ends at 253 or 254.
TEST(Transparency, NoOpacityBetween252And255) {
    StageImages im(256, 2);   // a one-row frame is an empty region
    CKeyer keyer;
    ASSERT_TRUE(im.AttachTo(keyer));
    keyer.settings.transpChroma[0] = 0.25;
    keyer.settings.transpChroma[1] = 0.25;
    keyer.settings.transpChroma[2] = 0.5;
    keyer.settings.transpThreshold = 0.0;
    keyer.settings.transpStrength = 0.02;
    // Pixels from an exact match towards pure blue: q falls from 1.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 256; ++x) {
            const uint8_t rg = uint8_t(50 - x / 6);
            StageImages::Put(im.fg, x, y, Rgb{rg, rg, 100});
        }
    StageImages::FillByte(im.matte, 1);
    ASSERT_EQ(keyer.ApplyTransparency(), 1);
    int opaque = 0, partial = 0;
    for (uint8_t m : im.Bytes(im.matte)) {
        EXPECT_TRUE(m <= 252 || m == 255) << int(m);
        (m == 255 ? opaque : partial) += 1;
    }
    EXPECT_GT(opaque, 0);
    EXPECT_GT(partial, 0);
}

// An empty region by the emptiness test (here one column) changes nothing.
TEST(Transparency, OneColumnCropChangesNothing) {
    StageImages im(5, 4);
    CKeyer keyer;
    ASSERT_TRUE(im.AttachTo(keyer));
    keyer.settings.transpChroma[0] = 0.25;
    keyer.settings.transpChroma[1] = 0.25;
    keyer.settings.transpChroma[2] = 0.5;
    keyer.settings.transpThreshold = 0.0;
    StageImages::FillRgb(im.fg, Rgb{50, 50, 100});
    StageImages::FillByte(im.matte, 1);
    keyer.cropActive = 1;
    keyer.cropRect = RECT{2, 0, 3, 4};
    ClearDirtyFlags(keyer);
    EXPECT_EQ(keyer.ApplyTransparency(), 1);
    for (uint8_t m : im.Bytes(im.matte)) EXPECT_EQ(m, 1);
    EXPECT_FALSE(keyer.matteDirty);
}

}  // namespace
