// The whole high-quality composite on a generated scene (a subject with a
// soft edge, a semi-transparent pane, a shadow and a light on a blue
// backing): the same output, backing plate and ratio map bytes for every
// number of worker slots, with and without a crop, a Key In layer and
// "Smooth BG Shadow"; and the dirty flags the pipeline leaves.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "platform/processors.h"
#include "render/keyer.h"
#include "subhost/substitute_host.h"
#include "tools/wintest/fixtures.h"

namespace {

struct ProcessorsForced {
    explicit ProcessorsForced(unsigned n) { ForceProcessorCount(n); }
    ~ProcessorsForced() { ForceProcessorCount(0); }
};

struct Options {
    bool crop = false;
    bool smooth = false;
    bool keyIn = false;
};

struct Result {
    int composite = -1;
    std::vector<uint8_t> out;     // the output frame, every byte
    std::vector<uint8_t> plate;   // the plate inside the region
    std::vector<float> map;       // the ratio map inside the region
    int32_t flags[5] = {};        // bgCorrection, matte, plate, composite, keyOut
};

const int32_t kWidth = 61, kHeight = 47, kPad = 3;

// The images laid out as the render driver lays them over host frames.
class Scene {
public:
    Scene()
        : fgFrame(wintest::MakeForeground(kWidth, kHeight, kPad, 0)),
          bgFrame(wintest::MakeBackground(kWidth, kHeight, kPad)),
          keyInFrame(wintest::MakeKeyIn(kWidth, kHeight, kPad)) {}

    Result Render(const Options& o, unsigned processors) {
        ProcessorsForced force(processors);
        subhost::Frame outFrame(kWidth, kHeight, kPad);
        const int32_t slots = outFrame.rowPixels;
        CImageBaseClass fg, bg, out, outAlpha, keyIn, matte;
        fg.Create(slots, kHeight, 4, fgFrame.bytes.data());
        fg.SelectChannels(3, 1);
        fg.SetBlank(0);
        bg.Create(slots, kHeight, 4, bgFrame.bytes.data());
        bg.SelectChannels(3, 1);
        bg.SetBlank(0);
        out.Create(slots, kHeight, 4, outFrame.bytes.data());
        outAlpha.Create(slots, kHeight, 4, outFrame.bytes.data());
        out.SelectChannels(3, 1);
        outAlpha.SelectChannels(1, 0);
        keyIn.Create(slots, kHeight, 4, keyInFrame.bytes.data());
        keyIn.SelectChannels(1, 0);
        keyIn.SetBlank(0);
        matte.Create(slots, kHeight, 1, nullptr);
        const uint8_t zero = 0;
        matte.FillAll(&zero);
        matte.SelectChannels(1, 0);

        CKeyer keyer;
        EXPECT_EQ(keyer.Attach(&matte, &outAlpha, &keyIn, &bg, &fg, &out), 1);
        keyer.hasKeyIn = o.keyIn;
        keyer.SetChromaColour(206, 88, 58, 1);
        CKeyerSettings s = keyer.settings;
        s.transpEdge = 3;
        s.bgCcMode = 2;   // Desaturate, so the corrected background is a store of its own
        s.bgCcStrength = 0.4;
        s.fgCcMode = 4;   // Hue
        s.fgCcStrength = 0.3;
        s.fgCcBrightness = 0.1;
        s.fgCcColor[0] = 200;
        s.fgCcColor[1] = 150;
        s.fgCcColor[2] = 90;
        s.fgShadowColor[2] = 40;
        s.fgLightColor[0] = 30;
        s.reflSuppress[1] += 20;
        EXPECT_EQ(keyer.SetSmoothShadow(o.smooth), 1);
        EXPECT_EQ(keyer.ApplySettings(s), 1);
        keyer.SetKeyOutMode(o.keyIn ? 0 : 3);
        if (o.crop) {
            keyer.cropActive = 1;
            keyer.cropRect = RECT{7, 5, kWidth - 9, kHeight - 4};
        }

        Result r;
        r.composite = keyer.RenderComposite();
        r.out = outFrame.bytes;
        const RECT region = keyer.Region().region;
        for (int32_t y = region.top; y <= region.bottom; ++y)
            for (int32_t x = region.left; x <= region.right; ++x) {
                const uint8_t* p = keyer.backingPlate->PixelAddress(x, y);
                r.plate.insert(r.plate.end(), p, p + 3);
                if (keyer.ratioMap) r.map.push_back(keyer.ratioMap[size_t(y) * slots + x]);
            }
        const int32_t flags[5] = {keyer.bgCorrectionDirty, keyer.matteDirty, keyer.plateDirty,
                                  keyer.compositeDirty, keyer.keyOutDirty};
        std::memcpy(r.flags, flags, sizeof flags);
        return r;
    }

    subhost::Frame fgFrame, bgFrame, keyInFrame;
};

TEST(CompositeInvariance, SameBytesForEveryNumberOfWorkerSlots) {
    Scene scene;
    for (int crop = 0; crop < 2; ++crop)
        for (int smooth = 0; smooth < 2; ++smooth)
            for (int keyIn = 0; keyIn < 2; ++keyIn) {
                Options o;
                o.crop = crop;
                o.smooth = smooth;
                o.keyIn = keyIn;
                SCOPED_TRACE(::testing::Message() << "crop " << crop << ", smooth " << smooth
                                                  << ", Key In " << keyIn);
                const Result reference = scene.Render(o, 1);
                ASSERT_EQ(reference.composite, 1);
                EXPECT_EQ(reference.map.empty(), !smooth);
                for (unsigned n : {2u, 3u, 7u, 16u}) {
                    const Result r = scene.Render(o, n);
                    EXPECT_EQ(r.composite, 1) << n << " slots";
                    EXPECT_TRUE(r.out == reference.out) << n << " slots: output differs";
                    EXPECT_TRUE(r.plate == reference.plate) << n << " slots: plate differs";
                    EXPECT_EQ(r.map.size(), reference.map.size());
                    if (!r.map.empty() && r.map.size() == reference.map.size()) {
                        EXPECT_EQ(std::memcmp(r.map.data(), reference.map.data(),
                                              r.map.size() * sizeof(float)), 0)
                            << n << " slots: ratio map differs";
                    }
                }
            }
}

TEST(CompositeInvariance, TheCompositeLeavesEveryFlagClear) {
    Scene scene;
    const Result r = scene.Render(Options(), 4);
    ASSERT_EQ(r.composite, 1);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(r.flags[i], 0) << "flag " << i;
}

}  // namespace
