// The render command when "Smooth BG Shadow" finds no memory for its ratio
// map: the views that read the map say so and leave the output alone rather
// than show unsmoothed shadows as smoothed ones; the others render as usual.
// The render driver is called in this process, so that the engine's seam
// can refuse the map.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/param_index.h"
#include "host/params.h"
#include "host/sequence.h"
#include "render/keyer.h"
#include "render/render_driver.h"
#include "tests/fake_host_callbacks.h"

namespace {

constexpr int32_t kW = 64, kH = 48;
const uint8_t kUnwritten = 0x5A;

struct Layer {
    std::vector<PF_Pixel> pixels;
    PF_LayerDef def;
    explicit Layer(PF_Pixel fill) : pixels(size_t(kW) * kH, fill) {
        def.data = pixels.data();
        def.rowbytes = kW * 4;
        def.width = kW;
        def.height = kH;
    }
};

// A host of one frame: a blue backing with a red subject on the left and a
// shadow on the right, a plain background, and no Key In.
class RenderMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.in.num_params = 1;
        ASSERT_EQ(SetupParams(&host.in, &host.out), PF_Err_NONE);
        defs.resize(1);
        std::memset(&defs[0], 0, sizeof defs[0]);
        defs.insert(defs.end(), host.added.begin(), host.added.end());
        ASSERT_EQ(defs.size(), size_t(kParamCount));
        for (PF_ParamDef& d : defs) params.push_back(&d);
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) {
                PF_Pixel& p = fg.pixels[size_t(y) * kW + x];
                if (x < kW / 3 && y > kH / 4) p = PF_Pixel{255, 200, 60, 40};
                if (x > kW / 2 && y > kH / 2) p = PF_Pixel{255, 20, 30, 100};
            }
        defs[kParamInputLayer].u.ld = fg.def;
        defs[kParamCrop].u.bd.value = 0;
        defs[kParamSmoothBgShadow].u.bd.value = 1;

        std::memset(&record, 0, sizeof record);
        host.in.sequence_data = &record;
        host.in.inter.checkout_param = &Checkout;
        host.in.inter.checkin_param = &Checkin;
        host.in.downsample_x = {1, 1};
        host.in.downsample_y = {1, 1};
    }
    void TearDown() override { CKeyer::RefuseRatioMaps(false); }

    static PF_Err Checkout(PF_ProgPtr, PF_ParamIndex index, int32_t, int32_t, uint32_t,
                           PF_ParamDef* param) {
        std::memset(param, 0, sizeof *param);
        if (index == kParamBackground) param->u.ld = s_background->def;
        return PF_Err_NONE;
    }
    static PF_Err Checkin(PF_ProgPtr, PF_ParamDef*) { return PF_Err_NONE; }

    struct Result {
        int32_t flags;
        std::string message;
        bool untouched;
    };
    Result RenderView(int32_t show, int32_t quality) {
        defs[kParamShow].u.pd.value = show;
        host.in.quality = quality;
        host.out.out_flags = 0;
        host.out.return_msg[0] = '\0';
        std::memset(output.pixels.data(), kUnwritten, output.pixels.size() * sizeof(PF_Pixel));
        s_background = &background;
        EXPECT_EQ(Render(&host.in, &host.out, params.data(), &output.def), PF_Err_NONE);
        bool untouched = true;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(output.pixels.data());
        for (size_t i = 0; i < output.pixels.size() * sizeof(PF_Pixel); ++i)
            untouched = untouched && bytes[i] == kUnwritten;
        return Result{host.out.out_flags, host.out.return_msg, untouched};
    }

    FakeHostCallbacks host;
    std::vector<PF_ParamDef> defs;
    std::vector<PF_ParamDef*> params;
    SequenceRecord record;
    Layer fg{PF_Pixel{255, 40, 60, 200}};
    Layer background{PF_Pixel{255, 100, 150, 200}};
    Layer output{PF_Pixel{0, 0, 0, 0}};
    static Layer* s_background;
};

Layer* RenderMemoryTest::s_background = nullptr;

TEST_F(RenderMemoryTest, ViewsThatReadTheMapSayThereIsNoMemoryAndWriteNothing) {
    CKeyer::RefuseRatioMaps(true);
    const struct {
        int32_t show, quality;
    } reading[] = {{kShowShadows, 1}, {kShowLights, 1}, {kShowComposite, 1}, {kShowShadows, 0}};
    for (const auto& c : reading) {
        const Result r = RenderView(c.show, c.quality);
        EXPECT_EQ(r.flags, PF_OutFlag_DISPLAY_ERROR_MESSAGE) << "Show " << c.show;
        EXPECT_EQ(r.message, "Not enough memory for Smooth BG Shadow!") << "Show " << c.show;
        EXPECT_TRUE(r.untouched) << "Show " << c.show;
    }
    // The map plays no part in these: they render as usual.
    const struct {
        int32_t show, quality;
    } others[] = {{kShowTransparency, 1}, {kShowSeparFgOnBg, 1}, {kShowColorCorrectedBg, 1},
                  {kShowComposite, 0}};
    for (const auto& c : others) {
        const Result r = RenderView(c.show, c.quality);
        EXPECT_EQ(r.flags, 0) << "Show " << c.show;
        EXPECT_EQ(r.message, "") << "Show " << c.show;
        EXPECT_FALSE(r.untouched) << "Show " << c.show;
    }
}

TEST_F(RenderMemoryTest, WithTheMapOrWithoutSmoothingTheCompositeRenders) {
    const Result smoothed = RenderView(kShowComposite, 1);
    EXPECT_EQ(smoothed.flags, 0);
    EXPECT_FALSE(smoothed.untouched);
    const std::vector<PF_Pixel> frame = output.pixels;

    // Smoothing off needs no map, so a refused one changes nothing.
    CKeyer::RefuseRatioMaps(true);
    defs[kParamSmoothBgShadow].u.bd.value = 0;
    const Result plain = RenderView(kShowComposite, 1);
    EXPECT_EQ(plain.flags, 0);
    EXPECT_FALSE(plain.untouched);
    EXPECT_NE(std::memcmp(frame.data(), output.pixels.data(), frame.size() * sizeof(PF_Pixel)), 0)
        << "the scene's shadow must look different smoothed, or the test shows nothing";
}

}  // namespace
