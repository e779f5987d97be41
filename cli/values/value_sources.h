// The parameter values of one render (or of a written preset), in order:
// the plug-in's defaults, quor's own defaults, the values of a shot settings
// file or of the automatic choice, the preset files, the picked chroma colour, then every --set
// argument; later values win.
#pragma once
#include <string>
#include <vector>

#include "cli/values/chroma_pick.h"
#include "cli/values/param_values.h"

namespace subhost {
struct AutoChoice;
}

namespace quor {

struct Options;

struct ValueSources {
    const JsonValue* shotValues = nullptr;  // a shot settings file's values, before the presets
    const subhost::AutoChoice* automatic = nullptr;   // the automatic choice, before the presets
    std::vector<std::string> presetFiles;   // --preset and --params, or the chosen preset
    const Rgb* chroma = nullptr;            // the picked colour, if any
};

// Sets every value of `host` from the sources. *chromaNamed tells whether
// a preset or --set names "Chroma Color". Errors name the file or argument.
bool ApplyValues(const Options& options, const ValueSources& sources,
                 const std::vector<ParamInfo>& params, subhost::SubstituteHost* host,
                 bool* chromaNamed, std::string* error);

}  // namespace quor
