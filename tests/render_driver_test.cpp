// The render command end to end: the plug-in file driven through the
// substitute host on small frames.
#include <string>
#include <vector>

#include "platform/rect.h"
#include "tests/plugin_fixture.h"

namespace plugintest {
namespace {

const char kNoBackground[] = "You first have to select the background layer!";
const char kNotSameSize[] = "FG, BG and optional KeyIn must have the same size!";

// A blue backing in two brightnesses of one hue, with a red subject.
const PF_Pixel kBackingLight = Px(255, 40, 60, 200);
const PF_Pixel kBackingDark = Px(255, 20, 30, 100);
const PF_Pixel kSubject = Px(255, 220, 40, 30);

constexpr int32_t kW = 64, kH = 48;

// Top half light backing; bottom half dark backing with the subject on its
// left half. Against the default "Chroma Color" (86, 112, 200) both backings
// lie within the accepted angle and the subject does not, so the refined
// colour is the mean of 1536 light and 768 dark pixels:
// red 76800 / 2304 = 33, green 115200 / 2304 = 50, blue 384000 / 2304 = 166.
void PaintScene(Frame& frame) {
    FillRect(frame, 0, 0, frame.rowPixels, kH / 2, kBackingLight);
    FillRect(frame, 0, kH / 2, frame.rowPixels, kH, kBackingDark);
    FillRect(frame, 0, kH / 2, kW / 2, kH, kSubject);
}

class RenderDriverTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        PaintScene(input);
        FillAllSlots(background, Px(255, 100, 150, 200));
        host.SetLayer(kParamInputLayer, &input);
        host.SetLayer(kParamBackground, &background);
    }

    // Visible output pixels that differ from `expected(x, y)`.
    template <typename Expected>
    int CountMismatches(const Frame& frame, Expected expected) {
        int mismatches = 0;
        for (int32_t y = 0; y < frame.height; ++y)
            for (int32_t x = 0; x < frame.width; ++x)
                if (!(At(frame, x, y) == expected(x, y))) {
                    if (mismatches < 3)
                        ADD_FAILURE() << "pixel " << x << "," << y << " is " << At(frame, x, y)
                                      << ", expected " << expected(x, y);
                    ++mismatches;
                }
        return mismatches;
    }

    Frame input{kW, kH};
    Frame background{kW, kH};
    Frame output{kW, kH};
};

// --- the sequence record ---

TEST_F(RenderDriverTest, FirstFrameRefinesTheColourAndLaterFramesReuseIt) {
    SetShow(kShowColorCorrectedBg);
    EXPECT_EQ(RenderInto(output), PF_Err_NONE);
    EXPECT_EQ(ChromaBytes(), (std::array<int, 6>{200, 112, 86, 166, 50, 33}));

    // A later frame with other content keeps the stored refinement.
    FillAllSlots(input, kBackingLight);
    EXPECT_EQ(RenderInto(output), PF_Err_NONE);
    EXPECT_EQ(ChromaBytes(), (std::array<int, 6>{200, 112, 86, 166, 50, 33}));
}

TEST_F(RenderDriverTest, ChangedColourAndResetupRefineAgain) {
    SetShow(kShowColorCorrectedBg);
    FillAllSlots(input, kBackingLight);
    SetColour(kParamChromaColor, 20, 30, 100);   // the light backing's hue exactly
    EXPECT_EQ(RenderInto(output), PF_Err_NONE);
    EXPECT_EQ(ChromaBytes(), (std::array<int, 6>{100, 30, 20, 200, 60, 40}));

    EXPECT_EQ(host.SequenceResetup(), PF_Err_NONE);
    EXPECT_EQ(ChromaBytes(), (std::array<int, 6>{0, 0, 0, 200, 60, 40}));
    // Same colour, new frame content: refined from this frame.
    PaintScene(input);
    EXPECT_EQ(RenderInto(output), PF_Err_NONE);
    EXPECT_EQ(ChromaBytes(), (std::array<int, 6>{100, 30, 20, 166, 50, 33}));
}

TEST_F(RenderDriverTest, UnmatchedOrBlackColourStoresBlack) {
    SetShow(kShowColorCorrectedBg);
    // Pure green matches no pixel of the scene: the engine's reset base
    // colour, black, is stored as the refinement.
    SetColour(kParamChromaColor, 0, 255, 0);
    EXPECT_EQ(RenderInto(output), PF_Err_NONE);
    EXPECT_EQ(ChromaBytes(), (std::array<int, 6>{0, 255, 0, 0, 0, 0}));

    // Black accepts no pixel either; afterwards it matches the record and is
    // taken from it without refinement.
    SetColour(kParamChromaColor, 0, 0, 0);
    EXPECT_EQ(RenderInto(output), PF_Err_NONE);
    EXPECT_EQ(ChromaBytes(), (std::array<int, 6>{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(RenderInto(output), PF_Err_NONE);
    EXPECT_EQ(ChromaBytes(), (std::array<int, 6>{0, 0, 0, 0, 0, 0}));
}

TEST_F(RenderDriverTest, BlackColourOnAFreshRecordIsNotRefined) {
    SetShow(kShowColorCorrectedBg);
    SetColour(kParamChromaColor, 0, 0, 0);
    const std::array<uint8_t, 16> before = Record();
    EXPECT_EQ(RenderInto(output), PF_Err_NONE);
    EXPECT_EQ(Record(), before);
}

// --- the two copy views ---

TEST_F(RenderDriverTest, ForegroundViewCopiesTheOwnLayer) {
    Frame padded(kW, kH, 2), paddedOut(kW, kH, 2);
    PaintScene(padded);
    FillRect(padded, 0, 0, kW, 1, Px(77, 1, 2, 3));   // alpha is copied too
    host.SetLayer(kParamInputLayer, &padded);
    SetShow(kShowForeground);
    host.SetHostOutFlags(0x4);
    EXPECT_EQ(RenderInto(paddedOut), PF_Err_NONE);
    EXPECT_EQ(CountMismatches(paddedOut, [&](int x, int y) { return At(padded, x, y); }), 0);
    EXPECT_EQ(At(paddedOut, kW, 0), Px(0, 0, 0, 0));   // invisible slots are not copied
    EXPECT_EQ(host.Message(), "");
    EXPECT_EQ(host.OutFlags(), 0x4);

    // The copy's result is the render's result.
    host.FailCopy(13);
    EXPECT_EQ(RenderInto(paddedOut), 13);
}

TEST_F(RenderDriverTest, BackgroundViewShowsTheOwnLayerOnThumbnailsAndWithoutBackground) {
    const struct {
        int32_t width;
        bool withBackground;
        bool showsBackground;
    } cases[] = {{120, true, false}, {121, true, true}, {64, false, false}, {200, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        Frame own(c.width, 4), bg(c.width, 4), out(c.width, 4);
        FillVisible(own, Px(255, 1, 2, 3));
        FillVisible(bg, Px(255, 4, 5, 6));
        host.SetLayer(kParamInputLayer, &own);
        host.SetLayer(kParamBackground, c.withBackground ? &bg : nullptr);
        SetShow(kShowBackground);
        EXPECT_EQ(RenderInto(out), PF_Err_NONE);
        const PF_Pixel expected = c.showsBackground ? Px(255, 4, 5, 6) : Px(255, 1, 2, 3);
        EXPECT_EQ(CountMismatches(out, [&](int, int) { return expected; }), 0);
        EXPECT_EQ(host.Message(), "");
        EXPECT_EQ(host.OutFlags(), 0);
    }
}

// --- the messages ---

TEST_F(RenderDriverTest, KeyingViewsWithoutBackgroundAskForIt) {
    host.SetLayer(kParamBackground, nullptr);
    host.SetHostOutFlags(0x841);
    FillAllSlots(output, Px(9, 8, 7, 6));
    const std::vector<uint8_t> before = output.bytes;
    for (int32_t show = kShowSeparFgOnBg; show <= kShowComposite; ++show) {
        SCOPED_TRACE(show);
        SetShow(show);
        EXPECT_EQ(RenderInto(output), PF_Err_NONE);
        EXPECT_EQ(host.Message(), kNoBackground);
        EXPECT_EQ(host.OutFlags(), PF_OutFlag_DISPLAY_ERROR_MESSAGE);   // exactly
        EXPECT_EQ(output.bytes, before);
    }
}

TEST_F(RenderDriverTest, DifferentAreasGiveTheSizeMessage) {
    const struct {
        const char* what;
        int layer;   // which layer is 64 × 40 instead of 64 × 48
    } cases[] = {{"background", kParamBackground},
                 {"key in", kParamKeyIn},
                 {"own layer", kParamInputLayer}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Frame own(kW, kH), bg(kW, kH), keyIn(kW, kH), shorter(kW, 40);
        PaintScene(own);
        host.SetLayer(kParamInputLayer, c.layer == kParamInputLayer ? &shorter : &own);
        host.SetLayer(kParamBackground, c.layer == kParamBackground ? &shorter : &bg);
        host.SetLayer(kParamKeyIn, c.layer == kParamKeyIn ? &shorter : &keyIn);
        host.SetHostOutFlags(0x4);
        SetShow(kShowComposite);
        FillAllSlots(output, Px(9, 8, 7, 6));
        const std::vector<uint8_t> before = output.bytes;
        EXPECT_EQ(RenderInto(output), PF_Err_NONE);
        EXPECT_EQ(host.Message(), kNotSameSize);
        EXPECT_EQ(host.OutFlags(), 0x4 | PF_OutFlag_DISPLAY_ERROR_MESSAGE);
        EXPECT_EQ(output.bytes, before);
    }
}

// Equal areas pass the size test; frames of another shape are then refused
// by the engine, and the frame is left as it was without a message.
TEST_F(RenderDriverTest, EqualAreasOfAnotherShapePassTheSizeTest) {
    const struct {
        int32_t ownWidth, ownHeight, outWidth, outHeight;
    } cases[] = {{200, 100, 100, 200}, {100, 200, 200, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ownWidth);
        Frame own(c.ownWidth, c.ownHeight), bg(c.outWidth, c.outHeight),
            out(c.outWidth, c.outHeight);
        FillAllSlots(own, kBackingLight);
        FillAllSlots(out, Px(9, 8, 7, 6));
        const std::vector<uint8_t> before = out.bytes;
        const std::array<uint8_t, 16> record = Record();
        host.SetLayer(kParamInputLayer, &own);
        host.SetLayer(kParamBackground, &bg);
        host.SetHostOutFlags(0x4);
        SetShow(kShowComposite);
        EXPECT_EQ(RenderInto(out), PF_Err_NONE);
        EXPECT_EQ(host.Message(), "");
        EXPECT_EQ(host.OutFlags(), 0x4);
        EXPECT_EQ(out.bytes, before);
        EXPECT_EQ(Record(), record);
    }
}

// Frames the images cannot describe (65536 pixel slots per row or rows)
// leave the output as the host gave it, with a message and the message
// flag added, so that the host does not take the frame for rendered.
TEST_F(RenderDriverTest, FramesTooLargeForTheImagesAreReported) {
    const struct {
        int32_t width, height, rowPad;
    } cases[] = {{65536, 1, 0}, {65530, 2, 6}, {200, 65536, 0}, {100, 65536, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Frame own(c.width, c.height, c.rowPad), bg(c.width, c.height, c.rowPad),
            out(c.width, c.height, c.rowPad);
        FillAllSlots(out, Px(9, 8, 7, 6));
        const std::vector<uint8_t> before = out.bytes;
        host.SetLayer(kParamInputLayer, &own);
        host.SetLayer(kParamBackground, &bg);
        host.SetHostOutFlags(0x4);
        SetShow(kShowComposite);
        EXPECT_EQ(RenderInto(out), PF_Err_NONE);
        EXPECT_EQ(host.Message(),
                  "Quor cannot create its images for this frame (at most 65535 x 65535 pixels, "
                  "memory permitting)!");
        EXPECT_EQ(host.OutFlags(), 0x4 | PF_OutFlag_DISPLAY_ERROR_MESSAGE);
        EXPECT_EQ(out.bytes, before);
    }
}

// --- checkout and check-in ---

TEST_F(RenderDriverTest, LayersAreCheckedOutAtTheFrameTimeAndReturnedInReverse) {
    host.SetTime(48, 2, 24);
    SetShow(kShowColorCorrectedBg);
    EXPECT_EQ(RenderInto(output), PF_Err_NONE);
    const std::vector<subhost::CheckoutEvent>& events = host.CheckoutEvents();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_FALSE(events[0].checkin);
    EXPECT_EQ(events[0].index, kParamBackground);
    EXPECT_FALSE(events[1].checkin);
    EXPECT_EQ(events[1].index, kParamKeyIn);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(events[size_t(i)].time, 48);
        EXPECT_EQ(events[size_t(i)].timeStep, 2);
        EXPECT_EQ(events[size_t(i)].timeScale, 24u);
    }
    EXPECT_TRUE(events[2].checkin);
    EXPECT_EQ(events[2].index, kParamKeyIn);
    EXPECT_TRUE(events[3].checkin);
    EXPECT_EQ(events[3].index, kParamBackground);
}

TEST_F(RenderDriverTest, FailingCheckoutReturnsTheHostsError) {
    SetShow(kShowColorCorrectedBg);
    FillAllSlots(output, Px(9, 8, 7, 6));
    const std::vector<uint8_t> before = output.bytes;

    // Key In fails: Background, already checked out, goes back first.
    host.FailCheckout(kParamKeyIn, 7);
    EXPECT_EQ(RenderInto(output), 7);
    std::vector<subhost::CheckoutEvent> events = host.CheckoutEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].result, 7);
    EXPECT_TRUE(events[2].checkin);
    EXPECT_EQ(events[2].index, kParamBackground);

    // Background fails: nothing else is checked out.
    host.FailCheckout(kParamKeyIn, 0);
    host.FailCheckout(kParamBackground, 9);
    host.ClearCheckoutEvents();
    EXPECT_EQ(RenderInto(output), 9);
    EXPECT_EQ(host.CheckoutEvents().size(), 1u);
    EXPECT_EQ(output.bytes, before);
}

// --- substitute layers ---

TEST_F(RenderDriverTest, BackgroundWithOtherRowsBecomesMidGrey) {
    Frame otherRows(kW, kH, 3);
    FillAllSlots(otherRows, Px(255, 10, 200, 30));
    host.SetLayer(kParamBackground, &otherRows);
    SetShow(kShowColorCorrectedBg);   // with no correction: the background itself
    EXPECT_EQ(RenderInto(output), PF_Err_NONE);
    EXPECT_EQ(CountMismatches(output, [](int, int) { return Px(255, 128, 128, 128); }), 0);

    // The same frame with rows of the output's length is used as it is.
    host.SetLayer(kParamBackground, &background);
    EXPECT_EQ(RenderInto(output), PF_Err_NONE);
    EXPECT_EQ(CountMismatches(output, [](int, int) { return Px(255, 100, 150, 200); }), 0);
}

// "KeyIn plus FG" writes the larger of matte and Key In alpha into the output
// alpha, so a Key In of 255 makes the whole output opaque.
TEST_F(RenderDriverTest, KeyInWithOtherRowsBecomesAFullKeyIn) {
    SetShow(kShowComposite);
    SetPopup(kParamKeyOut, 2);   // "KeyIn plus FG"
    EXPECT_EQ(RenderInto(output), PF_Err_NONE);
    const Frame withoutKeyIn = output;
    ASSERT_LT(At(withoutKeyIn, kW - 1, 0).alpha, 255) << "the backing must be keyed out";

    const struct {
        const char* what;
        int32_t rowPad;
        uint8_t alpha;
        bool fullyOpaque;
    } cases[] = {{"matching rows, alpha 0", 0, 0, false},
                 {"matching rows, alpha 255", 0, 255, true},
                 {"other rows, alpha 0", 5, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Frame keyIn(kW, kH, c.rowPad);
        FillAllSlots(keyIn, Px(c.alpha, 0, 0, 0));
        host.SetLayer(kParamKeyIn, &keyIn);
        Frame out(kW, kH);
        EXPECT_EQ(RenderInto(out), PF_Err_NONE);
        EXPECT_EQ(host.Message(), "");
        if (c.fullyOpaque)
            EXPECT_EQ(CountMismatches(out, [&](int x, int y) {
                          PF_Pixel p = At(out, x, y);
                          p.alpha = 255;
                          return p;
                      }),
                      0);
        else
            EXPECT_EQ(out.bytes, withoutKeyIn.bytes);
    }
}

// --- composite quality ---

// Below the highest quality the composite is a hard cut: every pixel is the
// foreground's or the background's. The full composite carries the shadow
// of the dark backing half over onto the background.
TEST_F(RenderDriverTest, CompositeBelowHighQualityIsAHardCut) {
    const PF_Pixel bgColour = At(background, 0, 0);
    SetShow(kShowComposite);
    for (int32_t quality : {0, 2, -1, 1}) {
        SCOPED_TRACE(quality);
        host.SetQuality(quality);
        Frame out(kW, kH);
        EXPECT_EQ(RenderInto(out), PF_Err_NONE);
        int hardCut = 0;
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) {
                const PF_Pixel p = At(out, x, y);
                const bool isBg = p == bgColour;
                const bool isFg = p == At(input, x, y);
                hardCut += isBg || isFg;
            }
        const PF_Pixel shadowed = At(out, kW - 1, kH - 1);   // dark backing
        if (quality == 1) {
            EXPECT_LT(hardCut, kW * kH);
            EXPECT_LT(int(shadowed.blue), int(bgColour.blue));
        } else {
            EXPECT_EQ(hardCut, kW * kH);
            EXPECT_EQ(shadowed, bgColour);
            EXPECT_EQ(At(out, 0, kH - 1), kSubject);
        }
    }
}

// --- crop and alpha ---

// With the background darkened to black inside the processing region, the
// crop shows as a black rectangle on the foreground.
TEST_F(RenderDriverTest, PixelsOutsideTheCropShowTheForeground) {
    const PF_Pixel fgColour = Px(255, 90, 110, 130);
    const struct {
        const char* what;
        int32_t width;
        bool cropOn;
        int32_t x, y, size;
        int32_t downsampleNum;
        uint32_t downsampleDen;
        RECT black;   // expected corrected area, right and bottom exclusive
    } cases[] = {
        {"inside", 128, true, 10, 4, 40, 1, 1, {10, 4, 50, 16}},
        {"half resolution", 128, true, 10, 4, 40, 1, 2, {10, 4, 30, 16}},
        {"left of and above the frame", 128, true, -10, -3, 40, 1, 1, {0, 0, 30, 16}},
        {"crop off", 128, false, 10, 4, 40, 1, 1, {0, 0, 128, 16}},
        {"thumbnail", 120, true, 10, 4, 40, 1, 1, {0, 0, 120, 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Frame own(c.width, 16), bg(c.width, 16), out(c.width, 16);
        FillAllSlots(own, fgColour);
        FillAllSlots(bg, Px(255, 100, 100, 100));
        host.SetLayer(kParamInputLayer, &own);
        host.SetLayer(kParamBackground, &bg);
        host.SetDownsample(c.downsampleNum, c.downsampleDen, 1, 1);
        SetShow(kShowColorCorrectedBg);
        SetPopup(kParamBgColorCorrection, 2);   // "Brightness"
        SetSlider(kParamBgCcBrightness, -100);  // everything black
        SetCheckBox(kParamCrop, c.cropOn);
        SetPoint(kParamCropPosition, c.x, c.y);
        SetSlider(kParamCropSize, c.size);
        EXPECT_EQ(RenderInto(out), PF_Err_NONE);
        EXPECT_EQ(CountMismatches(out, [&](int x, int y) {
                      const bool inside = x >= c.black.left && x < c.black.right &&
                                          y >= c.black.top && y < c.black.bottom;
                      return inside ? Px(255, 0, 0, 0) : fgColour;
                  }),
                  0);
    }
}

TEST_F(RenderDriverTest, ViewsOtherThanCompositeAreOpaqueWhateverTheKeyOut) {
    Frame own(kW, kH, 2), bg(kW, kH, 2);
    PaintScene(own);
    FillAllSlots(bg, Px(0, 100, 150, 200));
    host.SetLayer(kParamInputLayer, &own);
    host.SetLayer(kParamBackground, &bg);
    SetPopup(kParamKeyOut, 3);   // "KeyIn minus FG"
    for (int32_t show = kShowSeparFgOnBg; show <= kShowColorCorrectedBg; ++show) {
        SCOPED_TRACE(show);
        SetShow(show);
        Frame out(kW, kH, 2);
        EXPECT_EQ(RenderInto(out), PF_Err_NONE);
        for (int32_t y = 0; y < kH; ++y) {
            for (int32_t x = 0; x < kW; ++x) ASSERT_EQ(At(out, x, y).alpha, 255) << x << "," << y;
            ASSERT_EQ(At(out, kW, y).alpha, 0) << "invisible slots keep their alpha";
        }
    }
    // "Composite" with "None" is opaque too, at both qualities, with and
    // without the crop (the high-quality composite over the whole frame
    // writes the alpha itself).
    SetShow(kShowComposite);
    SetPopup(kParamKeyOut, 1);
    for (int32_t quality : {1, 0}) {
        for (bool crop : {false, true}) {
            SCOPED_TRACE(std::string("quality ") + std::to_string(quality) + (crop ? ", crop" : ""));
            host.SetQuality(quality);
            SetCheckBox(kParamCrop, crop);
            Frame out(kW, kH, 2);
            EXPECT_EQ(RenderInto(out), PF_Err_NONE);
            for (int32_t y = 0; y < kH; ++y) {
                for (int32_t x = 0; x < kW; ++x)
                    ASSERT_EQ(At(out, x, y).alpha, 255) << x << "," << y;
                ASSERT_EQ(At(out, kW, y).alpha, 0) << "invisible slots keep their alpha";
            }
        }
    }
}

}  // namespace
}  // namespace plugintest
