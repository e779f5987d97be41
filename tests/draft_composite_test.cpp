// The draft "Composite" and the "Color Corrected BG" view rendered by the
// plug-in file behind the substitute host, on a small blue-backing shot.
#include <gtest/gtest.h>
#include <string>
#include "subhost/substitute_host.h"

namespace {

using subhost::Frame;
using subhost::SubstituteHost;

const int kW = 128;   // wider than a thumbnail, so the crop is honoured
const int kH = 24;

struct Colour {
    uint8_t r, g, b;
};
const Colour kBacking{86, 112, 200};   // the default "Chroma Color"
const Colour kSubject{200, 150, 120};

void Put(Frame& f, int x, int y, Colour c, uint8_t alpha = 255) {
    uint8_t* p = f.Pixel(x, y);
    p[0] = alpha;
    p[1] = c.r;
    p[2] = c.g;
    p[3] = c.b;
}
Colour Get(const Frame& f, int x, int y) {
    const uint8_t* p = f.Pixel(x, y);
    return Colour{p[1], p[2], p[3]};
}
bool Same(Colour a, Colour b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

bool IsSubject(int x, int y) { return x >= 30 && x < 90 && y >= 6 && y < 18; }
bool UnderKeyIn(int x, int y) { return x >= 70 && y >= 10; }
Colour BackgroundAt(int x, int y) { return Colour{uint8_t(x * 2), uint8_t(200 - y * 3), uint8_t(40 + x % 7)}; }

struct Shot {
    Frame fg{kW, kH}, bg{kW, kH}, keyIn{kW, kH}, out{kW, kH};
    SubstituteHost host;

    Shot() {
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                Put(fg, x, y, IsSubject(x, y) ? kSubject : kBacking);
                Put(bg, x, y, BackgroundAt(x, y));
                Put(keyIn, x, y, Colour{0, 0, 0}, UnderKeyIn(x, y) ? 255 : 0);
            }
    }
    bool Start() {
        std::string error;
        if (!host.Load(QUOR_PLUGIN_PATH, &error) || !host.StartSequence(&error)) {
            ADD_FAILURE() << error;
            return false;
        }
        host.SetLayer(0, &fg);
        host.SetLayer(1, &bg);
        return true;
    }
    void UseKeyIn(bool on) { host.SetLayer(2, on ? &keyIn : nullptr); }
    PF_ParamDef& Param(const char* name) {
        const int index = host.FindParam(name);
        EXPECT_GE(index, 0) << name;
        return host.Param(index < 0 ? 0 : index);
    }
    void Show(int32_t view) { Param("Show").u.pd.value = view; }
    void Crop(bool on, int x = 0, int y = 0, int size = 40) {
        Param("Crop").u.bd.value = on ? 1 : 0;
        Param("Crop Position").u.td.x_value = x << 16;
        Param("Crop Position").u.td.y_value = y << 16;
        Param("Crop Size (pixel)").u.sd.value = size;
    }
};

const int32_t kShowColorCorrectedBg = 10;
const int32_t kShowComposite = 11;

// At draft quality the composite cuts the foreground hard against the
// background: subject pixels show the foreground unless Key In covers them.
TEST(DraftComposite, HardCutWithAndWithoutKeyIn) {
    for (bool withKeyIn : {false, true}) {
        SCOPED_TRACE(withKeyIn ? "Key In" : "no Key In");
        Shot shot;
        ASSERT_TRUE(shot.Start());
        shot.UseKeyIn(withKeyIn);
        shot.host.SetQuality(0);
        shot.Show(kShowComposite);
        shot.Crop(false);
        ASSERT_EQ(shot.host.Render(shot.out), 0);
        EXPECT_EQ(shot.host.Message(), "");
        int subjectShown = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const bool fgShown = IsSubject(x, y) && !(withKeyIn && UnderKeyIn(x, y));
                subjectShown += fgShown;
                const Colour expected = fgShown ? kSubject : BackgroundAt(x, y);
                ASSERT_TRUE(Same(Get(shot.out, x, y), expected)) << x << "," << y;
                ASSERT_EQ(shot.out.Pixel(x, y)[0], 255) << x << "," << y;   // Key Out "None"
            }
        EXPECT_EQ(subjectShown, withKeyIn ? 60 * 12 - 20 * 8 : 60 * 12);
        EXPECT_EQ(shot.host.OutstandingCheckouts(), 0);
    }
}

// With the crop on, the cut happens inside the crop rectangle and the rest
// of the output shows the foreground.
TEST(DraftComposite, CropShowsTheForegroundOutside) {
    Shot shot;
    ASSERT_TRUE(shot.Start());
    shot.UseKeyIn(true);
    shot.host.SetQuality(0);
    shot.Show(kShowComposite);
    shot.Crop(true, 20, 4, 60);   // (20, 4) … (80, 24), clipped to the frame
    ASSERT_EQ(shot.host.Render(shot.out), 0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool inCrop = x >= 20 && x < 80 && y >= 4;
            Colour expected = IsSubject(x, y) ? kSubject : kBacking;
            if (inCrop && !(IsSubject(x, y) && !UnderKeyIn(x, y))) expected = BackgroundAt(x, y);
            ASSERT_TRUE(Same(Get(shot.out, x, y), expected)) << x << "," << y;
        }
}

// The Color Corrected BG view: the background as it is with "None", scaled
// by 0.8 with Brightness −20; the Key In layer plays no part.
TEST(DraftComposite, ColorCorrectedBgView) {
    for (bool withKeyIn : {false, true}) {
        for (int32_t popup : {1, 2}) {
            SCOPED_TRACE(::testing::Message() << (withKeyIn ? "Key In" : "no Key In") << ", popup " << popup);
            Shot shot;
            ASSERT_TRUE(shot.Start());
            shot.UseKeyIn(withKeyIn);
            shot.Show(kShowColorCorrectedBg);
            shot.Crop(false);
            shot.Param("BG Color Correction").u.pd.value = popup;
            shot.Param("BG CC Brightness").u.sd.value = -20;
            ASSERT_EQ(shot.host.Render(shot.out), 0);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    Colour expected = BackgroundAt(x, y);
                    if (popup == 2)   // truncation of 0.8 × v, by integers
                        expected = Colour{uint8_t(expected.r * 4 / 5), uint8_t(expected.g * 4 / 5),
                                          uint8_t(expected.b * 4 / 5)};
                    ASSERT_TRUE(Same(Get(shot.out, x, y), expected)) << x << "," << y;
                    ASSERT_EQ(shot.out.Pixel(x, y)[0], 255);
                }
        }
    }
}

}  // namespace
