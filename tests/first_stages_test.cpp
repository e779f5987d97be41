// The one-pass background correction, separation, transparency and Key In
// against the four stages run one after another: the same matte, the same
// output alpha, the same corrected background, the same flags, for every
// correction mode, both separation tests, with and without a Key In in each
// Key Out mode, crops, and the cases where the pass must leave the work to
// the stages (an empty region, a black separation chroma).
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>
#include "render/keyer.h"
#include "tests/stage_fixture.h"

namespace {

// Pixels that reach every branch of the three stages: the chroma itself,
// black, white, greys, components at 0 and 255, colours near the backing,
// and a spread of others.
Rgb Pixel(int32_t x, int32_t y) {
    static const Rgb kTricky[] = {{60, 90, 210},  {0, 0, 0},     {255, 255, 255}, {128, 128, 128},
                                  {0, 0, 255},    {255, 0, 0},   {0, 255, 0},     {61, 91, 209},
                                  {58, 88, 206},  {30, 45, 105}, {90, 135, 255},  {1, 1, 1},
                                  {254, 254, 254}, {0, 90, 210}, {60, 0, 210},    {60, 90, 0},
                                  {120, 180, 200}, {200, 150, 100}, {70, 100, 180}, {255, 90, 210}};
    const int32_t n = int32_t(sizeof kTricky / sizeof kTricky[0]);
    const int32_t i = x + 7 * y;
    if (i % 3 != 2) return kTricky[i % n];
    const uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
    return Rgb{uint8_t(h >> 3), uint8_t(h >> 11), uint8_t(h >> 19)};
}

struct Case {
    const char* name;
    int32_t bgMode;
    double bgStrength, bgBrightness;
    double sepLevel;      // 50: no dominance test
    double sepDeviation;
    double transpThreshold, transpStrength;
    bool crop;
    RECT cropRect;
    bool blackChroma;
};

// Whether a Key In is attached, and the Key Out mode.
struct KeyInSetup {
    bool keyIn;
    int32_t mode;
};

const KeyInSetup kKeyIns[] = {{false, 3}, {true, 3}, {true, 0}, {true, 1}, {true, 2}, {false, 0}};

struct Engine {
    StageImages im;
    CKeyer keyer;
    explicit Engine(const Case& s, KeyInSetup k = {false, 3}) : im(23, 9) {
        // Key In alphas that take every branch: none, full, below and above the matte.
        static const uint8_t kHoldOut[] = {0, 255, 1, 90, 200, 254, 128, 0, 255};
        for (int32_t y = 0; y < im.h; ++y)
            for (int32_t x = 0; x < im.w; ++x) {
                StageImages::Put(im.fg, x, y, Pixel(x, y));
                StageImages::Put(im.bg, x, y, Pixel(im.w - 1 - x, y + 3));
                StageImages::At(im.keyIn, x, y) = kHoldOut[(x + 2 * y) % 9];
            }
        StageImages::FillByte(im.matte, 77);   // what a stage leaves alone stays 77
        std::fill(im.outFrame.begin(), im.outFrame.end(), uint8_t(66));
        keyer.hasKeyIn = k.keyIn;
        keyer.SetKeyOutMode(k.mode);
        EXPECT_TRUE(im.AttachTo(keyer));
        EXPECT_EQ(keyer.SetChromaColour(210, 90, 60, 0), 1);
        CKeyerSettings settings = keyer.settings;
        settings.bgCcMode = s.bgMode;
        settings.bgCcStrength = s.bgStrength;
        settings.bgCcBrightness = s.bgBrightness;
        settings.bgCcColor[0] = 250;
        settings.bgCcColor[1] = 20;
        settings.bgCcColor[2] = 120;
        settings.sepLevel = s.sepLevel;
        settings.sepDeviation = s.sepDeviation;
        settings.transpThreshold = s.transpThreshold;
        settings.transpStrength = s.transpStrength;
        if (s.blackChroma) settings.sepChroma[0] = settings.sepChroma[1] = settings.sepChroma[2] = 0;
        EXPECT_EQ(keyer.ApplySettings(settings), 1);
        if (keyer.bgCorrectedStore) StageImages::FillRgb(*keyer.bgCorrectedStore, Rgb{9, 8, 7});
        keyer.cropActive = s.crop;
        keyer.cropRect = s.cropRect;
        keyer.InvalidateAll();
    }
    std::vector<uint8_t> Corrected() const {
        std::vector<uint8_t> bytes;
        for (int32_t y = 0; y < im.h; ++y)
            for (int32_t x = 0; x < im.w; ++x) {
                const Rgb c = StageImages::Get(*keyer.bgCorrected, x, y);
                bytes.insert(bytes.end(), {c.r, c.g, c.b});
            }
        return bytes;
    }
    int32_t Flags() const {
        return keyer.bgCorrectionDirty << 4 | keyer.matteDirty << 3 | keyer.plateDirty << 2 |
               keyer.compositeDirty << 1 | keyer.keyOutDirty;
    }
};

const Case kSetups[] = {
    {"desaturate", 2, 0.3, 0.0, 10, 0.2, 0.3, 1.0, false, {}, false},
    {"brightness", 1, 0.5, -0.2, 10, 0.2, 0.3, 1.0, false, {}, false},
    {"saturate bright", 3, 0.7, 0.4, -20, 0.5, 0.1, 1.5, false, {}, false},
    {"hue", 4, 1.0, 0.0, 0, 0.05, 0.6, 0.8, false, {}, false},
    {"blend", 5, 0.4, 0.1, 49, 0.3, 0.0, 1.0, false, {}, false},
    {"no dominance test", 2, 0.3, 0.0, 50, 0.2, 0.3, 1.0, false, {}, false},
    {"correction off", 0, 0.0, 0.0, 10, 0.2, 0.3, 1.0, false, {}, false},
    {"correction not effective", 2, 0.0, 0.0, 10, 0.2, 0.3, 1.0, false, {}, false},
    {"crop inside", 3, 0.5, 0.0, 10, 0.2, 0.3, 1.0, true, {3, 2, 17, 8}, false},
    {"crop past the frame", 5, 0.5, 0.0, 10, 0.2, 0.3, 1.0, true, {-4, 5, 40, 30}, false},
    {"one-column crop", 2, 0.3, 0.0, 10, 0.2, 0.3, 1.0, true, {4, 1, 5, 8}, false},
    {"crop outside the frame", 2, 0.3, 0.0, 10, 0.2, 0.3, 1.0, true, {40, 20, 50, 30}, false},
    {"black separation chroma", 2, 0.3, 0.0, 10, 0.2, 0.3, 1.0, false, {}, true},
};

TEST(FirstStages, OnePassGivesTheBytesAndFlagsOfTheFourStages) {
    for (const Case& s : kSetups) {
        for (const KeyInSetup& k : kKeyIns) {
            for (bool correct : {true, false}) {
                SCOPED_TRACE(std::string(s.name) + (correct ? ", with correction" : ", matte only") +
                             (k.keyIn ? ", Key In" : "") + ", mode " + std::to_string(k.mode));
                Engine staged(s, k), fused(s, k);
                if (correct) staged.keyer.CorrectBackground(nullptr);
                staged.keyer.SeparateMatte();
                staged.keyer.ApplyTransparency();
                staged.keyer.CombineKeyIn();
                if (!fused.keyer.FuseFirstStages(correct)) {
                    // Only where the stages behave otherwise than the pass.
                    EXPECT_TRUE(s.blackChroma || fused.keyer.Region().Empty());
                    continue;
                }
                EXPECT_FALSE(s.blackChroma || fused.keyer.Region().Empty());
                EXPECT_EQ(fused.im.Bytes(fused.im.matte), staged.im.Bytes(staged.im.matte));
                EXPECT_EQ(fused.im.outFrame, staged.im.outFrame);
                EXPECT_EQ(fused.Corrected(), staged.Corrected());
                EXPECT_EQ(fused.Flags(), staged.Flags());
                EXPECT_EQ(fused.keyer.bgCorrected->IsBlank(), staged.keyer.bgCorrected->IsBlank());
            }
        }
    }
}

// The engine operations that use the pass give what the stages in order
// give, also where the pass steps aside.
TEST(FirstStages, MattePipelineAndCompositeAsStageByStage) {
    for (const Case& s : kSetups) {
        for (const KeyInSetup& k : {kKeyIns[0], kKeyIns[2]}) {
            SCOPED_TRACE(std::string(s.name) + (k.keyIn ? ", Key In" : ""));
            Engine staged(s, k), fused(s, k);
            staged.keyer.CorrectBackground(nullptr);
            staged.keyer.SeparateMatte();
            staged.keyer.ApplyTransparency();
            staged.keyer.CombineKeyIn();
            staged.keyer.FinishMatte();
            fused.keyer.CorrectBackgroundAndBuildMatte();
            EXPECT_EQ(fused.im.Bytes(fused.im.matte), staged.im.Bytes(staged.im.matte));
            EXPECT_EQ(fused.im.outFrame, staged.im.outFrame);
            EXPECT_EQ(fused.Corrected(), staged.Corrected());
            EXPECT_EQ(fused.Flags(), staged.Flags());
        }
    }
}

}  // namespace

namespace {

// A matte left as the allocator gave it (here: bytes of 77) keys to the
// bytes of a zeroed one, whether the pass writes every byte of it (a
// whole-frame region) or the engine has to zero it first (crops, an empty
// region, the stages one by one).
TEST(FirstStages, AnUnzeroedMatteKeysAsAZeroedOne) {
    for (const Case& s : kSetups) {
        SCOPED_TRACE(s.name);
        Engine zeroed(s, kKeyIns[2]), unzeroed(s, kKeyIns[2]);
        StageImages::FillByte(zeroed.im.matte, 0);
        unzeroed.keyer.matteUnzeroed = 1;
        zeroed.keyer.CorrectBackgroundAndBuildMatte();
        unzeroed.keyer.CorrectBackgroundAndBuildMatte();
        EXPECT_EQ(unzeroed.keyer.matteUnzeroed, 0);
        EXPECT_EQ(unzeroed.im.Bytes(unzeroed.im.matte), zeroed.im.Bytes(zeroed.im.matte));
        EXPECT_EQ(unzeroed.im.outFrame, zeroed.im.outFrame);
    }
}

}  // namespace
