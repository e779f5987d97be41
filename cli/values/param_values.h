// The effect's parameters as the plug-in registers them, and their values
// in the form users write them: preset files (JSON) and --set "NAME=VALUE".
// Names, types, ranges and choices are read back from the registered
// definitions, never from a list of our own.
#pragma once
#include <string>
#include <vector>

#include "host/ae_host.h"
#include "cli/values/json.h"
#include "subhost/registered_params.h"

namespace quor {

// The parameters as registered, read and found by subhost/ for every
// product that drives the plug-in.
using ParamInfo = subhost::RegisteredParam;
using subhost::FindParam;
using subhost::ReadParams;

// "layer", "slider", "fixed slider", "checkbox", "color", "point", "popup".
const char* TypeName(const ParamInfo& info);

// The numbers a value may take (percent for fixed sliders, 1 … n for
// popups, 0 … 255 per colour channel) and the slider's span, where the type has them.
struct Range {
    bool present = false;
    double low = 0, high = 0;
};
Range ValidRange(const ParamInfo& info);
Range SliderRange(const ParamInfo& info);

// What a value must be, as messages say it.
std::string ValidRangeText(const ParamInfo& info);

// A value in the form presets use (JSON): the default or a current value.
std::string DefaultJson(const ParamInfo& info);
std::string ValueJson(const ParamInfo& info, const PF_ParamDef& param);
// Every current value but the layers as a preset object, in the plug-in's
// order, one member a line; "Chroma Color" only `withChroma`.
std::string PresetJson(const std::vector<ParamInfo>& params, subhost::SubstituteHost& host,
                       bool withChroma);
// A value as the frei0r mixer takes it in a melt argument: sliders as
// (value - low) / (high - low) over the valid range, check boxes 0 or 1,
// colours "#rrggbb", popups the choice's name, a point as fractions of
// `width` and `height` ("" without them, and for layers).
std::string MixerValueText(const ParamInfo& info, const PF_ParamDef& param, int width, int height);
// The value's members exactly as the plug-in receives them.
std::string RawValueText(const ParamInfo& info, const PF_ParamDef& param);

// Percent or pixels -> 16.16, rounded half up.
bool ToFixed(double value, PF_Fixed* fixed);

// Writes `value` into `param`. On refusal `param` is untouched and *error
// names the parameter and what it accepts.
bool SetParamValue(const ParamInfo& info, const JsonValue& value, PF_ParamDef* param,
                   std::string* error);

// The VALUE of --set "NAME=VALUE" read as a preset value: JSON where it is
// JSON (numbers, true/false, [..], "..."), "a,b,c" as a list, else a text.
JsonValue SetTextValue(const std::string& text);

// A preset object (name -> value) or one --set argument, applied to the
// host's current parameter values. The indices of the parameters set are
// added to *named when it is given.
bool ApplyPreset(const std::vector<ParamInfo>& params, const JsonValue& preset,
                 subhost::SubstituteHost* host, std::string* error,
                 std::vector<int>* named = nullptr);
bool ApplySetArgument(const std::vector<ParamInfo>& params, const std::string& argument,
                      subhost::SubstituteHost* host, std::string* error,
                      std::vector<int>* named = nullptr);

}  // namespace quor
