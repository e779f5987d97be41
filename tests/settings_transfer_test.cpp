// The settings record's defaults and the translation of parameter values
// into it on top of the chroma-derived base record.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>
#include "host/param_index.h"
#include "host/params.h"
#include "render/keyer.h"
#include "render/settings_transfer.h"
#include "tests/fake_host_callbacks.h"

namespace {

// params[] as the host hands it over at render: the effect's own layer and
// the 40 parameters at the values they were registered with.
struct ParamValues {
    // Holds the values themselves. The pointers below refer to these elements, so the vector must
    // not grow or be reallocated once the constructor has finished.
    std::vector<PF_ParamDef> defs;
    std::vector<PF_ParamDef*> pointers;

    ParamValues() {
        FakeHostCallbacks host;
        host.in.num_params = 1;
        SetupParams(&host.in, &host.out);
        defs.resize(1);
        std::memset(&defs[0], 0, sizeof defs[0]);
        defs.insert(defs.end(), host.added.begin(), host.added.end());
        // Must come after the last insert, because an insert may move the elements and leave
        // earlier addresses dangling.
        for (PF_ParamDef& d : defs) pointers.push_back(&d);
    }
    // A value written through this operator is what the transfer reads through Array(), since both
    // reach the same element.
    PF_ParamDef& operator[](int index) { return defs[size_t(index)]; }
    PF_ParamDef** Array() { return pointers.data(); }
};

// The 1/1 factors have to be set explicitly after the memset: a zeroed denominator counts as no
// usable scale, a case that the edge width test covers separately.
PF_InData FullResolution() {
    PF_InData in;
    std::memset(&in, 0, sizeof in);
    in.downsample_x = {1, 1};
    in.downsample_y = {1, 1};
    return in;
}

// A blue backing as the chroma set-up leaves it: (20, 40, 200) red, green, blue.
void UseBlueBacking(CKeyer& keyer) { ASSERT_EQ(keyer.SetChromaColour(200, 40, 20, 0), 1); }

// The upper 16 bits hold whole percent and the lower 16 the fraction, so 0x4B0000 is 75 whole,
// giving 0.75. The result is a fraction of one, not a percentage.
TEST(SettingsTransfer, FixedSliderFractions) {
    const struct {
        PF_Fixed value;
        double expected;
    } cases[] = {
        {0x4B0000, 0.75},
        {0x640000, 1.0},
        {0x960000, 1.5},
        {0, 0.0},
        {int32_t(0xFFFF0000), -0.01},   // −1 whole: the sign is kept
        {0x328000, (50.0 + 32768.0 / 65535.0) / 100.0},
        {0x32FFFF, 0.51},               // the fraction counts 65535ths: FFFF is a whole unit
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(FixedToFraction(c.value), c.expected) << std::hex << c.value;
    }
    // Tells the divisors apart: 0x8000 over 65536 would give exactly 50.5 percent, while over
    // 65535 it gives slightly more, so the strict comparison holds only for the latter.
    EXPECT_GT(FixedToFraction(0x328000), 0.505);
    EXPECT_DOUBLE_EQ(PercentToFraction(-30), -0.3);
}

// Clamping leaves a value inside the limits unrounded, as 12.5 shows. The triple is ordered red,
// green, blue and drops the alpha, which is the first member of the pixel.
TEST(SettingsTransfer, ClampAndColour) {
    EXPECT_EQ(ClampTo(-0.5, 0, 255), 0);
    EXPECT_EQ(ClampTo(300, 0, 255), 255);
    EXPECT_EQ(ClampTo(12.5, 0, 255), 12.5);
    double rgb[3];
    ColourToTriple(PF_Pixel{255, 1, 2, 3}, rgb);
    EXPECT_EQ(rgb[0], 1);
    EXPECT_EQ(rgb[1], 2);
    EXPECT_EQ(rgb[2], 3);
}

// Looks at a record on its own, before any chroma or parameter has touched it. The colour triples
// are all black here, so non-zero colours in the later tests must have come from the chroma set-up
// or the transfer.
TEST(SettingsTransfer, RecordDefaults) {
    const CKeyerSettings s;
    const double fractions[][2] = {
        {s.transpStrength, 1.0}, {s.transpThreshold, 0.75}, {s.shadowChroma, 0.8},
        {s.shadowBrightness, 0.8}, {s.lightChroma, 1.0}, {s.lightBrightness, 1.0},
        {s.reflChroma, 0.75}, {s.reflBrightness, 0.35}, {s.reflStrength, 1.0},
        {s.bgCcStrength, 0}, {s.bgCcBrightness, 0}, {s.sepLevel, 0}, {s.sepDeviation, 0},
        {s.fgCcStrength, 0}, {s.fgCcBrightness, 0}, {s.transpEdge, 0},
    };
    for (const auto& f : fractions) EXPECT_EQ(f[0], f[1]);
    EXPECT_EQ(s.bgCcMode, 0);
    EXPECT_EQ(s.fgCcMode, 0);
    const double* triples[] = {s.bgCcColor,    s.sepChroma,    s.transpChroma, s.fgShadowColor,
                               s.fgLightColor, s.reflSuppress, s.chromaRatio,  s.fgCcColor};
    for (const double* t : triples) {
        EXPECT_EQ(t[0], 0);
        EXPECT_EQ(t[1], 0);
        EXPECT_EQ(t[2], 0);
    }
}

// With no shift applied, the transfer must hand the chroma-derived values through unchanged. An
// output width of 720 and factors of 1/1 keep any scaling of the edge width out of the picture.
TEST(SettingsTransfer, DefaultParametersGiveTheBaseValues) {
    CKeyer keyer;
    UseBlueBacking(keyer);
    ParamValues p;
    const PF_InData in = FullResolution();
    EXPECT_EQ(TransferSettings(&keyer, &in, p.Array(), 720), 1);

    const CKeyerSettings& s = keyer.settings;
    // Percent × 0.01: equal up to the last bit.
    EXPECT_DOUBLE_EQ(s.transpThreshold, 0.75);
    EXPECT_DOUBLE_EQ(s.transpStrength, 1.0);
    EXPECT_DOUBLE_EQ(s.shadowChroma, 0.8);
    EXPECT_DOUBLE_EQ(s.shadowBrightness, 0.8);
    EXPECT_DOUBLE_EQ(s.lightChroma, 1.0);
    EXPECT_DOUBLE_EQ(s.lightBrightness, 1.0);
    EXPECT_DOUBLE_EQ(s.reflChroma, 0.75);
    EXPECT_DOUBLE_EQ(s.reflBrightness, 0.35);
    EXPECT_DOUBLE_EQ(s.reflStrength, 1.0);
    EXPECT_EQ(s.sepLevel, 0.0);
    EXPECT_EQ(s.sepDeviation, 0.0);
    EXPECT_EQ(s.transpEdge, 0.0);
    EXPECT_EQ(s.bgCcMode, 0);
    EXPECT_EQ(s.fgCcMode, 0);
    // Red first, although SetChromaColour takes blue first. The divisor 260 is the sum 20 + 40 +
    // 200, so the normalised triples add up to one and blue holds 200 / 260, about 0.77.
    const double base[3] = {20, 40, 200};
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(s.sepChroma[c], base[c]);
        EXPECT_EQ(s.reflSuppress[c], base[c]);
        EXPECT_EQ(s.transpChroma[c], base[c] / 260);
        EXPECT_EQ(s.chromaRatio[c], base[c] / 260);
    }
    const double shadow[3] = {82, 82, 93}, light[3] = {5, 5, 11};
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(s.fgShadowColor[c], shadow[c]);
        EXPECT_EQ(s.fgLightColor[c], light[c]);
    }
}

// Separation and reflection shifts are added on the 0 to 255 scale and clamped there: 200 + 100
// stops at 255, 20 - 255 at 0. Transparency shifts act on the normalised chroma, so they are
// divided by 255 first and the sum is clamped to 0 to 1.
TEST(SettingsTransfer, ShiftsStopAtTheLimits) {
    CKeyer keyer;
    UseBlueBacking(keyer);
    ParamValues p;
    p[kParamSepRedShift].u.sd.value = -255;     // 20 − 255
    p[kParamSepGreenShift].u.sd.value = 10;     // 40 + 10
    p[kParamSepBlueShift].u.sd.value = 100;     // 200 + 100
    p[kParamTranspRedShift].u.sd.value = -255;
    p[kParamTranspGreenShift].u.sd.value = 51;
    p[kParamTranspBlueShift].u.sd.value = 255;
    p[kParamReflSuppressRed].u.sd.value = 250;
    p[kParamReflSuppressGreen].u.sd.value = -40;
    p[kParamReflSuppressBlue].u.sd.value = -255;
    const PF_InData in = FullResolution();
    TransferSettings(&keyer, &in, p.Array(), 720);

    const CKeyerSettings& s = keyer.settings;
    EXPECT_EQ(s.sepChroma[kRed], 0);
    EXPECT_EQ(s.sepChroma[kGreen], 50);
    EXPECT_EQ(s.sepChroma[kBlue], 255);
    EXPECT_EQ(s.transpChroma[kRed], 0);
    // The shift of 51 becomes 51 / 255 = 0.2. The tolerance allows for rounding in that division
    // and sum; the clamped neighbours land exactly on a limit.
    EXPECT_NEAR(s.transpChroma[kGreen], 40.0 / 260 + 0.2, 1e-15);
    EXPECT_EQ(s.transpChroma[kBlue], 1);
    EXPECT_EQ(s.reflSuppress[kRed], 255);
    EXPECT_EQ(s.reflSuppress[kGreen], 0);
    EXPECT_EQ(s.reflSuppress[kBlue], 0);
    // The base record is not changed by the shifts.
    EXPECT_EQ(keyer.baseSettings.sepChroma[kRed], 20);
}

// Popup values count from 1 with "None" first, while engine modes count from 0, so the mode is the
// popup value minus one: 3 becomes 2 and 6 becomes 5. With mode 0 the strength, brightness and
// colour controls are ignored, whatever they hold.
TEST(SettingsTransfer, ColourCorrectionOnlyWithAMode) {
    CKeyer keyer;
    UseBlueBacking(keyer);
    ParamValues p;
    // "None" for the background, "Desaturate" for the foreground.
    p[kParamBgColorCorrection].u.pd.value = 1;
    p[kParamBgCcStrength].u.sd.value = 50;
    p[kParamBgCcBrightness].u.sd.value = -30;
    p[kParamBgCcColor].u.cd.value = PF_Pixel{255, 10, 20, 30};
    p[kParamFgColorCorrection].u.pd.value = 3;
    p[kParamFgCcStrength].u.sd.value = 40;
    p[kParamFgCcBrightness].u.sd.value = -20;
    p[kParamFgCcColor].u.cd.value = PF_Pixel{255, 7, 8, 9};
    const PF_InData in = FullResolution();
    TransferSettings(&keyer, &in, p.Array(), 720);

    const CKeyerSettings& s = keyer.settings;
    EXPECT_EQ(s.bgCcMode, 0);
    EXPECT_EQ(s.bgCcStrength, 0);
    EXPECT_EQ(s.bgCcBrightness, 0);
    EXPECT_EQ(s.bgCcColor[0], 0);   // unchanged base value
    EXPECT_EQ(s.fgCcMode, 2);
    EXPECT_DOUBLE_EQ(s.fgCcStrength, 0.4);
    EXPECT_DOUBLE_EQ(s.fgCcBrightness, -0.2);
    EXPECT_EQ(s.fgCcColor[kRed], 7);
    EXPECT_EQ(s.fgCcColor[kGreen], 8);
    EXPECT_EQ(s.fgCcColor[kBlue], 9);
    EXPECT_EQ(keyer.bgCorrected, keyer.bg);   // no store without a background mode

    // Only the popup changes; the background values set earlier now take effect on the same keyer.
    p[kParamBgColorCorrection].u.pd.value = 6;   // "Blend"
    TransferSettings(&keyer, &in, p.Array(), 720);
    EXPECT_EQ(keyer.settings.bgCcMode, 5);
    EXPECT_DOUBLE_EQ(keyer.settings.bgCcStrength, 0.5);
    EXPECT_DOUBLE_EQ(keyer.settings.bgCcBrightness, -0.3);
    EXPECT_EQ(keyer.settings.bgCcColor[kBlue], 30);
    // Checked first because the equality below would also hold if both pointers were null.
    EXPECT_NE(keyer.bgCorrectedStore, nullptr);
    EXPECT_EQ(keyer.bgCorrected, keyer.bgCorrectedStore);
}

// Above 120 pixels of output width the edge is multiplied by the horizontal downsample factor; up
// to and including 120 by output width over Background width. At 121 with a factor of 1/4, 8
// becomes 2, where the thumbnail rule would give about 1.34. A zero width or denominator leaves
// the edge unscaled instead of dividing by zero.
TEST(SettingsTransfer, EdgeWidthFollowsTheOutputScale) {
    PF_LayerDef background;
    std::memset(&background, 0, sizeof background);
    background.width = 720;
    const struct {
        int32_t outputWidth;
        int32_t num;
        uint32_t den;
        int32_t bgWidth;
        double expected;
    } cases[] = {
        {720, 1, 1, 720, 8.0},                 // full resolution
        {360, 1, 2, 720, 4.0},                 // half resolution
        {121, 1, 4, 720, 2.0},                 // not a thumbnail: the downsample factor
        {100, 1, 1, 720, 8.0 * 100 / 720},     // thumbnail of a 720-pixel Background
        {120, 1, 1, 240, 4.0},                 // 120 pixels is still a thumbnail
        {100, 1, 1, 0, 8.0},                   // no width to scale against
        {720, 1, 0, 720, 8.0},                 // no factor to scale by
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outputWidth);
        CKeyer keyer;
        UseBlueBacking(keyer);
        ParamValues p;
        p[kParamTranspEdge].u.sd.value = 8;
        PF_InData in = FullResolution();
        in.downsample_x = {c.num, c.den};
        background.width = c.bgWidth;
        // The parameter slot has not been given the case's width yet, so the scale has to come
        // from the frame passed in.
        TransferSettings(&keyer, &in, p.Array(), c.outputWidth, &background);
        EXPECT_DOUBLE_EQ(keyer.settings.transpEdge, c.expected);

        // Without the checked-out frame the Background's parameter slot is used.
        p[kParamBackground].u.ld.width = c.bgWidth;
        // Runs on the same keyer, so it also shows that scaling starts from the slider value each
        // time: a half-resolution edge stays at 4 and does not shrink to 2.
        TransferSettings(&keyer, &in, p.Array(), c.outputWidth);
        EXPECT_DOUBLE_EQ(keyer.settings.transpEdge, c.expected);
    }
}

// The switch and its ratio map live in the keyer, not in the settings record. One keyer is used
// for both states, so that switching off has an existing map to remove.
TEST(SettingsTransfer, SmoothShadowSwitchIsEngineState) {
    CKeyer keyer;
    UseBlueBacking(keyer);
    ParamValues p;
    p[kParamSmoothBgShadow].u.bd.value = 1;
    const PF_InData in = FullResolution();
    TransferSettings(&keyer, &in, p.Array(), 720);
    EXPECT_EQ(keyer.smoothShadow, 1);
    EXPECT_NE(keyer.ratioMap, nullptr);
    p[kParamSmoothBgShadow].u.bd.value = 0;
    TransferSettings(&keyer, &in, p.Array(), 720);
    EXPECT_EQ(keyer.smoothShadow, 0);
    EXPECT_EQ(keyer.ratioMap, nullptr);
}

}  // namespace
