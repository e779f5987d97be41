#include <gtest/gtest.h>
#include "stage_fixture.h"

namespace {

struct SeparationCase {
    const char* what;
    Rgb chroma;
    double level;       // Separation Level
    double deviation;   // Sep. Deviation, fraction
    Rgb pixel;
    uint8_t expected;   // 0 backing, 1 foreground
};

// Expectations by hand. For (10, 20, 150) against blue (0, 0, 200):
// S = 180, E = 0.75 × 180 × 585 / 382.5² = 0.53979, so the blue channel keeps
// 150 − 200 × E = 42.04 after the chroma is removed; for (10, 20, 200) it
// keeps 73.84, which only a level of 50 (the test switched off) ignores.
const SeparationCase kCases[] = {
    {"black, dominance on", {0, 0, 200}, -50, 0.5, {0, 0, 0}, 0},
    {"black, dominance off, no cone", {0, 0, 200}, 50, 0.0, {0, 0, 0}, 0},
    {"dominant 42.04 >= 42", {0, 0, 200}, 42, 0.0, {10, 20, 150}, 0},
    {"dominant 42.04 < 43, outside the cone", {0, 0, 200}, 43, 0.0, {10, 20, 150}, 1},
    {"level 50 switches the dominance test off", {0, 0, 200}, 50, 0.0, {10, 20, 200}, 1},
    // White: E = 0, all three channels tie at 255; only strictly larger wins.
    {"tie of all three channels", {0, 0, 200}, -50, 0.5, {255, 255, 255}, 1},
    // (100, 200, 200) against (0, 200, 200): blue and green tie after the
    // removal; the cosine 0.9428 lies outside the cone of T = 0.7^0.1 = 0.965.
    {"tie of dominant and middle", {0, 200, 200}, -50, 0.3, {100, 200, 200}, 1},
    {"same tie, wider cone T = 0.933", {0, 200, 200}, -50, 0.5, {100, 200, 200}, 0},
    {"chroma direction, deviation 0", {0, 0, 200}, 50, 0.0, {0, 0, 100}, 0},
    {"off the chroma direction, deviation 0", {0, 0, 200}, 50, 0.0, {1, 0, 200}, 1},
    {"deviation 1: a right angle is backing", {0, 0, 200}, 50, 1.0, {255, 0, 0}, 0},
    {"deviation 1: grey is backing", {0, 0, 200}, 50, 1.0, {90, 90, 90}, 0},
    // Green backing: dominant green; skin tone is far from it.
    {"skin on green", {40, 200, 60}, 0, 0.2, {200, 150, 120}, 1},
    {"green on green by dominance", {40, 200, 60}, 0, 0.0, {50, 180, 70}, 0},
};

TEST(Separation, DecisionTable) {
    for (const SeparationCase& c : kCases) {
        SCOPED_TRACE(c.what);
        StageImages im(3, 2);
        CKeyer keyer;
        ASSERT_TRUE(im.AttachTo(keyer));
        SetChroma(keyer, c.chroma.r, c.chroma.g, c.chroma.b);
        keyer.settings.sepLevel = c.level;
        keyer.settings.sepDeviation = c.deviation;
        StageImages::FillRgb(im.fg, c.pixel);
        StageImages::FillByte(im.matte, 7);
        ASSERT_EQ(keyer.SeparateMatte(), 1);
        for (uint8_t m : im.Bytes(im.matte)) EXPECT_EQ(m, c.expected);
    }
}

TEST(Separation, SetsThePendingFlags) {
    StageImages im(4, 4);
    CKeyer keyer;
    ASSERT_TRUE(im.AttachTo(keyer));
    SetChroma(keyer, 0, 0, 200);
    ClearDirtyFlags(keyer);
    ASSERT_EQ(keyer.SeparateMatte(), 1);
    EXPECT_TRUE(keyer.matteDirty && keyer.plateDirty && keyer.compositeDirty && keyer.keyOutDirty);
    EXPECT_FALSE(keyer.bgCorrectionDirty);
}

// A separation chroma that the shifts pull to black cannot be keyed: the
// stage fails, the matte keeps what it held and no flag is raised.
TEST(Separation, BlackChromaFailsAndLeavesTheMatte) {
    StageImages im(5, 3);
    CKeyer keyer;
    ASSERT_TRUE(im.AttachTo(keyer));
    SetChroma(keyer, 0, 0, 200);
    keyer.settings.sepChroma[kBlue] = 0;
    StageImages::FillRgb(im.fg, Rgb{200, 100, 50});
    StageImages::FillByte(im.matte, 0);
    ClearDirtyFlags(keyer);
    EXPECT_EQ(keyer.SeparateMatte(), 0);
    for (uint8_t m : im.Bytes(im.matte)) EXPECT_EQ(m, 0);
    EXPECT_FALSE(keyer.matteDirty || keyer.plateDirty || keyer.compositeDirty || keyer.keyOutDirty);
}

struct CropCase {
    const char* what;
    RECT crop;
    // Expected matte per row ('7' untouched, '0' backing, '1' foreground).
    const char* rows[4];
};

// Foreground everywhere (a red frame against a blue chroma).
const CropCase kCrops[] = {
    {"crop inside", {1, 1, 4, 3}, {"777777", "711177", "711177", "777777"}},
    {"crop one column wide: cleared, not separated", {2, 0, 3, 4}, {"770777", "770777", "770777", "770777"}},
    {"crop one row wide", {1, 2, 5, 3}, {"777777", "777777", "700007", "777777"}},
    {"crop outside the frame", {10, 10, 20, 20}, {"777777", "777777", "777777", "777777"}},
    {"crop reaching outside, one column inside", {5, 0, 9, 4}, {"777777", "777777", "777777", "777777"}},
};

TEST(Separation, CropRegions) {
    for (const CropCase& c : kCrops) {
        SCOPED_TRACE(c.what);
        StageImages im(6, 4);
        CKeyer keyer;
        ASSERT_TRUE(im.AttachTo(keyer));
        SetChroma(keyer, 0, 0, 200);
        keyer.settings.sepDeviation = 0.5;
        keyer.cropActive = 1;
        keyer.cropRect = c.crop;
        StageImages::FillRgb(im.fg, Rgb{220, 30, 10});
        StageImages::FillByte(im.matte, 7);
        EXPECT_EQ(keyer.SeparateMatte(), 1);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
                EXPECT_EQ(StageImages::At(im.matte, x, y), c.rows[y][x] - '0') << x << "," << y;
    }
}

}  // namespace
