/*
 * Turns the host's registered parameters into a list of frei0r parameters and converts values
 * between the two forms. MixerParams walks the registered list, gives each entry a frei0r type and
 * an explanation text, and appends two string parameters that have no registered definition. The
 * conversion functions below it keep no state. The explanation texts spell out the same rounding
 * formulas as those functions, so a change to one needs the same change in the other.
 */
#include "frei0r/param_map.h"

#include "frei0r/frei0r_api.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "subhost/registered_params.h"

namespace quor_frei0r {

// A namespace-scope const is local to its source file by default; the extern declaration in the
// header is what lets other files link to these two names.
const char* const kSequenceDataName = "Sequence Data";
const char* const kPresetName = "Preset";

namespace {

constexpr double kFixedOne = 65536.0;

// Ten significant digits print any 32-bit integer, and the difference of any two, exactly and
// without an exponent.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

std::string Percent(PF_Fixed value) { return Number(value / kFixedOne); }

std::string Explain(const MixerParam& p) {
    const PF_ParamDef& d = p.definition;
    switch (d.param_type) {
    case PF_Param_SLIDER: {
        const PF_SliderDef& s = d.u.sd;
        return "integer " + Number(s.valid_min) + " to " + Number(s.valid_max) +
               ": value = " + Number(s.valid_min) + " + floor(x * " +
               Number(double(s.valid_max) - s.valid_min) + " + 0.5) for x in 0..1; default " +
               Number(s.dephault) + " (x = " +
               Number(UnitFromSlider(s.dephault, s.valid_min, s.valid_max)) + ")";
    }
    case PF_Param_FIX_SLIDER: {
        // The bounds are raw 16.16 integers, so the span in the formula counts steps of 1/65536:
        // for 0 to 100 percent it is 6553600, and x = 0.125 gives 819200 steps, which is 12.5.
        const PF_FixedSliderDef& f = d.u.fd;
        return "percent " + Percent(f.valid_min) + " to " + Percent(f.valid_max) +
               " in steps of 1/65536 (16.16): value = " + Percent(f.valid_min) +
               " + floor(x * " + Number(double(f.valid_max) - f.valid_min) +
               " + 0.5) / 65536 for x in 0..1; default " + Percent(f.dephault) + " (x = " +
               Number(UnitFromSlider(f.dephault, f.valid_min, f.valid_max)) + ")";
    }
    case PF_Param_CHECKBOX:
        return std::string("on when x >= 0.5; default ") + (d.u.bd.dephault ? "on" : "off");
    case PF_Param_COLOR: {
        const PF_Pixel& c = d.u.cd.dephault;
        return "colour; each channel byte = floor(c * 255 + 0.5) for c in 0..1; default " +
               Number(c.red) + ", " + Number(c.green) + ", " + Number(c.blue);
    }
    // The default is literal text here, not read from the definition, so it does not follow a
    // change of the starting position.
    case PF_Param_POINT:
        return "position normalised by the frame size: pixels = floor(x * width * 65536 + 0.5) "
               "/ 65536 (and y by the height), of which the render uses the integer part; "
               "default 40, 40 pixels";
    case PF_Param_POPUP: {
        std::string text = "one of";
        for (size_t i = 0; i < p.choices.size(); ++i)
            text += (i ? ", \"" : " \"") + p.choices[i] + "\"";
        text += " (or its number, 1 = the first)";
        return text;
    }
    }
    return "";
}

int Frei0rType(const PF_ParamDef& d) {
    switch (d.param_type) {
    case PF_Param_CHECKBOX: return F0R_PARAM_BOOL;
    case PF_Param_COLOR: return F0R_PARAM_COLOR;
    case PF_Param_POINT: return F0R_PARAM_POSITION;
    case PF_Param_POPUP: return F0R_PARAM_STRING;
    default: return F0R_PARAM_DOUBLE;
    }
}

}  // namespace

std::vector<MixerParam> MixerParams(const subhost::SubstituteHost& host) {
    std::vector<MixerParam> params;
    for (const subhost::RegisteredParam& r : subhost::ReadParams(host)) {
        // Skipping an entry moves the later ones up, so a place in the result is not a place in
        // the host's list.
        if (r.definition.param_type == PF_Param_LAYER) continue;
        MixerParam p;
        // Fills only the inherited part; it has to come first because Frei0rType and Explain both
        // read the definition.
        static_cast<subhost::RegisteredParam&>(p) = r;
        p.type = Frei0rType(p.definition);
        p.explanation = Explain(p);
        // The mixer keys whole frames, as quor render does.
        if (p.name == "Crop" && p.definition.param_type == PF_Param_CHECKBOX)
            p.explanation = "on when x >= 0.5; default off (the plug-in's own default: on)";
        // Popup defaults count from 1, hence the subtraction; at() throws if the default names no
        // choice.
        if (p.name == "Show" && p.definition.param_type == PF_Param_POPUP)
            p.explanation += "; default \"Composite\" (the plug-in's own: \"" +
                             p.choices.at(size_t(p.definition.u.pd.dephault - 1)) + "\")";
        // Added after the special cases, since the one for "Crop" replaces the whole text.
        p.explanation += "; used only with \"Preset\" none (any other preset sets every value)";
        params.push_back(p);
    }
    MixerParam file;
    file.index = kSequenceDataIndex;
    file.name = kSequenceDataName;
    file.type = F0R_PARAM_STRING;
    file.explanation =
        "path of a sequence-data file (16 bytes, as quor render --sequence-data writes it): "
        "every frame renders from its chroma record, whatever the order of the frames; empty: "
        "the first frame this instance renders refines the chroma colour";
    params.push_back(file);
    MixerParam preset;
    preset.index = kPresetIndex;
    preset.name = kPresetName;
    preset.type = F0R_PARAM_STRING;
    preset.explanation =
        "the values keyed with: auto (the default: chosen automatically, as quor render "
        "chooses them, on the first frame this instance renders, with the backing colour "
        "picked there; a mixer sees only the frames it is given, not the shot's first frame, "
        "so render from the shot's first frame, or give a \"Sequence Data\" file whose shot "
        "file NAME.settings.json then gives the values), blue, green (quor's presets), a "
        "preset file (JSON, as quor preset writes it), or none (the individual parameters "
        "as given); with any preset but none the individual parameters are ignored";
    params.push_back(preset);
    return params;
}

int32_t SliderFromUnit(double unit, int32_t low, int32_t high) {
    if (!(unit >= 0)) unit = 0;   // also NaN
    if (unit > 1) unit = 1;
    // Taken in double because the difference of two int32_t values can overflow. For -50 to 50 the
    // span is 100, so 0.005 gives floor(0.5 + 0.5) = 1 step, which is -49.
    const double span = double(high) - double(low);
    const double steps = std::floor(unit * span + 0.5);
    return int32_t(std::min(double(high), double(low) + steps));
}

double UnitFromSlider(int32_t value, int32_t low, int32_t high) {
    // An empty range would otherwise divide by zero.
    if (high <= low) return 0;
    return (double(value) - double(low)) / (double(high) - double(low));
}

uint8_t ByteFromUnit(double unit) {
    if (!(unit >= 0)) return 0;
    if (unit >= 1) return 255;
    return uint8_t(std::floor(unit * 255 + 0.5));
}

// Positions outside 0 to 1 are kept, not clamped; only the 16.16 range limits them. With a side of
// 320, 0.25 becomes 80 pixels, stored as 5242880. The limits are tested before the cast because
// converting an out-of-range double to an integer is undefined.
PF_Fixed FixedFromPosition(double position, uint32_t side) {
    const double scaled = std::floor(position * double(side) * kFixedOne + 0.5);
    if (!(scaled >= -2147483648.0)) return INT32_MIN;   // also NaN
    if (scaled > 2147483647.0) return INT32_MAX;
    return PF_Fixed(scaled);
}

double PositionFromFixed(PF_Fixed value, uint32_t side) {
    return side ? value / kFixedOne / double(side) : 0;
}

bool ChoiceFromText(const std::string& text, const std::vector<std::string>& choices,
                    int32_t* value) {
    // Zero counts as no match. Names are tried first, so a choice whose name is made of digits
    // wins over the number; on failure *value is left untouched.
    if (const int number = subhost::ChoiceNumber(choices, text)) {
        *value = number;
        return true;
    }
    // The empty test matters because all_of is true for empty text and stoi would throw; three
    // digits at most keep stoi from overflowing.
    if (!text.empty() && text.size() <= 3 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const int number = std::stoi(text);
        if (number >= 1 && number <= int(choices.size())) {
            *value = number;
            return true;
        }
    }
    return false;
}

}  // namespace quor_frei0r
