#include <gtest/gtest.h>
#include "stage_fixture.h"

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
