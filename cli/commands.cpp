// quor params and quor about: what the plug-in itself registers and answers.
#include "cli/commands.h"

#include <cstdio>
#include <string>
#include <vector>

#include <OpenImageIO/oiioversion.h>

#include "cli/render/library_quiet.h"
#include "cli/options.h"
#include "cli/farm/farm.h"
#include "cli/values/param_values.h"
#include "cli/plugin_path.h"
#include "cli/values/presets.h"
#include "cli/render/sequence.h"
#include "cli/values/starting_values.h"
#include "subhost/substitute_host.h"
#include "cli/values/value_sources.h"

namespace quor {
namespace {

// The bounds are written without a look at r.present, so a caller must test it first, as
// ParamsJson does.
std::string RangeJson(const Range& r) {
    return "[" + JsonNumber(r.low) + ", " + JsonNumber(r.high) + "]";
}

// An absent range gives an empty cell rather than made-up bounds; PrintRow still pads it, so the
// columns after it stay in place.
std::string RangeCell(const Range& r) {
    return r.present ? JsonNumber(r.low) + " to " + JsonNumber(r.high) : "";
}

// quor render's own starting value of a parameter, as JSON; empty where
// it keeps the plug-in's default.
std::string QuorDefaultJson(const ParamInfo& p) {
    // The match is on the registered name. The value is kept as text and goes through SetTextValue
    // and JsonWrite, so that it comes out in JSON's notation like the default next to it.
    for (const QuorDefault& d : QuorDefaults())
        if (p.name == d.name) return JsonWrite(SetTextValue(d.value));
    return "";
}

}  // namespace

// Each parameter becomes one object on its own line. Keys that do not apply are left out instead
// of written as null, so a reader has to test for quor_default, the ranges, precision, percent and
// choices. An empty list gives "[", a line break and "]".
std::string ParamsJson(const std::vector<ParamInfo>& params) {
    std::string text = "[\n";
    for (size_t i = 0; i < params.size(); ++i) {
        const ParamInfo& p = params[i];
        std::string line = "  {\"index\": " + std::to_string(p.index) +
                           ", \"name\": " + JsonQuote(p.name) +
                           ", \"type\": " + JsonQuote(TypeName(p)) +
                           ", \"default\": " + DefaultJson(p);
        if (!QuorDefaultJson(p).empty()) line += ", \"quor_default\": " + QuorDefaultJson(p);
        Range valid = ValidRange(p), slider = SliderRange(p);
        if (valid.present) line += ", \"valid_range\": " + RangeJson(valid);
        if (slider.present) line += ", \"slider_range\": " + RangeJson(slider);
        // u is a union: its fd member holds meaningful data only for a fixed slider, so precision
        // and the display flags must not be read for another type.
        if (p.definition.param_type == PF_Param_FIX_SLIDER) {
            line += ", \"precision\": " + std::to_string(p.definition.u.fd.precision);
            line += std::string(", \"percent\": ") +
                    ((p.definition.u.fd.display_flags & PF_ValueDisplayFlag_PERCENT) ? "true"
                                                                                      : "false");
        }
        if (!p.choices.empty()) {
            line += ", \"choices\": [";
            for (size_t c = 0; c < p.choices.size(); ++c)
                line += (c ? ", " : "") + JsonQuote(p.choices[c]);
            line += "]";
        }
        // JSON allows no comma after the last element. With three parameters, i = 2 gives 3 < 3,
        // which is false, and the comma is left out.
        text += line + "}" + (i + 1 < params.size() ? "," : "") + "\n";
    }
    return text + "]\n";
}

namespace {

// One row of the table, without trailing blanks.
void PrintRow(const char* index, const std::string& name, const std::string& type,
              const std::string& dflt, const std::string& valid, const std::string& slider) {
    // snprintf bounds the row: text beyond 255 bytes is cut off, not written past the buffer. The
    // widths in the format are minimums, so a long name pushes its row to the right instead of
    // losing its end.
    char line[256];
    std::snprintf(line, sizeof line, "%3s  %-24s %-15s %-16s %-14s %s", index, name.c_str(),
                  type.c_str(), dflt.c_str(), valid.c_str(), slider.c_str());
    std::string text = line;
    // For a row of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
    // text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    std::printf("%s\n", text.c_str());
}

void PrintTable(const std::vector<ParamInfo>& params) {
    PrintRow("#", "name", "type", "default", "valid range", "slider range");
    for (const ParamInfo& p : params) {
        std::string type = TypeName(p);
        // The percent sign shown here follows the same type and flag test as "percent" in
        // ParamsJson; change the two together.
        if (p.definition.param_type == PF_Param_FIX_SLIDER &&
            (p.definition.u.fd.display_flags & PF_ValueDisplayFlag_PERCENT))
            type += " %";
        std::string valid = RangeCell(ValidRange(p));
        if (p.definition.param_type == PF_Param_COLOR) valid += " each";
        // A layer has no range, so the cell names the option that supplies it: the layer at index
        // 1 comes from --bg, a layer at another index from --key-in.
        if (p.definition.param_type == PF_Param_LAYER)
            valid = p.index == 1 ? "(--bg)" : "(--key-in)";
        PrintRow(std::to_string(p.index).c_str(), p.name, type,
                 p.definition.param_type == PF_Param_LAYER ? "none" : DefaultJson(p), valid,
                 RangeCell(SliderRange(p)));
        // Choices are numbered from 1, not from the vector's 0: the first of three is printed as
        // "1 = ". The two empty strings fill the index and name columns, so the choices line up
        // under the type.
        for (size_t c = 0; c < p.choices.size(); ++c)
            std::printf("%3s  %-24s %zu = %s\n", "", "", c + 1, p.choices[c].c_str());
    }
    std::printf("\nquor render starts from these defaults except:\n");
    for (const QuorDefault& d : QuorDefaults()) {
        // A default whose name the loaded plug-in does not register is passed over silently.
        const ParamInfo* p = FindParam(params, d.name);
        if (p)
            std::printf("  \"%s\" = %s (the plug-in's default: %s)\n", d.name,
                        QuorDefaultJson(*p).c_str(), JsonWrite(SetTextValue(d.pluginValue)).c_str());
    }
}

}  // namespace

namespace {
// One switch for the whole process, read at each failure: what fails before SetJsonFailures(true)
// is still printed as plain text.
bool g_jsonFailures = false;

// Fail, FailFrame and Report all end here, so the two output forms are decided in one place. A
// null frame means that no single frame failed. The number appears only in the JSON form: frame 7,
// message "x" and status 1 give {"frame":7,"error":"x","status":1}. The status comes back
// unchanged, which lets a command write return Fail(...).
int Failed(const int* frame, const std::string& message, int status) {
    if (!g_jsonFailures) {
        WriteError("quor: error: " + message + "\n");
        return status;
    }
    WriteError("{" + (frame ? "\"frame\":" + std::to_string(*frame) + "," : std::string()) +
               "\"error\":" + JsonQuote(message) + ",\"status\":" + std::to_string(status) +
               "}\n");
    return status;
}

}  // namespace

void SetJsonFailures(bool json) { g_jsonFailures = json; }

int Fail(const std::string& message, int status) { return Failed(nullptr, message, status); }

int FailFrame(int frame, const std::string& message, int status) {
    return Failed(&frame, message, status);
}

// A success prints nothing. The frame goes on only when ofFrame is set, because 0 in the frame
// field is also its default and cannot mean "none".
int Report(const Status& status) {
    if (status.Ok()) return status.code;
    return Failed(status.ofFrame ? &status.frame : nullptr, status.message, status.code);
}

// Loading, GlobalSetup and ParamsSetup must succeed in this order before ReadParams has registered
// parameters to read. No sequence is started, since nothing is rendered.
int RunParams(const Options& o) {
    subhost::SubstituteHost host;
    std::string error;
    if (!LoadPlugin(o.plugin, &host, &error)) return Fail(error, kExitFailed);
    if (host.GlobalSetup() != PF_Err_NONE || host.ParamsSetup() != PF_Err_NONE)
        return Fail("the plug-in's parameter set-up failed", kExitFailed);
    const std::vector<ParamInfo> params = ReadParams(host);
    // --json has no effect on this branch: the choices are printed bare, one a line. A wrong name
    // and a parameter without choices both count as mistakes on the command line.
    if (!o.choicesOf.empty()) {
        const ParamInfo* p = FindParam(params, o.choicesOf);
        if (!p) return Fail("unknown parameter \"" + o.choicesOf + "\"", kExitUsage);
        if (p->choices.empty()) return Fail("\"" + p->name + "\" has no choices", kExitUsage);
        for (const std::string& choice : p->choices) std::printf("%s\n", choice.c_str());
        return kExitOk;
    }
    if (o.json) std::printf("%s", ParamsJson(params).c_str());
    else PrintTable(params);
    return kExitOk;
}

// About is asked straight after loading, without the set-up calls that RunParams makes.
int RunAbout(const Options& o) {
    subhost::SubstituteHost host;
    std::string error, text;
    if (!LoadPlugin(o.plugin, &host, &error)) return Fail(error, kExitFailed);
    if (host.About(&text) != PF_Err_NONE) return Fail("the plug-in's About failed", kExitFailed);
    // The host's line break is '\r'.
    for (char& c : text)
        if (c == '\r') c = '\n';
    // The output ends in a line break either way: one is added only if the text lacks it, and an
    // empty text prints as a single empty line.
    std::printf("%s%s", text.c_str(), !text.empty() && text.back() == '\n' ? "" : "\n");
    return kExitOk;
}

// The order matters: the sequence is started before the parameters are read, the values given by
// the user are applied next, and only then are the remaining starting values chosen from the shot.
// Both output forms read the final values back from the host.
int RunPreset(const Options& o) {
    subhost::SubstituteHost host;
    std::string error;
    if (!LoadPlugin(o.plugin, &host, &error)) return Fail(error, kExitFailed);
    if (!host.StartSequence(&error))
        return Fail("the plug-in's set-up failed: " + error, kExitFailed);
    const std::vector<ParamInfo> params = ReadParams(host);
    ValueSources sources;
    sources.presetFiles = o.presets;
    bool chromaNamed = false;
    if (!ApplyValues(o, sources, params, &host, &chromaNamed, &error))
        return Fail(error, kExitUsage);
    // With --fg, the values quor render would use on that shot: the colour
    // picked on its first frame and the values chosen there (reported on
    // stderr, as render reports them).
    if (!o.fg.empty()) {
        SequencePlan plan;
        // PlanSequence sets this when the failure is the user's mistake, which turns the exit
        // status from kExitFailed into kExitUsage.
        bool mistake = false;
        if (!PlanSequence(o, &plan, &error, &mistake))
            return Fail(error, mistake ? kExitUsage : kExitFailed);
        std::string report;
        const Status status =
            ChooseStartingValues(o, plan, chromaNamed, nullptr, nullptr, params, &host, &report);
        // Written before the status is tested, so that what was chosen up to a failure is still
        // reported.
        if (!report.empty()) WriteError(report);
        if (!status.Ok()) return Report(status);
    }
    // Every value as quor render would start from it; "Chroma Color" only
    // when given or picked, so that a render from the file otherwise still
    // picks the backing.
    if (o.melt) {
        // Zero stands for "size unknown", which is what remains without --fg. The plan made above
        // has gone out of scope, so it is made again here for the first frame's header.
        int width = 0, height = 0;
        if (!o.fg.empty()) {
            SequencePlan plan;
            if (PlanSequence(o, &plan, &error)) {
                width = plan.shotFirst.fg.header.width;
                height = plan.shotFirst.fg.header.height;
            }
        }
        std::string line = ShellQuote("Preset=none");
        // Name and value are quoted together as one shell word, since a name such as "Crop
        // Position" holds a blank. A parameter for which MixerValueText gives an empty text is
        // left out of the line.
        for (const ParamInfo& p : params) {
            const std::string value = MixerValueText(p, host.Param(p.index), width, height);
            if (!value.empty()) line += " " + ShellQuote(p.name + "=" + value);
        }
        // The note goes to standard error, so the line on standard output stays usable as it is.
        // It is skipped for a plug-in that registers no such parameter.
        if (!width && FindParam(params, "Crop Position"))
            WriteError("quor: \"Crop Position\" is left out: the mixer takes it as a fraction of "
                       "the frame's size; give --fg to have it\n");
        std::printf("%s\n", line.c_str());
        return kExitOk;
    }
    std::printf("%s\n", PresetJson(params, host, chromaNamed || !o.fg.empty()).c_str());
    return kExitOk;
}

// No plug-in is loaded. The OpenImageIO version is a macro from its headers, so it tells what quor
// was built against, not which library is loaded at run time.
int RunVersion(const Options&) {
    std::printf("quor %s (OpenImageIO %s)\n", QUOR_VERSION, OIIO_VERSION_STRING);
    return kExitOk;
}

}  // namespace quor
