/*
 * Turns a constant table of parameter descriptions into the definitions the host registers during
 * parameter set-up. SetupParams walks the table in order; for each row it clears a definition,
 * copies the name, lets FillDefinition write the union member that belongs to the row's type, and
 * hands the result to the host's add_param. Row order decides where each parameter lands in
 * params[], so the table and the enum in host/param_index.h have to change together. The table is
 * constant, and the only running state is the parameter count in out_data.
 */
#include "host/params.h"

#include <cstring>
#include "host/param_index.h"

namespace {

// Popup values count from 1, so the table's default of 1 selects "None" here, and reordering the
// texts changes what a stored value means.
const char kKeyOutChoices[] = "None|KeyIn plus FG|KeyIn minus FG|FG minus KeyIn";
// The order must follow ShowChoice in host/param_index.h: "Foreground" is 1 and "Composite", the
// eleventh text, is 11.
const char kShowChoices[] =
    "Foreground|Background|Separ. FG on BG|Separ. Black on Gray|Separ. Black on BG|"
    "Separ. FG on Black|Transparency|Shadows|Lights|Color Corrected BG|Composite";
// Shared by the background and foreground correction popups, so an edit here changes both.
const char kCorrectionChoices[] = "None|Brightness|Desaturate|Saturate|Hue|Blend";

// Fills the colour column of rows whose type has no colour; FillDefinition reads that column for
// PF_Param_COLOR alone.
const PF_Pixel kNoColour = {0, 0, 0, 0};
const int16_t kPercent = PF_ValueDisplayFlag_PERCENT;

// Whole number to signed 16.16: 75 becomes 4915200. Multiplying also handles the negative limits,
// where shifting a negative value left was undefined before C++20. Inputs of 32768 or more would
// overflow; the largest fixed value in the table is 150.
PF_Fixed ToFixed(int32_t whole) { return whole * 65536; }

}  // namespace

// clang-format off
const ParamSpec kParamTable[kEffectParamCount] = {
 // index                  name                      type                 def  valid        slider      flags prec disp      colour                text
 {kParamBackground,        "Background",             PF_Param_LAYER,        0,    0,   0,    0,   0,  0x00, 0, 0,        kNoColour,            nullptr},
 {kParamKeyIn,             "Key In",                 PF_Param_LAYER,        0,    0,   0,    0,   0,  0x01, 0, 0,        kNoColour,            nullptr},
 {kParamKeyOut,            "Key Out",                PF_Param_POPUP,        1,    0,   0,    0,   0,  0x10, 0, 0,        kNoColour,            kKeyOutChoices},
 {kParamChromaColor,       "Chroma Color",           PF_Param_COLOR,        0,    0,   0,    0,   0,  0x10, 0, 0,        {255, 86, 112, 200},  nullptr},
 {kParamShow,              "Show",                   PF_Param_POPUP,        1,    0,   0,    0,   0,  0x10, 0, 0,        kNoColour,            kShowChoices},
 {kParamCrop,              "Crop",                   PF_Param_CHECKBOX,     1,    0,   0,    0,   0,  0x30, 0, 0,        kNoColour,            "Crop"},
 {kParamCropPosition,      "Crop Position",          PF_Param_POINT,       40,    0,   0,    0,   0,  0x10, 0, 0,        kNoColour,            nullptr},
 {kParamCropSize,          "Crop Size (pixel)",      PF_Param_SLIDER,     200,   40, 400,   40, 200,  0x20, 0, 0,        kNoColour,            nullptr},
 {kParamSeparationLevel,   "Separation Level",       PF_Param_SLIDER,       0,  -50,  50,  -50,  50,  0x30, 0, 0,        kNoColour,            nullptr},
 {kParamSepDeviation,      "Sep. Deviation",         PF_Param_FIX_SLIDER,   0,    0, 100,    0, 100,  0x20, 2, kPercent, kNoColour,            nullptr},
 {kParamSepRedShift,       "Sep. Red Shift",         PF_Param_SLIDER,       0, -255, 255, -127, 127,  0x20, 0, 0,        kNoColour,            nullptr},
 {kParamSepGreenShift,     "Sep. Green Shift",       PF_Param_SLIDER,       0, -255, 255, -127, 127,  0x20, 0, 0,        kNoColour,            nullptr},
 {kParamSepBlueShift,      "Sep. Blue Shift",        PF_Param_SLIDER,       0, -255, 255, -127, 127,  0x20, 0, 0,        kNoColour,            nullptr},
 {kParamTranspThreshold,   "Transparency Threshold", PF_Param_FIX_SLIDER,  75,    0, 100,    0, 100,  0x30, 0, kPercent, kNoColour,            nullptr},
 {kParamTranspStrength,    "Transp. Strength",       PF_Param_FIX_SLIDER, 100,    0, 150,    0, 100,  0x20, 2, kPercent, kNoColour,            nullptr},
 {kParamTranspEdge,        "Transp. Edge (pixel)",   PF_Param_SLIDER,       0,    0,  10,    0,  10,  0x20, 0, 0,        kNoColour,            nullptr},
 {kParamTranspRedShift,    "Transp. Red Shift",      PF_Param_SLIDER,       0, -255, 255, -127, 127,  0x20, 0, 0,        kNoColour,            nullptr},
 {kParamTranspGreenShift,  "Transp. Green Shift",    PF_Param_SLIDER,       0, -255, 255, -127, 127,  0x20, 0, 0,        kNoColour,            nullptr},
 {kParamTranspBlueShift,   "Transp. Blue Shift",     PF_Param_SLIDER,       0, -255, 255, -127, 127,  0x20, 0, 0,        kNoColour,            nullptr},
 {kParamShadowChroma,      "Shadow Chroma",          PF_Param_FIX_SLIDER,  80,    0, 100,    0, 100,  0x20, 2, kPercent, kNoColour,            nullptr},
 {kParamShadowBrightness,  "Shadow Brightness",      PF_Param_FIX_SLIDER,  80,    0, 100,    0, 100,  0x20, 2, kPercent, kNoColour,            nullptr},
 {kParamSmoothBgShadow,    "Smooth BG Shadow",       PF_Param_CHECKBOX,     0,    0,   0,    0,   0,  0x30, 0, 0,        kNoColour,            "Smooth BG Shadow"},
 {kParamFgShadowColor,     "FG Shadow Color",        PF_Param_COLOR,        0,    0,   0,    0,   0,  0x00, 0, 0,        {255, 82, 82, 93},    nullptr},
 {kParamLightChroma,       "Light Chroma",           PF_Param_FIX_SLIDER, 100,    0, 100,    0, 100,  0x30, 2, kPercent, kNoColour,            nullptr},
 {kParamLightBrightness,   "Light Brightness",       PF_Param_FIX_SLIDER, 100,    0, 100,    0, 100,  0x20, 2, kPercent, kNoColour,            nullptr},
 {kParamFgLightColor,      "FG Ligth Color",         PF_Param_COLOR,        0,    0,   0,    0,   0,  0x00, 0, 0,        {255, 5, 5, 11},      nullptr},
 {kParamReflectionChroma,  "Reflection Chroma",      PF_Param_FIX_SLIDER,  75,    0, 100,    0, 100,  0x30, 2, kPercent, kNoColour,            nullptr},
 {kParamReflBrightness,    "Refl. Brightness",       PF_Param_FIX_SLIDER,  35,    0, 100,    0, 100,  0x20, 2, kPercent, kNoColour,            nullptr},
 {kParamReflStrength,      "Refl. Strength",         PF_Param_FIX_SLIDER, 100,    0, 100,    0, 100,  0x20, 2, kPercent, kNoColour,            nullptr},
 {kParamReflSuppressRed,   "Refl.Suppress Red",      PF_Param_SLIDER,       0, -255, 255, -127, 127,  0x20, 0, 0,        kNoColour,            nullptr},
 {kParamReflSuppressGreen, "Refl.Suppress Green",    PF_Param_SLIDER,       0, -255, 255, -127, 127,  0x20, 0, 0,        kNoColour,            nullptr},
 {kParamReflSuppressBlue,  "Refl.Suppress Blue",     PF_Param_SLIDER,       0, -255, 255, -127, 127,  0x20, 0, 0,        kNoColour,            nullptr},
 {kParamBgColorCorrection, "BG Color Correction",    PF_Param_POPUP,        1,    0,   0,    0,   0,  0x10, 0, 0,        kNoColour,            kCorrectionChoices},
 {kParamBgCcStrength,      "BG CC Strength",         PF_Param_SLIDER,       0,    0, 100,    0, 100,  0x20, 0, 0,        kNoColour,            nullptr},
 {kParamBgCcBrightness,    "BG CC Brightness",       PF_Param_SLIDER,       0, -100, 100, -100, 100,  0x20, 0, 0,        kNoColour,            nullptr},
 {kParamBgCcColor,         "BG CC Color",            PF_Param_COLOR,        0,    0,   0,    0,   0,  0x00, 0, 0,        {255, 0, 0, 0},       nullptr},
 {kParamFgColorCorrection, "FG Color Correction",    PF_Param_POPUP,        1,    0,   0,    0,   0,  0x10, 0, 0,        kNoColour,            kCorrectionChoices},
 {kParamFgCcStrength,      "FG CC Strength",         PF_Param_SLIDER,       0,    0, 100,    0, 100,  0x20, 0, 0,        kNoColour,            nullptr},
 {kParamFgCcBrightness,    "FG CC Brightness",       PF_Param_SLIDER,       0, -100, 100, -100, 100,  0x20, 0, 0,        kNoColour,            nullptr},
 {kParamFgCcColor,         "FG CC Color",            PF_Param_COLOR,        0,    0,   0,    0,   0,  0x00, 0, 0,        {255, 0, 0, 0},       nullptr},
};
// clang-format on

int16_t PopupChoiceCount(const char* choices) {
    // Starts at one because a list has one more choice than it has separators: the three bars in
    // kKeyOutChoices give 4. An empty string therefore counts as one choice, and a null pointer
    // must not be passed.
    int16_t count = 1;
    for (const char* c = choices; *c; ++c) {
        if (*c == '|') ++count;
    }
    return count;
}

// The type's members of a cleared definition; the current value is always
// the default.
static void FillDefinition(const ParamSpec& spec, PF_ParamDef* def) {
    // The type is set along with the union member chosen below, since it tells the host which
    // member to read.
    def->param_type = spec.type;
    def->flags = spec.flags;
    switch (spec.type) {
    case PF_Param_POPUP:
        def->u.pd.value = spec.dephault;
        // The popup default is a 16-bit field while the table holds 32 bits, so a popup row's
        // default has to stay within int16_t.
        def->u.pd.dephault = static_cast<int16_t>(spec.dephault);
        // Counting from the text itself keeps the number right when a choice is added. Every popup
        // row needs a text, because the count dereferences it.
        def->u.pd.num_choices = PopupChoiceCount(spec.text);
        // Only the pointer is stored. It refers to a constant array with static lifetime, so it
        // stays valid after the local definition is gone.
        def->u.pd.namesptr = spec.text;
        break;
    case PF_Param_CHECKBOX:
        def->u.bd.value = spec.dephault;
        def->u.bd.dephault = spec.dephault;
        def->u.bd.nameptr = spec.text;
        break;
    case PF_Param_COLOR:
        // Colour rows take their default from the colour column; their numeric default of 0 is not
        // read.
        def->u.cd.value = spec.colour;
        def->u.cd.dephault = spec.colour;
        break;
    case PF_Param_POINT:
        // One table number serves both coordinates: Crop Position's 40 gives x and y of 2621440
        // each, which is 40 pixels in 16.16.
        def->u.td.x_value = ToFixed(spec.dephault);
        def->u.td.y_value = ToFixed(spec.dephault);
        def->u.td.x_dephault = ToFixed(spec.dephault);
        def->u.td.y_dephault = ToFixed(spec.dephault);
        def->u.td.restrict_bounds = 1;
        break;
    case PF_Param_SLIDER:
        // Plain sliders carry whole integers, with no 16.16 scaling. The valid range may be wider
        // than the slider's: Crop Size accepts 40 to 400 while its slider spans 40 to 200.
        def->u.sd.value = spec.dephault;
        def->u.sd.dephault = spec.dephault;
        def->u.sd.valid_min = spec.validMin;
        def->u.sd.valid_max = spec.validMax;
        def->u.sd.slider_min = spec.sliderMin;
        def->u.sd.slider_max = spec.sliderMax;
        break;
    case PF_Param_FIX_SLIDER:
        // Value, default and all four limits must be scaled alike, or the default would fall
        // outside its range. Transp. Strength, for example, has a default of 6553600 (100) and a
        // valid maximum of 9830400 (150).
        def->u.fd.value = ToFixed(spec.dephault);
        def->u.fd.dephault = ToFixed(spec.dephault);
        def->u.fd.valid_min = ToFixed(spec.validMin);
        def->u.fd.valid_max = ToFixed(spec.validMax);
        def->u.fd.slider_min = ToFixed(spec.sliderMin);
        def->u.fd.slider_max = ToFixed(spec.sliderMax);
        // Precision and display flags are not 16.16 numbers and go through unscaled.
        def->u.fd.precision = spec.precision;
        def->u.fd.display_flags = spec.displayFlags;
        break;
    // The cleared union already describes a layer parameter, so this case depends on the caller
    // having zeroed the definition.
    default:   // a layer: no layer by default, nothing more to fill
        break;
    }
}

// Counting starts from the number the host passes in, so parameters it already holds stay
// included: starting at 1 for the input layer, the 40 rows bring it to 41, the value of
// kParamCount.
PF_Err SetupParams(PF_InData* in_data, PF_OutData* out_data) {
    out_data->num_params = in_data->num_params;
    // Visits all 40 slots of the array. Deleting a row without lowering kEffectParamCount would
    // leave a zeroed last slot, which would register as a nameless layer because PF_Param_LAYER is
    // 0.
    for (const ParamSpec& spec : kParamTable) {
        PF_ParamDef def;
        // Clears what FillDefinition leaves alone, such as the id, the interface fields and the
        // slider texts, and keeps one row's union contents from reaching the next.
        std::memset(&def, 0, sizeof def);
        // The copy has no length limit, but a table name is itself a 32-byte array holding at most
        // 31 characters and the terminator, which fits the definition's name field.
        in_data->utils->ansi.strcpy(in_data->effect_ref, def.name, spec.name);
        FillDefinition(spec, &def);
        // An index of -1 appends to the end of the host's list, so position follows from the order
        // of these calls.
        const PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
        // Stops before the count goes up: if the third row is refused, num_params is the starting
        // number plus 2 and later rows are not offered.
        if (err != PF_Err_NONE) return err;
        ++out_data->num_params;
    }
    return PF_Err_NONE;
}
