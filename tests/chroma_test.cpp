// The chroma colour: channel ranks, the base record the set-up derives, and
// the refinement from the foreground frame.
#include <gtest/gtest.h>

#include "platform/processors.h"
#include "render/keyer.h"
#include "tests/engine_images.h"

namespace {

TEST(ChromaSetup, ChannelRanks) {
    const struct {
        double red, green, blue;
        int dominant, middle, weakest;   // 0 blue, 1 green, 2 red
    } cases[] = {
        {100, 200, 150, 1, 0, 2},
        {100, 200, 200, 0, 1, 2},   // green and blue equal: blue first
        {10, 200, 200, 0, 1, 2},
        {128, 128, 128, 0, 1, 2},   // grey: blue, green, red
        {86, 112, 200, 0, 1, 2},
        {200, 10, 5, 2, 1, 0},
        {50, 50, 10, 1, 2, 0},      // red and green equal: green first
        {30, 90, 30, 1, 0, 2},      // red and blue equal: blue first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.red << "," << c.green << "," << c.blue);
        CKeyer k;
        k.settings.sepChroma[kRed] = c.red;
        k.settings.sepChroma[kGreen] = c.green;
        k.settings.sepChroma[kBlue] = c.blue;
        k.RankChromaChannels();
        EXPECT_EQ(k.dominantChannel, c.dominant);
        EXPECT_EQ(k.middleChannel, c.middle);
        EXPECT_EQ(k.weakestChannel, c.weakest);
    }
}

TEST(ChromaSetup, DerivesTheBaseRecordFromTheColour) {
    CKeyer k;
    k.settings.transpThreshold = 0.2;   // reset by the set-up
    k.bgCorrectionDirty = k.matteDirty = k.plateDirty = k.compositeDirty = k.keyOutDirty = 0;
    ASSERT_EQ(k.SetChromaColour(200, 112, 86, 0), 1);

    const CKeyerSettings& b = k.baseSettings;
    EXPECT_EQ(b.sepChroma[kRed], 86);
    EXPECT_EQ(b.sepChroma[kGreen], 112);
    EXPECT_EQ(b.sepChroma[kBlue], 200);
    EXPECT_EQ(b.reflSuppress[kRed], 86);
    EXPECT_EQ(b.reflSuppress[kBlue], 200);
    const double ratio[3] = {0.2161, 0.2814, 0.5025};
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(b.transpChroma[c], ratio[c], 5e-5);
        EXPECT_NEAR(b.chromaRatio[c], ratio[c], 5e-5);
    }
    EXPECT_EQ(b.transpChroma[kRed], 86.0 / 398.0);
    EXPECT_EQ(b.chromaRatio[kBlue], 200.0 / 398.0);
    EXPECT_EQ(k.dominantChannel, 0);
    EXPECT_EQ(k.middleChannel, 1);
    EXPECT_EQ(k.weakestChannel, 2);

    // The current record is the base record, defaults elsewhere.
    const CKeyerSettings& s = k.settings;
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(s.sepChroma[c], b.sepChroma[c]);
        EXPECT_EQ(s.transpChroma[c], b.transpChroma[c]);
        EXPECT_EQ(s.reflSuppress[c], b.reflSuppress[c]);
        EXPECT_EQ(s.chromaRatio[c], b.chromaRatio[c]);
    }
    EXPECT_EQ(s.transpThreshold, 0.75);
    EXPECT_EQ(s.transpEdge, 0.0);
    EXPECT_EQ(k.smoothShadow, 0);
    EXPECT_EQ(k.matteDirty, 1);
    EXPECT_EQ(k.keyOutDirty, 1);

    uint8_t red, green, blue;
    k.GetChromaBytes(&red, &green, &blue);
    EXPECT_EQ(red, 86);
    EXPECT_EQ(green, 112);
    EXPECT_EQ(blue, 200);
}

TEST(ChromaSetup, BlackColourLeavesTheDefaults) {
    CKeyer k;
    k.dominantChannel = 2;
    EXPECT_EQ(k.SetChromaColour(0, 0, 0, 0), 0);
    EXPECT_EQ(k.baseSettings.sepChroma[kBlue], 0);
    EXPECT_EQ(k.settings.sepChroma[kBlue], 0);
    EXPECT_EQ(k.settings.transpChroma[kBlue], 0);
    EXPECT_EQ(k.settings.chromaRatio[kBlue], 0);
    EXPECT_EQ(k.dominantChannel, 0);
    EXPECT_EQ(k.weakestChannel, 2);
    uint8_t red = 1, green = 1, blue = 1;
    k.GetChromaBytes(&red, &green, &blue);
    EXPECT_EQ(red | green | blue, 0);
}

TEST(ChromaRefinement, AveragesTheBackingWhateverItsBrightness) {
    // A blue backing of 200 with a shadowed part of 100 and some subject.
    EngineImages images(4, 3);
    images.FillFg(0, 0, 200);
    for (int x = 0; x < 4; ++x) images.SetFg(x, 2, 0, 0, 100);
    images.SetFg(0, 0, 100, 100, 100);   // grey: cos ≈ 0.577 against blue
    images.SetFg(1, 0, 200, 30, 40);     // the subject
    CKeyer k;
    ASSERT_EQ(images.AttachTo(k), 1);

    // Six of 200 and four of 100: (1200 + 400) / 10.
    ASSERT_EQ(k.SetChromaColour(180, 0, 0, 1), 1);
    uint8_t red, green, blue;
    k.GetChromaBytes(&red, &green, &blue);
    EXPECT_EQ(red, 0);
    EXPECT_EQ(green, 0);
    EXPECT_EQ(blue, 160);
    EXPECT_EQ(k.settings.sepChroma[kBlue], 160);
}

TEST(ChromaRefinement, AcceptanceAngle) {
    const struct {
        uint8_t red, green, blue;   // the one pixel of a 1 × 1 frame
        bool accepted;
    } cases[] = {
        {0, 3, 10, true},      // cos = 10 / √109 ≈ 0.958
        {0, 1, 3, false},      // cos = 3 / √10 ≈ 0.949
        {100, 100, 100, false},
        {0, 0, 0, false},      // black has no direction
        {0, 0, 1, true},       // the darkest blue still matches
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.red) << "," << int(c.green) << "," << int(c.blue));
        EngineImages images(1, 1);
        images.SetFg(0, 0, c.red, c.green, c.blue);
        CKeyer k;
        ASSERT_EQ(images.AttachTo(k), 1);
        double colour[3] = {255, 0, 0};   // blue, green, red
        EXPECT_EQ(k.RefineChromaColour(colour), c.accepted ? 1 : 0);
        if (c.accepted) {
            EXPECT_EQ(colour[0], c.blue);
            EXPECT_EQ(colour[1], c.green);
            EXPECT_EQ(colour[2], c.red);
        } else {
            EXPECT_EQ(colour[0], 255);
            EXPECT_EQ(colour[1], 0);
        }
    }
}

TEST(ChromaRefinement, NoMatchLeavesTheColourAndFailsTheSetUp) {
    EngineImages images(5, 4);
    images.FillFg(0, 0, 200);
    CKeyer k;
    ASSERT_EQ(images.AttachTo(k), 1);
    double colour[3] = {0, 0, 255};   // pure red against a blue frame
    EXPECT_EQ(k.RefineChromaColour(colour), 0);
    EXPECT_EQ(colour[0], 0);
    EXPECT_EQ(colour[2], 255);
    EXPECT_EQ(k.settings.sepChroma[kRed], 255);   // the pick stays in the settings

    CKeyer fresh;
    ASSERT_EQ(images.AttachTo(fresh), 1);
    EXPECT_EQ(fresh.SetChromaColour(0, 0, 255, 1), 0);
    uint8_t red, green, blue;
    fresh.GetChromaBytes(&red, &green, &blue);
    EXPECT_EQ(red | green | blue, 0);   // the base colour stays black
    // A black pick matches nothing.
    EXPECT_EQ(fresh.SetChromaColour(0, 0, 0, 1), 0);
}

TEST(ChromaRefinement, SamplesTheWholeFrameOnEveryProcessorCount) {
    // Rows of blue 100 … 149 under the crop's corner, a red subject above.
    const int w = 8, h = 50;
    EngineImages images(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) images.SetFg(x, y, 0, 0, uint8_t(100 + y));
    images.SetFg(3, 3, 250, 0, 0);
    // Every blue pixel counts, also outside the crop: (8 × Σ 100 … 149 − 103) / 399
    // = (49800 − 103) / 399 = 124.55…; the crop alone would give 100.
    for (int processors : {1, 2, 3, 7, 16}) {
        SCOPED_TRACE(processors);
        ForceProcessorCount(processors);
        CKeyer k;
        ASSERT_EQ(images.AttachTo(k), 1);
        k.cropActive = 1;
        k.cropRect = RECT{0, 0, 2, 2};
        double colour[3] = {120, 0, 0};
        ASSERT_EQ(k.RefineChromaColour(colour), 1);
        EXPECT_EQ(colour[0], 124);
        EXPECT_EQ(colour[1], 0);
        EXPECT_EQ(colour[2], 0);
    }
    ForceProcessorCount(0);
}

TEST(ChromaRefinement, TotalsDoNotOverflowOnLargeFrames) {
    // More fully saturated pixels than 32-bit totals can sum: 4112² × 255 > 2³².
    // Only fg is read: it also stands in for bg and out.
    const int side = 4112;
    CImageBaseClass matte, fg;
    EngineImages::Make(matte, side, side, 1);
    EngineImages::Make(fg, side, side, 3);
    const uint8_t blue[3] = {0, 0, 255};
    fg.FillAll(blue);
    CKeyer k;
    ASSERT_EQ(k.Attach(&matte, nullptr, nullptr, &fg, &fg, &fg), 1);
    double colour[3] = {250, 0, 0};
    ASSERT_EQ(k.RefineChromaColour(colour), 1);
    EXPECT_EQ(colour[0], 255);
}

}  // namespace
