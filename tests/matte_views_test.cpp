#include <gtest/gtest.h>
#include "stage_fixture.h"

namespace {

const Rgb kBacking{20, 40, 200};
const Rgb kSubject{210, 160, 120};
const Rgb kBackground{5, 6, 7};
const Rgb kUntouched{99, 99, 99};

// Even columns backing, odd columns subject.
struct ViewFixture {
    StageImages im{4, 2};
    CKeyer keyer;
    ViewFixture() {
        EXPECT_TRUE(im.AttachTo(keyer));
        SetChroma(keyer, kBacking.r, kBacking.g, kBacking.b);
        keyer.settings.sepDeviation = 0.1;
        StageImages::FillRgb(im.bg, kBackground);
        StageImages::FillRgb(im.out, kUntouched);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) StageImages::Put(im.fg, x, y, x % 2 ? kSubject : kBacking);
        ClearDirtyFlags(keyer);
    }
};

struct SeparationViewCase {
    int32_t view;
    Rgb backing, subject;
};
const SeparationViewCase kViews[] = {
    {0, kBackground, kSubject},          // Separ. FG on BG
    {1, {160, 160, 160}, {0, 0, 0}},     // Separ. Black on Gray
    {2, kBackground, {0, 0, 0}},         // Separ. Black on BG
    {3, {0, 0, 0}, kSubject},            // Separ. FG on Black
    {4, kUntouched, kUntouched},         // no such view
};

TEST(MatteViews, SeparationViews) {
    for (const SeparationViewCase& c : kViews) {
        SCOPED_TRACE(c.view);
        ViewFixture f;
        f.keyer.separationView = c.view;
        // Transparency settings that would clear the subject do not matter.
        f.keyer.settings.transpStrength = 1.5;
        f.keyer.settings.transpThreshold = 0.0;
        ASSERT_EQ(f.keyer.ShowSeparation(), 1);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_TRUE(StageImages::Get(f.im.out, x, y) == (x % 2 ? c.subject : c.backing));
        EXPECT_TRUE(f.keyer.matteDirty && f.keyer.keyOutDirty);
        EXPECT_FALSE(f.keyer.bgCorrectionDirty);
    }
}

// The transparency view of the finished matte: 255 black, 128 (0, 127, 127),
// backing in the chroma colour's blue level.
TEST(MatteViews, TransparencyViewColours) {
    StageImages im(3, 2);
    CKeyer keyer;
    keyer.hasKeyIn = 1;
    ASSERT_TRUE(im.AttachTo(keyer));
    SetChroma(keyer, 0, 0, 200);
    keyer.settings.sepLevel = 50;
    keyer.settings.sepDeviation = 0.5;
    // Transparency chroma grey: a grey pixel matches it (q = 1), so with
    // threshold 0 its transparency is the strength, 0.496: matte 128.
    for (int i = 0; i < 3; ++i) keyer.settings.transpChroma[i] = 1.0 / 3.0;
    keyer.settings.transpThreshold = 0.0;
    keyer.settings.transpStrength = 0.496;
    keyer.settings.transpEdge = 0;
    for (int y = 0; y < 2; ++y) {
        StageImages::Put(im.fg, 0, y, Rgb{0, 0, 200});       // backing
        StageImages::Put(im.fg, 1, y, Rgb{100, 100, 100});   // grey: matte 128
        StageImages::Put(im.fg, 2, y, Rgb{200, 0, 0});       // red: matte 255
    }
    // The view shows the finished matte: Key In 100 takes the grey of the
    // second row down to 28; on the opaque red it changes nothing.
    StageImages::At(im.keyIn, 1, 1) = 100;
    StageImages::At(im.keyIn, 2, 1) = 100;
    StageImages::FillRgb(im.out, kUntouched);
    ASSERT_EQ(keyer.ShowTransparency(), 1);
    EXPECT_EQ(StageImages::At(im.matte, 1, 0), 128);
    for (int y = 0; y < 2; ++y) {
        EXPECT_TRUE(StageImages::Get(im.out, 0, y) == (Rgb{0, 0, 200}));
        EXPECT_TRUE(StageImages::Get(im.out, 1, y) == (y == 0 ? Rgb{0, 127, 127} : Rgb{0, 227, 227}));
        EXPECT_TRUE(StageImages::Get(im.out, 2, y) == (Rgb{0, 0, 0}));
    }
    EXPECT_TRUE(keyer.compositeDirty && keyer.plateDirty);
}

// The separation views work inside the crop region; a crop that misses the
// frame draws nothing.
TEST(MatteViews, CropLimitsTheViews) {
    const Rgb gray{160, 160, 160}, black{0, 0, 0};
    for (const RECT crop : {RECT{2, 0, 4, 2}, RECT{5, 5, 9, 9}}) {
        ViewFixture f;
        f.keyer.separationView = 1;
        f.keyer.cropActive = 1;
        f.keyer.cropRect = crop;
        ASSERT_EQ(f.keyer.ShowSeparation(), 1);
        const bool hitsFrame = crop.left < 4;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                const Rgb drawn = x % 2 ? black : gray;
                EXPECT_TRUE(StageImages::Get(f.im.out, x, y) ==
                            (hitsFrame && x >= 2 ? drawn : kUntouched)) << x << "," << y;
            }
    }
}

}  // namespace
