/*
 * Turns parameter values given as JSON or as NAME=VALUE text into fields of the host's parameter
 * records, and turns those records back into text. ApplyPreset and ApplySetArgument both go
 * through SetNamed, which looks the parameter up, edits a copy of its record through SetParamValue
 * and stores the copy only on success. SetParamValue chooses a setter by the type in the
 * parameter's definition, and that setter checks the value against the definition before it
 * writes. The text functions switch on the same type, but each writes a different form: JSON, raw
 * integers or fractions of a range.
 */
#include "cli/values/param_values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "cli/text.h"
#include "subhost/substitute_host.h"

namespace quor {
namespace {

// One in 16.16 fixed point: a raw 98304 stands for 98304 / 65536 = 1.5.
constexpr double kFixedOne = 65536.0;

double FixedToDouble(PF_Fixed value) { return value / kFixedOne; }

std::string Quoted(const ParamInfo& info) { return "\"" + info.name + "\""; }

// JsonNumber drops a zero fraction, so fixed slider limits of 0 and 6553600 read "0 to 100".
std::string RangeText(double low, double high) {
    return JsonNumber(low) + " to " + JsonNumber(high);
}

std::string ChoiceList(const ParamInfo& info) {
    std::string out;
    for (size_t i = 0; i < info.choices.size(); ++i)
        out += (i ? ", " : "") + JsonQuote(info.choices[i]);
    return out;
}

std::string ColorJson(const PF_Pixel& p) {
    return "[" + std::to_string(p.red) + ", " + std::to_string(p.green) + ", " +
           std::to_string(p.blue) + "]";
}

std::string PointJson(PF_Fixed x, PF_Fixed y) {
    return "[" + JsonNumber(FixedToDouble(x)) + ", " + JsonNumber(FixedToDouble(y)) + "]";
}

// Judges the value, not its spelling: 3 and 3.0 both pass, 3.5 does not. The magnitude limit is
// what makes the callers' int(v.number) defined, since converting a double that int cannot hold is
// not. It leaves out -2147483648 as well.
bool IsInteger(const JsonValue& v) {
    return v.IsNumber() && v.number == std::floor(v.number) && std::fabs(v.number) < 2147483648.0;
}

// Takes exactly "#" and six hexadecimal digits of either case. The pixel is written only after all
// six are read, and its alpha is not touched.
bool ParseHexColor(const std::string& text, PF_Pixel* pixel) {
    if (text.size() != 7 || text[0] != '#') return false;
    unsigned rgb[3];
    for (int i = 0; i < 3; ++i) {
        unsigned v = 0;
        for (int k = 0; k < 2; ++k) {
            // Digits of channel i stand at 1 + 2 * i and the place after it. In "#1e90ff" green (i
            // = 1) reads '9' and '0': 9 shifted left by 4 is 144, and adding 0 leaves 144.
            char c = text[1 + 2 * i + k];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f') v |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= unsigned(c - 'A' + 10);
            else return false;
        }
        rgb[i] = v;
    }
    pixel->red = uint8_t(rgb[0]);
    pixel->green = uint8_t(rgb[1]);
    pixel->blue = uint8_t(rgb[2]);
    return true;
}

// Choices are numbered from 1, in the order of info.choices. A whole number is taken as that
// number and a string is looked up as a choice; other values, 2.5 among them, get the message that
// a choice was expected.
bool SetPopup(const ParamInfo& info, const JsonValue& v, PF_ParamDef* param, std::string* error) {
    const int n = int(info.choices.size());
    if (IsInteger(v)) {
        int index = int(v.number);
        if (index < 1 || index > n) {
            *error = Quoted(info) + ": " + Echo(JsonWrite(v)) + " is outside the valid range " +
                     ValidRangeText(info);
            return false;
        }
        param->u.pd.value = index;
        return true;
    }
    if (v.IsString()) {
        // Zero means no choice matched, which works because choice numbers start at 1.
        if (const int number = subhost::ChoiceNumber(info.choices, v.text)) {
            param->u.pd.value = number;
            return true;
        }
        *error = Quoted(info) + ": " + Echo(JsonWrite(v)) + " is not one of its choices; valid: " +
                 ValidRangeText(info);
        return false;
    }
    *error = Quoted(info) + ": expected a choice, " + ValidRangeText(info) + "; got " +
             Echo(JsonWrite(v));
    return false;
}

bool SetCheckbox(const ParamInfo& info, const JsonValue& v, PF_ParamDef* param,
                 std::string* error) {
    if (v.kind == JsonValue::kBool) {
        param->u.bd.value = v.boolean ? 1 : 0;
        return true;
    }
    // The words on and off are accepted besides true and false, mainly of use on the command line,
    // where SetTextValue makes a string of them. The numbers 0 and 1 are refused.
    if (v.IsString() && (EqualsIgnoringCase(v.text, "on") || EqualsIgnoringCase(v.text, "off"))) {
        param->u.bd.value = EqualsIgnoringCase(v.text, "on") ? 1 : 0;
        return true;
    }
    *error = Quoted(info) + ": expected " + ValidRangeText(info) + "; got " + Echo(JsonWrite(v));
    return false;
}

bool SetColor(const ParamInfo& info, const JsonValue& v, PF_ParamDef* param, std::string* error) {
    // Starts from the current colour so that alpha, which neither notation gives, keeps its value.
    // Channels are written into this copy, so [10, 20, 300] changes nothing in the parameter even
    // though red and green were already read.
    PF_Pixel pixel = param->u.cd.value;
    bool ok = false;
    if (v.IsString()) {
        ok = ParseHexColor(v.text, &pixel);
    } else if (v.kind == JsonValue::kArray && v.items.size() == 3) {
        ok = true;
        uint8_t* channels[3] = {&pixel.red, &pixel.green, &pixel.blue};
        for (int i = 0; i < 3; ++i) {
            const JsonValue& c = v.items[i];
            if (!IsInteger(c) || c.number < 0 || c.number > 255) {
                ok = false;
                break;
            }
            *channels[i] = uint8_t(c.number);
        }
    }
    if (!ok) {
        *error = Quoted(info) + ": " + Echo(JsonWrite(v)) + " is not a colour; valid: " +
                 ValidRangeText(info);
        return false;
    }
    param->u.cd.value = pixel;
    return true;
}

// Both coordinates are converted into a local pair before either is stored, so a bad y cannot
// leave a new x behind. The limits are those of 16.16 itself; the frame's size is not considered.
bool SetPoint(const ParamInfo& info, const JsonValue& v, PF_ParamDef* param, std::string* error) {
    PF_Fixed xy[2];
    bool ok = v.kind == JsonValue::kArray && v.items.size() == 2;
    for (int i = 0; ok && i < 2; ++i)
        ok = v.items[i].IsNumber() && ToFixed(v.items[i].number, &xy[i]);
    if (!ok) {
        *error = Quoted(info) + ": " + Echo(JsonWrite(v)) + " is not a point; valid: " +
                 ValidRangeText(info);
        return false;
    }
    param->u.td.x_value = xy[0];
    param->u.td.y_value = xy[1];
    return true;
}

bool SetSlider(const ParamInfo& info, const JsonValue& v, PF_ParamDef* param,
               std::string* error) {
    // Limits come from the definition, not from the record being changed, and they are the valid
    // ones, not the narrower or equal span that SliderRange reports.
    const PF_SliderDef& d = info.definition.u.sd;
    if (!IsInteger(v)) {
        *error = Quoted(info) + ": expected an integer, valid range " + ValidRangeText(info) +
                 "; got " + Echo(JsonWrite(v));
        return false;
    }
    int value = int(v.number);
    if (value < d.valid_min || value > d.valid_max) {
        *error = Quoted(info) + ": " + Echo(JsonWrite(v)) + " is outside the valid range " +
                 ValidRangeText(info);
        return false;
    }
    param->u.sd.value = value;
    return true;
}

bool SetFixedSlider(const ParamInfo& info, const JsonValue& v, PF_ParamDef* param,
                    std::string* error) {
    const PF_FixedSliderDef& d = info.definition.u.fd;
    if (!v.IsNumber()) {
        *error = Quoted(info) + ": expected a number, valid range " + ValidRangeText(info) +
                 "; got " + Echo(JsonWrite(v));
        return false;
    }
    PF_Fixed value;
    // The comparison is made in raw units, after rounding. With a maximum of 1 (raw 65536),
    // 1.000005 rounds to 65536 and is accepted, while 1.00001 rounds to 65537 and is refused.
    // ToFixed must stay first: when it fails, value has not been set.
    if (!ToFixed(v.number, &value) || value < d.valid_min || value > d.valid_max) {
        *error = Quoted(info) + ": " + Echo(JsonWrite(v)) + " is outside the valid range " +
                 ValidRangeText(info);
        return false;
    }
    param->u.fd.value = value;
    return true;
}

// Sets one parameter by name and, if named is not null, appends its index there. Nothing is
// appended for a failed value, and repeated settings of one parameter append its index again.
bool SetNamed(const std::vector<ParamInfo>& params, const std::string& name,
              const JsonValue& value, subhost::SubstituteHost* host, std::string* error,
              std::vector<int>* named) {
    const ParamInfo* info = FindParam(params, name);
    if (!info) {
        *error = "unknown parameter " + Echo("\"" + name + "\"") + " (\"quor params\" lists them)";
        return false;
    }
    // Works on a copy of the host's record, so fields the setter does not touch are carried over
    // and a refused value leaves the host as it was.
    PF_ParamDef param = host->Param(info->index);
    if (!SetParamValue(*info, value, &param, error)) return false;
    host->Param(info->index) = param;
    if (named) named->push_back(info->index);
    return true;
}

}  // namespace

const char* TypeName(const ParamInfo& info) {
    switch (info.definition.param_type) {
    case PF_Param_LAYER: return "layer";
    case PF_Param_SLIDER: return "slider";
    case PF_Param_FIX_SLIDER: return "fixed slider";
    case PF_Param_CHECKBOX: return "checkbox";
    case PF_Param_COLOR: return "color";
    case PF_Param_POINT: return "point";
    case PF_Param_POPUP: return "popup";
    }
    return "unknown";
}

// Limits in the units a user types: fixed sliders are converted from raw values, a popup runs from
// 1 to its number of choices, and a colour's limits hold for each channel. Types without a single
// range return a default Range.
Range ValidRange(const ParamInfo& info) {
    const PF_ParamDef& d = info.definition;
    switch (d.param_type) {
    case PF_Param_SLIDER: return {true, double(d.u.sd.valid_min), double(d.u.sd.valid_max)};
    case PF_Param_FIX_SLIDER:
        return {true, FixedToDouble(d.u.fd.valid_min), FixedToDouble(d.u.fd.valid_max)};
    case PF_Param_POPUP: return {true, 1, double(info.choices.size())};
    case PF_Param_COLOR: return {true, 0, 255};
    }
    return {};
}

// The span the slider control shows, as opposed to the limits a value is checked against. Only the
// two slider types have one.
Range SliderRange(const ParamInfo& info) {
    const PF_ParamDef& d = info.definition;
    if (d.param_type == PF_Param_SLIDER)
        return {true, double(d.u.sd.slider_min), double(d.u.sd.slider_max)};
    if (d.param_type == PF_Param_FIX_SLIDER)
        return {true, FixedToDouble(d.u.fd.slider_min), FixedToDouble(d.u.fd.slider_max)};
    return {};
}

std::string ValidRangeText(const ParamInfo& info) {
    const Range r = ValidRange(info);
    switch (info.definition.param_type) {
    case PF_Param_LAYER: return "an image file, given with its own option";
    case PF_Param_SLIDER:
    case PF_Param_FIX_SLIDER: return RangeText(r.low, r.high);
    case PF_Param_CHECKBOX: return "true or false";
    case PF_Param_COLOR: return "[r, g, b] with each 0 to 255, or \"#rrggbb\"";
    // The upper end is the largest 16.16 value, 2147483647 / 65536, cut to five decimals; ToFixed
    // rounds it back to that same raw value.
    case PF_Param_POINT: return "[x, y] in pixels, each -32768 to 32767.99998";
    case PF_Param_POPUP: return RangeText(r.low, r.high) + " or one of " + ChoiceList(info);
    }
    return "";
}

// A popup's default is given as its number, whereas ValueJson gives the name of the current
// choice.
std::string DefaultJson(const ParamInfo& info) {
    const PF_ParamDef& d = info.definition;
    switch (d.param_type) {
    case PF_Param_SLIDER: return std::to_string(d.u.sd.dephault);
    case PF_Param_FIX_SLIDER: return JsonNumber(FixedToDouble(d.u.fd.dephault));
    case PF_Param_CHECKBOX: return d.u.bd.dephault ? "true" : "false";
    case PF_Param_COLOR: return ColorJson(d.u.cd.dephault);
    case PF_Param_POINT: return PointJson(d.u.td.x_dephault, d.u.td.y_dephault);
    case PF_Param_POPUP: return std::to_string(d.u.pd.dephault);
    }
    return "null";
}

std::string ValueJson(const ParamInfo& info, const PF_ParamDef& param) {
    switch (info.definition.param_type) {
    case PF_Param_SLIDER: return std::to_string(param.u.sd.value);
    case PF_Param_FIX_SLIDER: return JsonNumber(FixedToDouble(param.u.fd.value));
    case PF_Param_CHECKBOX: return param.u.bd.value ? "true" : "false";
    case PF_Param_COLOR: return ColorJson(param.u.cd.value);
    case PF_Param_POINT: return PointJson(param.u.td.x_value, param.u.td.y_value);
    case PF_Param_POPUP: {
        int v = param.u.pd.value;
        // The bounds are checked before indexing because the record may hold a number with no
        // choice; such a number is written as it is.
        if (v >= 1 && v <= int(info.choices.size())) return JsonQuote(info.choices[size_t(v - 1)]);
        return std::to_string(v);
    }
    }
    return "null";
}

// Sliders become their position within the valid range, so 50 in 0 to 200 gives "0.25"; points
// become fractions of the frame, so (480, 540) in 1920 by 1080 gives "0.25/0.5". Nothing is
// clamped, and a point outside the frame gives fractions below 0 or above 1.
std::string MixerValueText(const ParamInfo& info, const PF_ParamDef& param, int width,
                           int height) {
    const PF_ParamDef& d = info.definition;
    // Taking doubles keeps high - low from overflowing when raw limits span most of the 32-bit
    // range. An empty range gives 0 instead of a division by zero.
    auto unit = [](double value, double low, double high) {
        char text[32];
        std::snprintf(text, sizeof text, "%.10g", high > low ? (value - low) / (high - low) : 0.0);
        return std::string(text);
    };
    switch (d.param_type) {
    case PF_Param_SLIDER: return unit(param.u.sd.value, d.u.sd.valid_min, d.u.sd.valid_max);
    // Raw values serve here without conversion, since the factor 65536 cancels out in the
    // quotient.
    case PF_Param_FIX_SLIDER: return unit(param.u.fd.value, d.u.fd.valid_min, d.u.fd.valid_max);
    case PF_Param_CHECKBOX: return param.u.bd.value ? "1" : "0";
    case PF_Param_COLOR: {
        char text[8];
        std::snprintf(text, sizeof text, "#%02x%02x%02x", param.u.cd.value.red,
                      param.u.cd.value.green, param.u.cd.value.blue);
        return text;
    }
    case PF_Param_POPUP: {
        const int32_t choice = param.u.pd.value;
        return choice >= 1 && size_t(choice) <= info.choices.size()
                   ? info.choices[size_t(choice - 1)]
                   : std::to_string(choice);
    }
    case PF_Param_POINT:
        // Without a frame size there is nothing to take a fraction of, so the text is empty.
        if (width <= 0 || height <= 0) return "";
        return unit(param.u.td.x_value / 65536.0, 0, width) + "/" +
               unit(param.u.td.y_value / 65536.0, 0, height);
    default: return "";
    }
}

// Writes the host's current values as an object that ApplyPreset can take. Layers are left out
// because SetParamValue refuses them, and "Chroma Color" is written only on request.
std::string PresetJson(const std::vector<ParamInfo>& params, subhost::SubstituteHost& host,
                       bool withChroma) {
    std::string text = "{";
    for (const ParamInfo& p : params) {
        if (p.definition.param_type == PF_Param_LAYER) continue;
        if (p.name == "Chroma Color" && !withChroma) continue;
        // The text is longer than its opening brace once a member has been written, so the first
        // member gets no comma even when parameters before it were skipped.
        text += std::string(text.size() > 1 ? "," : "") + "\n  " + JsonQuote(p.name) + ": " +
                ValueJson(p, host.Param(p.index));
    }
    return text + "\n}";
}

// The stored integers without any scaling: a fixed slider at 1.5 gives "98304", and a colour lists
// alpha first.
std::string RawValueText(const ParamInfo& info, const PF_ParamDef& param) {
    switch (info.definition.param_type) {
    case PF_Param_SLIDER: return std::to_string(param.u.sd.value);
    case PF_Param_FIX_SLIDER: return std::to_string(param.u.fd.value);
    case PF_Param_CHECKBOX: return std::to_string(param.u.bd.value);
    case PF_Param_COLOR: {
        const PF_Pixel& p = param.u.cd.value;
        return std::to_string(p.alpha) + "," + std::to_string(p.red) + "," +
               std::to_string(p.green) + "," + std::to_string(p.blue);
    }
    case PF_Param_POINT:
        return std::to_string(param.u.td.x_value) + "," + std::to_string(param.u.td.y_value);
    case PF_Param_POPUP: return std::to_string(param.u.pd.value);
    }
    return "-";
}

// Rounds to the nearest 16.16 value and leaves *fixed alone on failure.
bool ToFixed(double value, PF_Fixed* fixed) {
    // NaN would pass both range comparisons below, as each is false for it, and reach the cast.
    if (!std::isfinite(value)) return false;
    // Rounding, not truncation, makes five-decimal text return to its raw value: raw 1 is written
    // as 0.00002, which scales to 1.31 and rounds to 1 again.
    double scaled = std::floor(value * kFixedOne + 0.5);
    // Checked after rounding and before the cast, which is undefined for a value the type cannot
    // hold. 32768 scales to 2147483648 and is refused.
    if (scaled < -2147483648.0 || scaled > 2147483647.0) return false;
    *fixed = PF_Fixed(scaled);
    return true;
}

// On failure *error holds the message and *param is unchanged, as each setter writes only after
// its checks.
bool SetParamValue(const ParamInfo& info, const JsonValue& value, PF_ParamDef* param,
                   std::string* error) {
    switch (info.definition.param_type) {
    case PF_Param_POPUP: return SetPopup(info, value, param, error);
    case PF_Param_CHECKBOX: return SetCheckbox(info, value, param, error);
    case PF_Param_COLOR: return SetColor(info, value, param, error);
    case PF_Param_POINT: return SetPoint(info, value, param, error);
    case PF_Param_SLIDER: return SetSlider(info, value, param, error);
    case PF_Param_FIX_SLIDER: return SetFixedSlider(info, value, param, error);
    case PF_Param_LAYER:
        *error = Quoted(info) + " is a layer: give its file with " +
                 (info.index == 1 ? std::string("--bg") : std::string("--key-in"));
        return false;
    }
    *error = Quoted(info) + ": this type of parameter cannot be set";
    return false;
}

// Never fails: what cannot be read as JSON becomes a string, so names and "#00ff00" need no quotes
// in the argument. Text that is JSON keeps its JSON type, so 12 is a number and true a boolean.
JsonValue SetTextValue(const std::string& text) {
    JsonValue value;
    std::string ignored;
    if (ParseJson(text, &value, &ignored)) return value;
    // Lets colours and points go without brackets: "255,0,0" is not a JSON document, but
    // "[255,0,0]" is.
    if (text.find(',') != std::string::npos && ParseJson("[" + text + "]", &value, &ignored))
        return value;
    value = JsonValue();
    value.kind = JsonValue::kString;
    value.text = text;
    return value;
}

// Applies members in file order and stops at the first error. Members before it have then already
// been stored in the host, so a caller must not take failure to mean that nothing changed.
bool ApplyPreset(const std::vector<ParamInfo>& params, const JsonValue& preset,
                 subhost::SubstituteHost* host, std::string* error, std::vector<int>* named) {
    if (preset.kind != JsonValue::kObject) {
        *error = "expected an object of parameter names and values";
        return false;
    }
    // Holds indexes, not names, so that two names FindParam resolves to the same parameter also
    // count as a repeat.
    std::set<int> seen;
    for (const auto& member : preset.members) {
        const ParamInfo* info = FindParam(params, member.first);
        // An unknown name is let through here, because SetNamed below reports it.
        if (info && !seen.insert(info->index).second) {
            *error = "\"" + info->name + "\" is given twice";
            return false;
        }
        if (!SetNamed(params, member.first, member.second, host, error, named)) return false;
    }
    return true;
}

bool ApplySetArgument(const std::vector<ParamInfo>& params, const std::string& argument,
                      subhost::SubstituteHost* host, std::string* error,
                      std::vector<int>* named) {
    // Splits at the first equals sign, so the value may contain more of them but the name cannot.
    size_t eq = argument.find('=');
    if (eq == std::string::npos) {
        *error = "--set " + Echo("\"" + argument + "\"") + ": expected NAME=VALUE";
        return false;
    }
    return SetNamed(params, Trim(argument.substr(0, eq)),
                    SetTextValue(Trim(argument.substr(eq + 1))), host, error, named);
}

}  // namespace quor
