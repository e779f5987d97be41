/*
 * Translates between the parameters a plug-in file registers and their OpenFX form. ReadOfxParams
 * builds the descriptions once, giving each parameter a group by the first matching rule and a
 * script name made from its label. ApplyValue then writes an OpenFX value into a host parameter
 * and ValueOf reads one back. Both choose the field by the type in the description, not by the
 * host parameter's own type. Fixed-point numbers, colour bytes and 1-based choices exist only on
 * the host side. Apart from the constant rule and label tables no state is shared, so the
 * functions can be called in whatever order suits.
 */
#include "ofx/params.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "subhost/registered_params.h"
#include "subhost/substitute_host.h"

namespace quor_ofx {
namespace {

constexpr double kFixedOne = 65536.0;

// The tuning page's grouping rules (page/page.js), in its order: the first
// rule that matches a registered name wins; the rest go to "Other". A rule
// matches a name that equals one of its words, starts with one (kPrefix) or
// holds one (kContains).
enum class Match { kExact, kPrefix, kContains };
struct GroupRule {
    const char* label;
    Match match;
    std::vector<std::string> words;
};
// The order decides where names that fit several rules go. "FG Ligth Color" holds "Ligt" and lands
// in "Lights"; a shadow name starting with "BG " lands in "Shadows", because that rule stands
// before the "BG " one.
const GroupRule kGroupRules[] = {
    {"View and layers", Match::kExact, {"Show", "Key Out", "Background", "Key In"}},
    {"Chroma colour", Match::kPrefix, {"Chroma"}},
    {"Crop", Match::kPrefix, {"Crop"}},
    {"Separation", Match::kPrefix, {"Sep"}},
    {"Transparency", Match::kPrefix, {"Transp"}},
    {"Shadows", Match::kContains, {"Shadow"}},
    {"Lights", Match::kContains, {"Light", "Ligt"}},   // the registered "FG Ligth Color"
    {"Reflections", Match::kPrefix, {"Refl"}},
    {"Background correction", Match::kPrefix, {"BG "}},
    {"Foreground correction", Match::kPrefix, {"FG Color Correction", "FG CC"}},
};
const char* const kOtherGroup = "Other";

bool Matches(const GroupRule& rule, const std::string& name) {
    for (const std::string& word : rule.words) {
        switch (rule.match) {
        case Match::kExact: if (name == word) return true; break;
        // A name shorter than the word is compared as it is, so it comes out unequal rather than
        // being read past its end.
        case Match::kPrefix: if (name.compare(0, word.size(), word) == 0) return true; break;
        case Match::kContains: if (name.find(word) != std::string::npos) return true; break;
        }
    }
    return false;
}

std::string GroupOf(const std::string& name) {
    for (const GroupRule& rule : kGroupRules)
        if (Matches(rule, name)) return rule.label;
    return kOtherGroup;
}

PF_Fixed FixedOf(double value) {
    // Rounds to the nearest 1/65536, so 1.5 becomes 98304. The limits are tested while the number
    // is still a double, because converting an out-of-range double to an integer is undefined:
    // 32768 scales to 2147483648 and is held at INT32_MAX.
    const double scaled = std::floor(value * kFixedOne + 0.5);
    if (!(scaled >= -2147483648.0)) return INT32_MIN;   // also NaN
    if (scaled > 2147483647.0) return INT32_MAX;
    return PF_Fixed(scaled);
}

// The flag is set here but never cleared, so one flag can gather the result of several channels.
// Rounding makes 0.5 into 128 and brings n / 255.0 back to n, so a colour survives ValueOf
// followed by ApplyValue.
uint8_t ByteOf(double unit, bool* clamped) {
    if (!(unit >= 0)) {   // also NaN
        *clamped = true;
        return 0;
    }
    if (unit > 1) {
        *clamped = true;
        return 255;
    }
    return uint8_t(std::floor(unit * 255 + 0.5));
}

template <typename T>
T Clamp(T value, T low, T high, bool* clamped) {
    if (value < low) {
        *clamped = true;
        return low;
    }
    if (value > high) {
        *clamped = true;
        return high;
    }
    return value;
}

}  // namespace

const std::vector<std::string>& GroupLabels() {
    static const std::vector<std::string> labels = [] {
        std::vector<std::string> all;
        for (const GroupRule& rule : kGroupRules) all.push_back(rule.label);
        all.push_back(kOtherGroup);
        return all;
    }();
    return labels;
}

std::string GroupScriptName(const std::string& label) { return "group_" + ScriptName(label); }

std::string ScriptName(const std::string& name) {
    std::string script;
    bool gap = false;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool alnum = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
        if (!alnum) {
            // The underscore is only remembered here and written before the next letter or digit,
            // which is why none appears at the end; the test for an empty script keeps it off the
            // start. "Key Out" gives "key_out". Bytes above 127 count as separators whatever the
            // locale.
            gap = !script.empty();
            continue;
        }
        if (gap) script += '_';
        gap = false;
        script += char(u >= 'A' && u <= 'Z' ? u - 'A' + 'a' : u);
    }
    return script;
}

std::vector<OfxParam> ReadOfxParams(const subhost::SubstituteHost& host) {
    std::vector<OfxParam> registered;
    for (const subhost::RegisteredParam& r : subhost::ReadParams(host)) {
        if (r.definition.param_type == PF_Param_LAYER) continue;
        OfxParam p;
        p.definition = r.definition;
        // Layers are skipped but still occupy a host index, so a parameter's place in the returned
        // list is not its params[] index; use hostIndex for the host.
        p.hostIndex = r.index;
        p.label = r.name;
        p.scriptName = ScriptName(p.label);
        p.group = GroupOf(p.label);
        p.choices = r.choices;
        registered.push_back(p);
    }
    std::vector<OfxParam> grouped;
    for (const std::string& group : GroupLabels())
        for (const OfxParam& p : registered)
            if (p.group == group) grouped.push_back(p);
    return grouped;
}

OfxValue DefaultValue(const OfxParam& p) {
    OfxValue v;
    const PF_ParamDef& d = p.definition;
    switch (d.param_type) {
    case PF_Param_SLIDER: v.i = d.u.sd.dephault; break;
    case PF_Param_FIX_SLIDER: v.d[0] = d.u.fd.dephault / kFixedOne; break;
    case PF_Param_CHECKBOX: v.i = p.label == "Crop" ? 0 : (d.u.bd.dephault ? 1 : 0); break;
    case PF_Param_COLOR:
        v.d[0] = d.u.cd.dephault.red / 255.0;
        v.d[1] = d.u.cd.dephault.green / 255.0;
        v.d[2] = d.u.cd.dephault.blue / 255.0;
        break;
    case PF_Param_POINT:
        v.d[0] = d.u.td.x_dephault / kFixedOne;
        v.d[1] = d.u.td.y_dephault / kFixedOne;
        break;
    case PF_Param_POPUP: {
        // Registered choices count from 1 and OpenFX options from 0: default 3 becomes option 2,
        // and a default of 0 is held at option 0.
        v.i = std::max(0, d.u.pd.dephault - 1);
        const int composite = subhost::ChoiceNumber(p.choices, "Composite");
        if (p.label == "Show" && composite > 0) v.i = composite - 1;
        break;
    }
    }
    return v;
}

bool NumericRange(const OfxParam& p, double* low, double* high, double* displayLow,
                  double* displayHigh) {
    const PF_ParamDef& d = p.definition;
    if (d.param_type == PF_Param_SLIDER) {
        *low = d.u.sd.valid_min;
        *high = d.u.sd.valid_max;
        *displayLow = d.u.sd.slider_min;
        *displayHigh = d.u.sd.slider_max;
        return true;
    }
    if (d.param_type == PF_Param_FIX_SLIDER) {
        *low = d.u.fd.valid_min / kFixedOne;
        *high = d.u.fd.valid_max / kFixedOne;
        *displayLow = d.u.fd.slider_min / kFixedOne;
        *displayHigh = d.u.fd.slider_max / kFixedOne;
        return true;
    }
    // The four outputs stay untouched for types without a range.
    return false;
}

OfxValue ValueOf(const OfxParam& p, const PF_ParamDef& param) {
    OfxValue v;
    switch (p.definition.param_type) {
    case PF_Param_SLIDER: v.i = param.u.sd.value; break;
    case PF_Param_FIX_SLIDER: v.d[0] = param.u.fd.value / kFixedOne; break;
    case PF_Param_CHECKBOX: v.i = param.u.bd.value ? 1 : 0; break;
    case PF_Param_COLOR:
        v.d[0] = param.u.cd.value.red / 255.0;
        v.d[1] = param.u.cd.value.green / 255.0;
        v.d[2] = param.u.cd.value.blue / 255.0;
        break;
    case PF_Param_POINT:
        v.d[0] = param.u.td.x_value / kFixedOne;
        v.d[1] = param.u.td.y_value / kFixedOne;
        break;
    case PF_Param_POPUP: v.i = param.u.pd.value - 1; break;
    }
    return v;
}

bool ApplyValue(const OfxParam& p, const OfxValue& value, PF_ParamDef* param) {
    const PF_ParamDef& d = p.definition;
    bool clamped = false;
    switch (d.param_type) {
    case PF_Param_SLIDER:
        param->u.sd.value = Clamp<int32_t>(value.i, d.u.sd.valid_min, d.u.sd.valid_max, &clamped);
        break;
    case PF_Param_FIX_SLIDER: {
        // NaN is caught before FixedOf, which would turn it into INT32_MIN. It is written as the
        // valid minimum and counts as clamped. The flag is assigned before Clamp runs, since
        // assigning it afterwards would lose what Clamp found.
        const double v = std::isnan(value.d[0]) ? d.u.fd.valid_min / kFixedOne : value.d[0];
        clamped = std::isnan(value.d[0]);
        param->u.fd.value = Clamp<PF_Fixed>(FixedOf(v), d.u.fd.valid_min, d.u.fd.valid_max,
                                            &clamped);
        break;
    }
    case PF_Param_CHECKBOX:
        param->u.bd.value = Clamp(value.i, 0, 1, &clamped);
        break;
    case PF_Param_COLOR:
        param->u.cd.value.red = ByteOf(value.d[0], &clamped);
        param->u.cd.value.green = ByteOf(value.d[1], &clamped);
        param->u.cd.value.blue = ByteOf(value.d[2], &clamped);
        break;
    case PF_Param_POINT:
        for (int axis = 0; axis < 2; ++axis) {
            const double v = value.d[axis];
            // A point is limited only by what fixed point can hold. NaN becomes 0, and a
            // coordinate that reaches either end of the range is reported as clamped.
            const PF_Fixed fixed = FixedOf(std::isnan(v) ? 0.0 : v);
            clamped = clamped || std::isnan(v) || fixed == INT32_MIN || fixed == INT32_MAX;
            (axis == 0 ? param->u.td.x_value : param->u.td.y_value) = fixed;
        }
        break;
    case PF_Param_POPUP:
        // With five choices, options 0 to 4 become 1 to 5, and option 7 is written as 5 and
        // reported. An empty choice list still yields 1.
        param->u.pd.value =
            1 + Clamp(value.i, 0, std::max(0, int(p.choices.size()) - 1), &clamped);
        break;
    }
    return !clamped;
}

}  // namespace quor_ofx
