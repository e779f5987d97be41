#include <gtest/gtest.h>
#include "stage_fixture.h"

namespace {

const Rgb kBacking{20, 40, 200};
const Rgb kSubject{210, 160, 120};
const Rgb kBackground{5, 6, 7};

// A blue backing with a subject block at columns 2 … 5, rows 1 … 3, and a
// Key In block over columns 4 … 7 of every row.
struct QuickFixture {
    StageImages im{8, 5};
    CKeyer keyer;
    explicit QuickFixture(bool withKeyIn) {
        keyer.hasKeyIn = withKeyIn ? 1 : 0;
        EXPECT_TRUE(im.AttachTo(keyer));
        SetChroma(keyer, kBacking.r, kBacking.g, kBacking.b);
        keyer.settings.sepDeviation = 0.1;
        StageImages::FillRgb(im.fg, kBacking);
        StageImages::FillRgb(im.bg, kBackground);
        StageImages::FillRgb(im.out, Rgb{99, 99, 99});
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 8; ++x) {
                if (x >= 2 && x <= 5 && y >= 1 && y <= 3) StageImages::Put(im.fg, x, y, kSubject);
                StageImages::At(im.keyIn, x, y) = x >= 4 ? (x == 4 ? 1 : 255) : 0;
            }
        ClearDirtyFlags(keyer);
    }
    static bool Subject(int x, int y) { return x >= 2 && x <= 5 && y >= 1 && y <= 3; }
};

TEST(QuickComposite, HardCutAgainstTheBackground) {
    for (bool withKeyIn : {false, true}) {
        SCOPED_TRACE(withKeyIn);
        QuickFixture f(withKeyIn);
        ASSERT_EQ(f.keyer.QuickComposite(), 1);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 8; ++x) {
                // Any Key In alpha other than 0 (even 1) shows the background.
                const bool showFg = QuickFixture::Subject(x, y) && !(withKeyIn && x >= 4);
                EXPECT_TRUE(StageImages::Get(f.im.out, x, y) == (showFg ? kSubject : kBackground))
                    << x << "," << y;
                EXPECT_EQ(StageImages::At(f.im.matte, x, y), QuickFixture::Subject(x, y) ? 1 : 0);
            }
        EXPECT_TRUE(f.keyer.matteDirty && f.keyer.plateDirty && f.keyer.compositeDirty);
        for (int i = 0; i < 40; ++i) EXPECT_EQ(f.im.outFrame[size_t(i) * 4], 0);   // alpha untouched
    }
}

TEST(QuickComposite, CropRegions) {
    {   // inside the crop only
        QuickFixture f(false);
        f.keyer.cropActive = 1;
        f.keyer.cropRect = RECT{3, 0, 8, 2};
        ASSERT_EQ(f.keyer.QuickComposite(), 1);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool inCrop = x >= 3 && y < 2;
                const Rgb expected = !inCrop ? Rgb{99, 99, 99} : QuickFixture::Subject(x, y) ? kSubject : kBackground;
                EXPECT_TRUE(StageImages::Get(f.im.out, x, y) == expected) << x << "," << y;
            }
    }
    {   // a crop one column wide shows the background in its rectangle
        QuickFixture f(false);
        f.keyer.cropActive = 1;
        f.keyer.cropRect = RECT{3, 0, 4, 5};
        ASSERT_EQ(f.keyer.QuickComposite(), 1);
        EXPECT_FALSE(f.keyer.matteDirty);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 8; ++x)
                EXPECT_TRUE(StageImages::Get(f.im.out, x, y) == (x == 3 ? kBackground : Rgb{99, 99, 99}))
                    << x << "," << y;
    }
}

TEST(QuickComposite, FailedSeparationFails) {
    QuickFixture f(false);
    f.keyer.settings.sepChroma[kRed] = f.keyer.settings.sepChroma[kGreen] =
        f.keyer.settings.sepChroma[kBlue] = 0;
    EXPECT_EQ(f.keyer.QuickComposite(), 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_TRUE(StageImages::Get(f.im.out, x, y) == (Rgb{99, 99, 99}));
}

}  // namespace
