#include "render/settings_transfer.h"

#include "host/param_index.h"
#include "render/keyer.h"

// 1 / 65535 and 1 / 255 as the constants the arithmetic has always used.
static const double kFixedFraction = 1.5259021896696422e-05;
static const double kPercent = 0.01;
static const double kByteFraction = 0.00392156862745098;

// Outputs up to this width are thumbnails.
static const int32_t kSmallOutputWidth = 120;

double FixedToFraction(PF_Fixed value) {
    const int32_t whole = value >> 16;   // arithmetic shift: the sign is kept
    const uint32_t fraction = static_cast<uint32_t>(value) & 0xFFFFu;
    return (whole + fraction * kFixedFraction) * kPercent;
}

double PercentToFraction(int32_t value) { return value * kPercent; }

void ColourToTriple(const PF_Pixel& colour, double rgb[3]) {
    rgb[kRed] = colour.red;
    rgb[kGreen] = colour.green;
    rgb[kBlue] = colour.blue;
}

double ClampTo(double x, double lo, double hi) {
    if (x > hi) return hi;
    if (x < lo) return lo;
    return x;
}

namespace {

struct ParamReader {
    PF_ParamDef** params;
    // The popup's choice counted from 0. A host sends 1 to N; anything else
    // wraps as the processor's subtraction does, without overflowing.
    int32_t Choice(int index) const {
        return static_cast<int32_t>(static_cast<uint32_t>(params[index]->u.pd.value) - 1u);
    }
    int32_t Slider(int index) const { return params[index]->u.sd.value; }
    double Fixed(int index) const { return FixedToFraction(params[index]->u.fd.value); }
    double Percent(int index) const { return PercentToFraction(params[index]->u.sd.value); }
    void Colour(int index, double rgb[3]) const { ColourToTriple(params[index]->u.cd.value, rgb); }
    int32_t CheckBox(int index) const { return params[index]->u.bd.value; }
};

// base + the red, green and blue sliders starting at firstSlider, each
// scaled and clamped.
void ShiftTriple(const ParamReader& p, int firstSlider, const double base[3], double scale,
                 double hi, double out[3]) {
    for (int c = 0; c < 3; ++c) {
        out[c] = ClampTo(base[c] + p.Slider(firstSlider + c) * scale, 0.0, hi);
    }
}

// The edge width follows the output's scale: a thumbnail is scaled by its
// width against the Background's, a downsampled render by its factor.
double ScaledEdgeWidth(const PF_InData* in_data, PF_ParamDef* params[], int32_t outputWidth,
                       const PF_LayerDef& background) {
    const double slider = params[kParamTranspEdge]->u.sd.value;
    if (outputWidth <= kSmallOutputWidth) {
        const int32_t bgWidth = background.width;
        // Without a width to scale against the slider is taken as it is.
        if (bgWidth == 0) return slider;
        return slider * outputWidth / static_cast<double>(bgWidth);
    }
    const PF_RationalScale& scale = in_data->downsample_x;
    if (scale.den == 0) return slider;
    return slider * scale.num / static_cast<double>(scale.den);
}

// Strength, brightness and colour of a colour correction; with no mode the
// strength and brightness are 0 and the colour keeps its base value.
void FillCorrection(const ParamReader& p, int32_t mode, int strengthIndex, int brightnessIndex,
                    int colourIndex, double* strength, double* brightness, double colour[3]) {
    if (mode != 0) {
        *strength = p.Percent(strengthIndex);
        *brightness = p.Percent(brightnessIndex);
        p.Colour(colourIndex, colour);
    } else {
        *strength = 0.0;
        *brightness = 0.0;
    }
}

}  // namespace

int TransferSettings(CKeyer* engine, const PF_InData* in_data, PF_ParamDef* params[],
                     int32_t outputWidth, const PF_LayerDef* background) {
    const ParamReader p{params};
    if (!background) background = &params[kParamBackground]->u.ld;
    const CKeyerSettings& base = engine->baseSettings;
    CKeyerSettings s = engine->settings;

    s.bgCcMode = p.Choice(kParamBgColorCorrection);
    s.fgCcMode = p.Choice(kParamFgColorCorrection);
    ShiftTriple(p, kParamSepRedShift, base.sepChroma, 1.0, 255.0, s.sepChroma);
    s.sepLevel = p.Slider(kParamSeparationLevel);
    s.sepDeviation = p.Fixed(kParamSepDeviation);
    s.transpThreshold = p.Fixed(kParamTranspThreshold);
    s.transpStrength = p.Fixed(kParamTranspStrength);
    s.transpEdge = ScaledEdgeWidth(in_data, params, outputWidth, *background);
    ShiftTriple(p, kParamTranspRedShift, base.transpChroma, kByteFraction, 1.0, s.transpChroma);
    s.shadowChroma = p.Fixed(kParamShadowChroma);
    s.shadowBrightness = p.Fixed(kParamShadowBrightness);
    p.Colour(kParamFgShadowColor, s.fgShadowColor);
    s.lightChroma = p.Fixed(kParamLightChroma);
    s.lightBrightness = p.Fixed(kParamLightBrightness);
    p.Colour(kParamFgLightColor, s.fgLightColor);
    s.reflChroma = p.Fixed(kParamReflectionChroma);
    s.reflBrightness = p.Fixed(kParamReflBrightness);
    s.reflStrength = p.Fixed(kParamReflStrength);
    ShiftTriple(p, kParamReflSuppressRed, base.reflSuppress, 1.0, 255.0, s.reflSuppress);
    FillCorrection(p, s.bgCcMode, kParamBgCcStrength, kParamBgCcBrightness, kParamBgCcColor,
                   &s.bgCcStrength, &s.bgCcBrightness, s.bgCcColor);
    FillCorrection(p, s.fgCcMode, kParamFgCcStrength, kParamFgCcBrightness, kParamFgCcColor,
                   &s.fgCcStrength, &s.fgCcBrightness, s.fgCcColor);

    engine->SetSmoothShadow(p.CheckBox(kParamSmoothBgShadow));
    return engine->ApplySettings(s);
}
