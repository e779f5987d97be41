/*
 * Checks that QuickComposite gives each output pixel either the foreground or the background
 * colour unchanged, with no blend between them. The fixture fills small images, attaches them to a
 * keyer and clears the dirty flags last, so a test only adjusts the crop or the settings before
 * its one call. The later assertions read the output, the matte and the flags that this call left
 * behind. The last test runs two keyers on the same picture, one on plain images and one on
 * four-byte host frames, and expects equal colours.
 */
#include <gtest/gtest.h>
#include <vector>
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
        // A colour found in none of the inputs, so a pixel that was never written can be told from
        // a composited one.
        StageImages::FillRgb(im.out, Rgb{99, 99, 99});
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 8; ++x) {
                if (x >= 2 && x <= 5 && y >= 1 && y <= 3) StageImages::Put(im.fg, x, y, kSubject);
                // Column 4 gets the smallest non-zero value and columns 5 to 7 the largest, so a
                // threshold above 1 would fail at column 4.
                StageImages::At(im.keyIn, x, y) = x >= 4 ? (x == 4 ? 1 : 255) : 0;
            }
        // Comes after all set-up, so that a flag found raised later was raised by QuickComposite.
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
                // The matte ignores Key In: at column 4, row 2 it holds 1 even when Key In makes
                // the output show the background. Its values here are 0 and 1, not 0 and 255.
                EXPECT_EQ(StageImages::At(f.im.matte, x, y), QuickFixture::Subject(x, y) ? 1 : 0);
            }
        EXPECT_TRUE(f.keyer.matteDirty && f.keyer.plateDirty && f.keyer.compositeDirty);
        // One alpha byte leads each of the 8 × 5 = 40 four-byte pixels.
        for (int i = 0; i < 40; ++i) EXPECT_EQ(f.im.outFrame[size_t(i) * 4], 0);   // alpha untouched
    }
}

TEST(QuickComposite, CropRegions) {
    {   // inside the crop only
        QuickFixture f(false);
        f.keyer.cropActive = 1;
        // Right and bottom are exclusive, so this covers columns 3 to 7 of rows 0 and 1. Subject
        // pixels inside it are columns 3 to 5 of row 1.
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
        // Rows 1 to 3 of column 3 hold the subject, yet the background is expected there too, and
        // the matte is not marked as changed.
        EXPECT_FALSE(f.keyer.matteDirty);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 8; ++x)
                EXPECT_TRUE(StageImages::Get(f.im.out, x, y) == (x == 3 ? kBackground : Rgb{99, 99, 99}))
                    << x << "," << y;
    }
}

TEST(QuickComposite, FailedSeparationFails) {
    QuickFixture f(false);
    // A black base colour makes the separation fail; the call then returns 0 and leaves the output
    // as it was.
    f.keyer.settings.sepChroma[kRed] = f.keyer.settings.sepChroma[kGreen] =
        f.keyer.settings.sepChroma[kBlue] = 0;
    EXPECT_EQ(f.keyer.QuickComposite(), 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_TRUE(StageImages::Get(f.im.out, x, y) == (Rgb{99, 99, 99}));
}

// Host frames (alpha, red, green, blue) take four pixels at a time: every
// width around that, subject and backing pixels and Key In values mixed,
// give the colours of the 3-byte images pixel by pixel, and every alpha byte
// stays as it was.
TEST(QuickComposite, HostFramesGiveTheBytesOfThePixelWalk) {
    // 2 and 3 are less than one group of four, 4 and 8 are whole groups, and 5 and 13 leave one
    // pixel over.
    for (int w : {2, 3, 4, 5, 8, 13}) {
        for (bool withKeyIn : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "width " << w << (withKeyIn ? " Key In" : ""));
            const int h = 3;
            StageImages plain(w, h);
            const size_t bytes = size_t(w) * h * 4;
            std::vector<uint8_t> fgFrame(bytes), bgFrame(bytes), outFrame(bytes);
            CImageBaseClass fg, bg, out, outAlpha;
            fg.Create(uint32_t(w), h, 4, fgFrame.data());
            bg.Create(uint32_t(w), h, 4, bgFrame.data());
            out.Create(uint32_t(w), h, 4, outFrame.data());
            // Shares the memory of out: the colours start at byte 1 of each pixel and the alpha is
            // byte 0, so a colour write that strays into alpha shows up in outFrame.
            outAlpha.Create(uint32_t(w), h, 4, outFrame.data());
            for (CImageBaseClass* image : {&fg, &bg, &out}) image->SelectChannels(3, 1);
            outAlpha.SelectChannels(1, 0);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int i = y * w + x;
                    const Rgb subject{uint8_t(200 + i % 50), 160, uint8_t(i)};
                    // Backing falls on every third pixel and the Key In pattern repeats every
                    // five, so from 15 pixels on (width 5) all their pairings occur.
                    const Rgb f = (i * 7) % 3 == 0 ? kBacking : subject;
                    const Rgb b{uint8_t(i), uint8_t(255 - i), uint8_t(3 * i)};
                    for (CImageBaseClass* image : {&plain.fg, &fg}) StageImages::Put(*image, x, y, f);
                    for (CImageBaseClass* image : {&plain.bg, &bg}) StageImages::Put(*image, x, y, b);
                    const uint8_t key = i % 5 == 0 ? 255 : i % 5 == 1 ? 1 : 0;
                    StageImages::At(plain.keyIn, x, y) = key;
                    // A different value for each pixel, 17 to 55 at the largest size, so an alpha
                    // that was moved is noticed as well as one that was overwritten.
                    outFrame[size_t(i) * 4] = uint8_t(17 + i);
                }
            CKeyer reference, host;
            for (CKeyer* keyer : {&reference, &host}) {
                keyer->hasKeyIn = withKeyIn ? 1 : 0;
                SetChroma(*keyer, kBacking.r, kBacking.g, kBacking.b);
                keyer->settings.sepDeviation = 0.1;
            }
            ASSERT_TRUE(plain.AttachTo(reference));
            CImageBaseClass matte;
            matte.Create(uint32_t(w), h, 1, nullptr);
            // The host keyer has its own matte but reads the same Key In image as the reference.
            ASSERT_EQ(host.Attach(&matte, &outAlpha, &plain.keyIn, &bg, &fg, &out), 1);
            ClearDirtyFlags(reference);
            ClearDirtyFlags(host);
            ASSERT_EQ(reference.QuickComposite(), 1);
            ASSERT_EQ(host.QuickComposite(), 1);
            int subject = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    EXPECT_TRUE(StageImages::Get(out, x, y) == StageImages::Get(plain.out, x, y))
                        << x << "," << y;
                    EXPECT_EQ(outFrame[size_t(y * w + x) * 4], uint8_t(17 + y * w + x));
                    subject += StageImages::At(matte, x, y) != 0;
                }
            // Both kinds of pixel must occur; otherwise two outputs of nothing but background
            // could agree without testing the choice.
            EXPECT_GT(subject, 0);
            EXPECT_LT(subject, w * h);
        }
    }
}

}  // namespace
