// Where quor render starts from: the two values it changes from the
// plug-in's defaults, and the named presets installed with quor.
#pragma once
#include <string>
#include <vector>

namespace quor {

// Name and value (as --set writes it) of each default quor changes, with
// the plug-in's own default for messages: "Show" = "Composite" and "Crop"
// off, because quor's job is to key whole frames.
struct QuorDefault {
    const char* name;
    const char* value;
    const char* pluginValue;
};
const std::vector<QuorDefault>& QuorDefaults();

// The named presets, in the order --help lists them.
const std::vector<std::string>& PresetNames();

// --preset NAME (one of PresetNames) or --preset FILE: the file to read.
// Named presets live in presets/ beside quor, or in ../share/quor/presets
// where `cmake --install` puts them.
bool FindPreset(const std::string& nameOrFile, std::string* path, std::string* error);

}  // namespace quor
