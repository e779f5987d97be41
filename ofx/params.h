// The keyer's parameters as OpenFX parameters, made from the definitions the
// plug-in file registers (never from a list of our own): sliders as
// integers, percentage sliders as doubles, check boxes as booleans, colours
// as RGB colours, popups as choices, the crop position as a 2D double in
// pixels; each under a script name of its own, labelled with its registered
// name and placed in the group the tuning page shows it in.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/ae_host.h"

namespace subhost {
class SubstituteHost;
}

namespace quor_ofx {

struct OfxParam {
    std::string scriptName;   // also the OpenFX parameter's name
    std::string label;        // the registered name
    std::string group;        // the group's label
    int hostIndex = -1;       // params[] index
    PF_ParamDef definition{};
    std::vector<std::string> choices;   // popups, choice 1 first
};

// The groups in the order they are shown, as the tuning page orders them.
const std::vector<std::string>& GroupLabels();
// A group's script name: "group_" and the label's script name.
std::string GroupScriptName(const std::string& label);

// The script name of a registered name: lower-case letters and digits, every
// run of other characters one "_", none at either end ("Crop Size (pixel)"
// is "crop_size_pixel").
std::string ScriptName(const std::string& name);

// Every registered parameter but the layers (which are clips), grouped as
// GroupLabels() orders them, in registration order within a group.
std::vector<OfxParam> ReadOfxParams(const subhost::SubstituteHost& host);

// The OpenFX values of one parameter: ints for integers, booleans and
// choices (0-based), doubles for doubles, colours (0 … 1) and points.
struct OfxValue {
    int i = 0;
    double d[3] = {0, 0, 0};
};

// The registered default as an OpenFX value. "Show" defaults to "Composite"
// and "Crop" to off, as quor render has them.
OfxValue DefaultValue(const OfxParam& p);
// The range an OpenFX host is told: valid and slider range, in its units.
bool NumericRange(const OfxParam& p, double* low, double* high, double* displayLow,
                  double* displayHigh);

// The OpenFX value of a host parameter's current value.
OfxValue ValueOf(const OfxParam& p, const PF_ParamDef& param);

// Writes `value` into the host's parameter, clamped to the registered valid
// range; false when it had to be clamped (the value written is the nearest
// valid one).
bool ApplyValue(const OfxParam& p, const OfxValue& value, PF_ParamDef* param);

}  // namespace quor_ofx
