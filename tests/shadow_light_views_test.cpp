// The Shadows and Lights views: the false colours per ratio, matte and Key
// In, the smoothed ratio, the neutral fill of an empty region, and what the
// views leave in the flags.
#include <gtest/gtest.h>
#include "render/keyer.h"
#include "tests/ratio_levels.h"
#include "tests/stage_fixture.h"

namespace {

::testing::AssertionResult Same(Rgb got, Rgb want) {
    if (got == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << int(got.r) << ", " << int(got.g) << ", "
                                         << int(got.b) << "), want (" << int(want.r) << ", "
                                         << int(want.g) << ", " << int(want.b) << ")";
}

// Ratios are readable (ratio_levels.h) with light level 75; matte and
// corrected background count as up to date, so the views use them as set.
struct ViewRig {
    StageImages images;
    CKeyer keyer;
    ViewRig(int32_t w, int32_t h) : images(w, h) {
        EXPECT_TRUE(images.AttachTo(keyer));
        UseReadableRatios(keyer, 75);
        StageImages::FillByte(*keyer.edgeMap, 0);
        StageImages::FillRgb(images.out, Rgb{7, 7, 7});
        ClearDirtyFlags(keyer);
    }
    Rgb Out(int32_t x, int32_t y) { return StageImages::Get(images.out, x, y); }
};

TEST(ShadowLightViews, ColoursPerRatioMatteAndKeyIn) {
    struct Case {
        const char* what;
        Rgb fg;
        uint8_t matte, keyIn;
        Rgb shadows, lights;
    };
    const Case cases[] = {
        {"as bright as the backing", {0, 0, 200}, 0, 0, {255, 255, 255}, {100, 100, 100}},
        {"brighter blue, no light", {0, 0, 255}, 0, 0, {255, 255, 255}, {100, 100, 100}},
        {"r = 0.5 on the backing", {0, 0, 100}, 0, 0, {15, 15, 255}, {100, 100, 100}},
        {"r = 0.5 on the foreground", {0, 0, 100}, 9, 0, {127, 127, 127}, {100, 100, 100}},
        {"r = 0 on the backing", {0, 0, 0}, 0, 0, {0, 0, 255}, {100, 100, 100}},
        {"r = 1.25 on the backing", {100, 0, 200}, 0, 0, {255, 255, 255}, {255, 0, 255}},
        {"r = 1.25 on the foreground", {100, 0, 200}, 255, 0, {255, 255, 255}, {163, 163, 36}},
        {"r = 1.5 on the foreground", {150, 0, 200}, 255, 0, {255, 255, 255}, {227, 227, 0}},
        {"Key In 255", {0, 0, 100}, 0, 255, {255, 255, 255}, {100, 100, 100}},
        {"Key In 254", {0, 0, 100}, 0, 254, {15, 15, 255}, {100, 100, 100}},
        {"Key In 255 over a light", {100, 0, 200}, 255, 255, {255, 255, 255}, {100, 100, 100}},
    };
    const int n = int(sizeof(cases) / sizeof(cases[0]));
    // Two rows: a region one row high would count as empty.
    ViewRig rig(n, 2);
    rig.keyer.hasKeyIn = 1;
    for (int i = 0; i < n; ++i) {
        for (int y = 0; y < 2; ++y) {
            StageImages::Put(rig.images.fg, i, y, cases[i].fg);
            StageImages::At(rig.images.matte, i, y) = cases[i].matte;
            StageImages::At(rig.images.keyIn, i, y) = cases[i].keyIn;
        }
    }
    ASSERT_EQ(rig.keyer.ShowShadows(), 1);
    EXPECT_EQ(rig.keyer.compositeDirty, 1);
    for (int i = 0; i < n; ++i) EXPECT_TRUE(Same(rig.Out(i, 1), cases[i].shadows)) << cases[i].what;
    rig.keyer.compositeDirty = 0;
    ASSERT_EQ(rig.keyer.ShowLights(), 1);
    EXPECT_EQ(rig.keyer.compositeDirty, 1);
    for (int i = 0; i < n; ++i) EXPECT_TRUE(Same(rig.Out(i, 1), cases[i].lights)) << cases[i].what;
    // Neither view rebuilt the matte or the background.
    EXPECT_EQ(StageImages::At(rig.images.matte, 3, 0), 9);
    EXPECT_EQ(rig.keyer.matteDirty, 0);
}

TEST(ShadowLightViews, SmoothedShadowOfADarkPixelAmongOnes) {
    ViewRig rig(5, 4);
    ASSERT_EQ(rig.keyer.SetSmoothShadow(1), 1);
    StageImages::FillRgb(rig.images.fg, Rgb{0, 0, 200});
    StageImages::Put(rig.images.fg, 2, 1, Rgb{0, 0, 20});   // ratio 0.1, read as 0.9
    ASSERT_EQ(rig.keyer.ShowShadows(), 1);
    EXPECT_TRUE(Same(rig.Out(2, 1), Rgb{167, 167, 255}));   // 255 × 0.9⁴ = 167.3
    EXPECT_TRUE(Same(rig.Out(1, 2), Rgb{167, 167, 255}));
    EXPECT_TRUE(Same(rig.Out(4, 1), Rgb{255, 255, 255}));
}

TEST(ShadowLightViews, AnEmptyRegionShowsTheNeutralColourInsideTheCrop) {
    // A crop one column wide (and one reaching past the frame) leaves no
    // region: the crop's pixels inside the frame show the neutral colour.
    struct Case {
        RECT crop;
        int32_t x0, x1, y0, y1;   // neutral pixels, inclusive
    };
    const Case cases[] = {{{2, 1, 3, 4}, 2, 2, 1, 3}, {{5, 0, 9, 9}, 5, 5, 0, 4}, {{10, 0, 20, 3}, 1, 0, 0, -1}};
    for (const Case& c : cases) {
        for (int lights = 0; lights < 2; ++lights) {
            ViewRig rig(6, 5);
            StageImages::FillRgb(rig.images.fg, Rgb{0, 0, 100});
            rig.keyer.cropActive = 1;
            rig.keyer.cropRect = c.crop;
            ASSERT_EQ(lights ? rig.keyer.ShowLights() : rig.keyer.ShowShadows(), 1);
            const Rgb neutral = lights ? Rgb{100, 100, 100} : Rgb{255, 255, 255};
            for (int32_t y = 0; y < 5; ++y)
                for (int32_t x = 0; x < 6; ++x) {
                    const bool inCrop = x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1;
                    EXPECT_TRUE(Same(rig.Out(x, y), inCrop ? neutral : Rgb{7, 7, 7})) << x << ", " << y;
                }
        }
    }
}

TEST(ShadowLightViews, BlackBaseColourPaintsNothingButSucceeds) {
    ViewRig rig(4, 4);
    SetChroma(rig.keyer, 0, 0, 0);
    EXPECT_EQ(rig.keyer.ShowShadows(), 1);
    EXPECT_EQ(rig.keyer.ShowLights(), 1);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) EXPECT_TRUE(Same(rig.Out(x, y), Rgb{7, 7, 7}));
}

}  // namespace
