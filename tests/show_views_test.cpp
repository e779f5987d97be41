// Every "Show" view at high and draft quality through the built plug-in,
// with and without a crop, a Key In layer and "Smooth BG Shadow", on a
// generated scene; and what the composite, shadow and light views show
// where the scene has a plain backing, a shadow and a light.
#include <gtest/gtest.h>
#include <string>
#include "host/param_index.h"
#include "subhost/substitute_host.h"
#include "tools/wintest/fixtures.h"

namespace {

using subhost::Frame;

const int32_t kWidth = 48, kHeight = 36, kPad = 5;

class ShowViews : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host.Load(QUOR_PLUGIN_PATH, &error)) << error;
        ASSERT_TRUE(host.StartSequence(&error)) << error;
        fg = wintest::MakeForeground(kWidth, kHeight, kPad, 0);
        bg = wintest::MakeBackground(kWidth, kHeight, kPad);
        keyIn = wintest::MakeKeyIn(kWidth, kHeight, kPad);
        host.SetLayer(0, &fg);
        host.SetLayer(kParamBackground, &bg);
        // The scene's backing colour, so the chroma colour refines to it.
        host.Param(kParamChromaColor).u.cd.value = PF_Pixel{255, 58, 88, 206};
        host.Param(kParamCrop).u.bd.value = 0;
    }

    Frame Render(int32_t show) {
        host.Param(kParamShow).u.pd.value = show;
        Frame out(kWidth, kHeight, kPad);
        EXPECT_EQ(host.Render(out), 0) << "Show " << show;
        EXPECT_EQ(host.OutstandingCheckouts(), 0);
        return out;
    }

    subhost::SubstituteHost host;
    Frame fg, bg, keyIn;
};

TEST_F(ShowViews, EveryViewRendersInEveryConfiguration) {
    for (int32_t quality : {1, 0})
        for (int crop = 0; crop < 2; ++crop)
            for (int smooth = 0; smooth < 2; ++smooth)
                for (int withKeyIn = 0; withKeyIn < 2; ++withKeyIn) {
                    SCOPED_TRACE(::testing::Message() << "quality " << quality << ", crop " << crop
                                                      << ", smooth " << smooth << ", Key In " << withKeyIn);
                    host.SetQuality(quality);
                    host.Param(kParamCrop).u.bd.value = crop;
                    host.Param(kParamCropPosition).u.td.x_value = 9 << 16;
                    host.Param(kParamCropPosition).u.td.y_value = 7 << 16;
                    host.Param(kParamCropSize).u.sd.value = 24;
                    host.Param(kParamSmoothBgShadow).u.bd.value = smooth;
                    host.Param(kParamTranspEdge).u.sd.value = 3;
                    host.SetLayer(kParamKeyIn, withKeyIn ? &keyIn : nullptr);
                    for (int32_t show = kShowForeground; show <= kShowComposite; ++show) {
                        const Frame out = Render(show);
                        EXPECT_TRUE(host.Message().empty()) << "Show " << show << ": " << host.Message();
                        // Key Out is None: every view leaves the output opaque.
                        for (int32_t y = 0; y < kHeight; ++y)
                            for (int32_t x = 0; x < kWidth; ++x)
                                ASSERT_EQ(out.Pixel(x, y)[0], 255) << "Show " << show << " at " << x << ", " << y;
                    }
                }
}

TEST_F(ShowViews, CompositeShowsTheBackgroundOnThePlainBackingAndDarkensTheShadow) {
    const Frame out = Render(kShowComposite);
    // Open backing: away from the subject, the pane, the strand, the
    // shadow, the light and the colour blocks.
    for (int32_t y = kHeight / 2 + 2; y < kHeight - 6; ++y)
        for (int32_t x = 3 * kWidth / 4 + 2; x < kWidth; ++x)
            for (int c = 1; c < 4; ++c) ASSERT_EQ(out.Pixel(x, y)[c], bg.Pixel(x, y)[c]) << x << ", " << y;
    // The deep end of the shadow on the backing comes out darker than the background.
    const uint8_t* o = out.Pixel(1, kHeight - 6);
    const uint8_t* b = bg.Pixel(1, kHeight - 6);
    EXPECT_LT(o[1] + o[2] + o[3], b[1] + b[2] + b[3]);
}

TEST_F(ShowViews, ShadowsAndLightsViewsMarkTheShadowAndTheLightOnTheBacking) {
    // "Light Chroma" 20 %: the light patch's red rises above the light level,
    // the plain backing's does not.
    host.Param(kParamLightChroma).u.fd.value = 20 << 16;
    const Frame shadows = Render(kShowShadows);
    const Frame lights = Render(kShowLights);
    auto rgb = [](const Frame& f, int32_t x, int32_t y) {
        const uint8_t* p = f.Pixel(x, y);
        return std::to_string(p[1]) + "," + std::to_string(p[2]) + "," + std::to_string(p[3]);
    };
    const int32_t sx = 8, sy = kHeight - 6;   // in the shadow, not so deep that it keys as subject
    const int32_t lx = kWidth - 2, ly = 2;    // in the light
    const int32_t ox = kWidth - 3, oy = kHeight / 2 + 3;   // open backing
    EXPECT_EQ(rgb(shadows, ox, oy), "255,255,255");
    EXPECT_EQ(rgb(lights, ox, oy), "100,100,100");
    const uint8_t* s = shadows.Pixel(sx, sy);
    EXPECT_EQ(s[1], s[2]);
    EXPECT_LT(s[1], 200) << rgb(shadows, sx, sy);
    EXPECT_EQ(s[3], 255) << "a shadow on the backing is shown in blue";
    EXPECT_EQ(rgb(lights, sx, sy), "100,100,100");
    const uint8_t* l = lights.Pixel(lx, ly);
    EXPECT_EQ(l[1], l[3]) << "a light on the backing is shown in magenta: " << rgb(lights, lx, ly);
    EXPECT_GT(l[1], 100);
    EXPECT_LT(l[2], 100);
    EXPECT_EQ(rgb(shadows, lx, ly), "255,255,255");
}

TEST_F(ShowViews, OpaqueKeyInShowsTheBackgroundAndTheNeutralColours) {
    host.SetLayer(kParamKeyIn, &keyIn);   // its left third is opaque
    const Frame composite = Render(kShowComposite);
    const Frame shadows = Render(kShowShadows);
    const Frame lights = Render(kShowLights);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth / 3; ++x) {
            for (int c = 1; c < 4; ++c) {
                ASSERT_EQ(composite.Pixel(x, y)[c], bg.Pixel(x, y)[c]) << x << ", " << y;
                ASSERT_EQ(shadows.Pixel(x, y)[c], 255) << x << ", " << y;
                ASSERT_EQ(lights.Pixel(x, y)[c], 100) << x << ", " << y;
            }
        }
}

}  // namespace
