#include "subhost/auto_settings.h"

#include <cstdio>

#include "subhost/substitute_host.h"

namespace subhost {
namespace {

// The parameters the choice sets, by registered name, and the values it
// starts from for each backing (percent for fixed sliders, 0/1 for check
// boxes, red-green-blue for colours).
struct StartValue {
    const char* name;
    int blue[3];
    int green[3];
};

const StartValue kStartValues[] = {
    {"Separation Level", {-25}, {50}},
    {"Sep. Deviation", {0}, {2}},
    {"Transparency Threshold", {65}, {65}},
    {"Transp. Strength", {80}, {80}},
    {"Transp. Edge (pixel)", {2}, {0}},
    {"Shadow Chroma", {95}, {95}},
    {"Shadow Brightness", {90}, {90}},
    {"Smooth BG Shadow", {1}, {1}},
    {"FG Shadow Color", {82, 82, 93}, {100, 100, 100}},
    {"Light Chroma", {10}, {100}},
    {"Light Brightness", {10}, {10}},
    {"Reflection Chroma", {90}, {90}},
    {"Refl. Brightness", {35}, {10}},
    {"Refl. Strength", {0}, {0}},
};

void SetValue(PF_ParamDef* param, const int* v) {
    switch (param->param_type) {
    case PF_Param_SLIDER: param->u.sd.value = v[0]; break;
    case PF_Param_FIX_SLIDER: param->u.fd.value = PF_Fixed(v[0] * 65536); break;
    case PF_Param_CHECKBOX: param->u.bd.value = v[0] ? 1 : 0; break;
    case PF_Param_COLOR:
        param->u.cd.value.red = uint8_t(v[0]);
        param->u.cd.value.green = uint8_t(v[1]);
        param->u.cd.value.blue = uint8_t(v[2]);
        break;
    default: break;
    }
}

}  // namespace

bool ChooseAutoSettings(SubstituteHost& host, const Frame& frame, AutoChoice* choice,
                        std::string* error) {
    std::string why;
    if (frame.width <= 0 || frame.height <= 0 || !frame.Valid(&why)) {
        *error = why.empty() ? "the first frame is empty" : "the first frame: " + why;
        return false;
    }
    const int chromaIndex = host.FindParam("Chroma Color");
    if (chromaIndex < 0) {
        *error = "the plug-in has no \"Chroma Color\"";
        return false;
    }
    const PF_Pixel chroma = host.Param(chromaIndex).u.cd.value;
    // The plug-in ranks equal components blue before green.
    const bool blue = chroma.blue >= chroma.green && chroma.blue >= chroma.red;
    const bool green = !blue && chroma.green >= chroma.red;
    if (!blue && !green) {
        *error = "the chroma colour is neither blue nor green";
        return false;
    }
    AutoChoice result;
    result.backing = blue ? "blue" : "green";
    for (const StartValue& start : kStartValues) {
        const int index = host.FindParam(start.name);
        if (index < 0) {
            *error = std::string("the plug-in has no \"") + start.name + "\"";
            return false;
        }
        ChosenValue value;
        value.index = index;
        value.name = start.name;
        value.value = host.Param(index);
        SetValue(&value.value, blue ? start.blue : start.green);
        result.values.push_back(value);
    }
    *choice = result;
    return true;
}

void ApplyAutoChoice(const AutoChoice& choice, SubstituteHost& host) {
    for (const ChosenValue& value : choice.values) host.Param(value.index) = value.value;
}

std::string ChosenValueText(const ChosenValue& value) {
    const PF_ParamDef& p = value.value;
    char text[64];
    switch (p.param_type) {
    case PF_Param_SLIDER: return std::to_string(p.u.sd.value);
    case PF_Param_FIX_SLIDER:
        std::snprintf(text, sizeof text, "%.6g", double(p.u.fd.value) / 65536.0);
        return text;
    case PF_Param_CHECKBOX: return p.u.bd.value ? "true" : "false";
    case PF_Param_COLOR:
        std::snprintf(text, sizeof text, "[%d, %d, %d]", p.u.cd.value.red, p.u.cd.value.green,
                      p.u.cd.value.blue);
        return text;
    case PF_Param_POPUP: return std::to_string(p.u.pd.value);
    default: return "?";
    }
}

}  // namespace subhost
