#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "stage_fixture.h"
#include "stages/background_correction.h"

namespace {

const Rgb kBgPixel{100, 50, 255};

struct BgFixture {
    StageImages im{6, 4};
    CKeyer keyer;
    explicit BgFixture(int32_t mode, double strength, double brightness) {
        EXPECT_TRUE(im.AttachTo(keyer));
        CKeyerSettings s = keyer.settings;
        s.bgCcMode = mode;
        s.bgCcStrength = strength;
        s.bgCcBrightness = brightness;
        EXPECT_EQ(keyer.ApplySettings(s), 1);
        StageImages::FillRgb(im.bg, kBgPixel);
        StageImages::FillRgb(im.out, Rgb{1, 2, 3});
        if (keyer.bgCorrectedStore) StageImages::FillRgb(*keyer.bgCorrectedStore, Rgb{9, 9, 9});
        ClearDirtyFlags(keyer);
        keyer.bgCorrectionDirty = 1;
    }
    // Counts the pixels of an image equal to a colour.
    static int Count(const CImageBaseClass& image, int w, int h, Rgb c) {
        int n = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) n += StageImages::Get(image, x, y) == c;
        return n;
    }
};

// Mode None: bgCorrected is bg itself; bringing it up to date copies and
// computes nothing.
TEST(BackgroundCorrection, NoneWithoutTargetTouchesNothing) {
    BgFixture f(0, 0.0, 0.0);
    ASSERT_EQ(f.keyer.bgCorrected, &f.im.bg);
    ASSERT_EQ(f.keyer.CorrectBackground(nullptr), 1);
    EXPECT_FALSE(f.keyer.bgCorrectionDirty);
    EXPECT_EQ(BgFixture::Count(f.im.bg, 6, 4, kBgPixel), 24);
    EXPECT_EQ(BgFixture::Count(f.im.out, 6, 4, Rgb{1, 2, 3}), 24);
}

struct EffectCase {
    const char* what;
    int32_t mode;
    double strength, brightness;
    bool effective;
    Rgb corrected;   // what an effective correction makes of kBgPixel
};
const EffectCase kEffects[] = {
    {"desaturate, strength 0, brightness 0", 2, 0.0, 0.0, false, kBgPixel},
    {"brightness mode, strength 50, brightness 0", 1, 0.5, 0.0, false, kBgPixel},
    {"brightness -20: scaled by 0.8", 1, 0.5, -0.2, true, Rgb{80, 40, 204}},
    // Luma of red 100, green 50, blue 255: 0.114 × 255 + 0.587 × 50
    // + 0.299 × 100 = 88.32.
    {"desaturate fully", 2, 1.0, 0.0, true, Rgb{88, 88, 88}},
    {"blend towards black, half", 5, 0.5, 0.0, true, Rgb{50, 25, 127}},
};

// Into the engine's store, with the crop on: an effective correction works
// inside the crop region only, the not-effective copy covers the frame.
TEST(BackgroundCorrection, EffectiveOrCopiedIntoTheStore) {
    for (const EffectCase& c : kEffects) {
        SCOPED_TRACE(c.what);
        BgFixture f(c.mode, c.strength, c.brightness);
        ASSERT_NE(f.keyer.bgCorrectedStore, nullptr);
        ASSERT_EQ(f.keyer.bgCorrected, f.keyer.bgCorrectedStore);
        f.keyer.cropActive = 1;
        f.keyer.cropRect = RECT{1, 1, 4, 3};
        ASSERT_EQ(f.keyer.CorrectBackground(nullptr), 1);
        EXPECT_FALSE(f.keyer.bgCorrectionDirty);
        EXPECT_FALSE(f.keyer.bgCorrectedStore->IsBlank());
        const CImageBaseClass& store = *f.keyer.bgCorrectedStore;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) {
                const bool inCrop = x >= 1 && x < 4 && y >= 1 && y < 3;
                const Rgb expected = !c.effective ? kBgPixel : inCrop ? c.corrected : Rgb{9, 9, 9};
                EXPECT_TRUE(StageImages::Get(store, x, y) == expected) << x << "," << y;
            }
        EXPECT_EQ(BgFixture::Count(f.im.bg, 6, 4, kBgPixel), 24);   // the source stays
    }
}

// The Color Corrected BG view writes the output; with mode None it shows the
// uncorrected background, copied whole even with the crop on.
TEST(BackgroundCorrection, ColorCorrectedBgView) {
    {
        BgFixture f(0, 0.0, 0.0);
        f.keyer.cropActive = 1;
        f.keyer.cropRect = RECT{1, 1, 4, 3};
        ASSERT_EQ(f.keyer.ShowCorrectedBackground(), 1);
        EXPECT_EQ(BgFixture::Count(f.im.out, 6, 4, kBgPixel), 24);
        EXPECT_TRUE(f.keyer.compositeDirty);
        EXPECT_TRUE(f.keyer.bgCorrectionDirty);   // the store is not what was written
    }
    {
        BgFixture f(1, 0.0, -0.2);
        ASSERT_EQ(f.keyer.ShowCorrectedBackground(), 1);
        EXPECT_EQ(BgFixture::Count(f.im.out, 6, 4, Rgb{80, 40, 204}), 24);
        EXPECT_EQ(BgFixture::Count(*f.keyer.bgCorrectedStore, 6, 4, Rgb{9, 9, 9}), 24);
        // The output frame's alpha bytes are not part of the colour view.
        for (int i = 0; i < 24; ++i) EXPECT_EQ(f.im.outFrame[size_t(i) * 4], 0);
    }
}

// A crop that misses the frame corrects nothing (no emptiness test of its
// own: a collapsed region is not the pixel (0, 0)).
TEST(BackgroundCorrection, MissedCropCorrectsNothing) {
    BgFixture f(1, 0.0, -0.2);
    f.keyer.cropActive = 1;
    f.keyer.cropRect = RECT{10, 10, 20, 20};
    ASSERT_EQ(f.keyer.CorrectBackground(&f.im.out), 1);
    EXPECT_EQ(BgFixture::Count(f.im.out, 6, 4, Rgb{1, 2, 3}), 24);
}

}  // namespace

namespace {

// The row walk corrects two pixels at a time: each pixel must still get the
// bytes of the scalar colour operation, for every mode, for rows of odd and
// even width, 3- and 4-byte pixels, components at 0 and 255.
TEST(BackgroundCorrection, RowGivesTheScalarBytes) {
    const uint8_t kComponents[] = {0, 1, 7, 60, 127, 128, 200, 254, 255};
    const int n = int(sizeof kComponents);
    struct Mode {
        int mode;
        double strength, brightness;
    };
    const Mode kModes[] = {{1, 0.5, -0.2}, {1, 0.0, 1.0}, {2, 0.3, 0.0},  {2, 1.0, 0.35},
                           {3, 0.7, 0.4},  {3, 1.0, -1.0}, {4, 1.0, 0.0}, {4, 0.45, 0.2},
                           {5, 0.4, 0.1},  {5, 1.0, 0.0},  {0, 0.3, 0.5}, {7, 0.6, 0.0}};
    for (const Mode& m : kModes) {
        for (int32_t step : {3, 4}) {
            for (int32_t width = 1; width <= 9; ++width) {
                SCOPED_TRACE("mode " + std::to_string(m.mode) + ", step " + std::to_string(step) +
                             ", width " + std::to_string(width));
                std::vector<uint8_t> in(size_t(width) * step), out(in.size(), 0xAB);
                for (int32_t x = 0; x < width; ++x)
                    for (int c = 0; c < 3; ++c)
                        in[size_t(x) * step + c] = kComponents[(x * 5 + c * 3 + m.mode) % n];
                CKeyerSettings s;
                s.bgCcMode = m.mode;
                s.bgCcStrength = m.strength;
                s.bgCcBrightness = m.brightness;
                s.bgCcColor[0] = 250;
                s.bgCcColor[1] = 3;
                s.bgCcColor[2] = 120;
                CorrectBackgroundRow(in.data(), step, out.data(), step, width,
                                     BackgroundCorrectionOf(s));
                for (int32_t x = 0; x < width; ++x) {
                    const uint8_t* p = &in[size_t(x) * step];
                    double blue = p[2], green = p[1], red = p[0];
                    CorrectColour(blue, green, red, 120, 3, 250, m.mode, m.strength,
                                  m.brightness);
                    const uint8_t* o = &out[size_t(x) * step];
                    EXPECT_EQ(o[0], uint8_t(red)) << "pixel " << x;
                    EXPECT_EQ(o[1], uint8_t(green)) << "pixel " << x;
                    EXPECT_EQ(o[2], uint8_t(blue)) << "pixel " << x;
                    if (step == 4) {
                        EXPECT_EQ(o[3], 0xAB) << "pixel " << x;
                    }
                }
            }
        }
    }
}

}  // namespace
