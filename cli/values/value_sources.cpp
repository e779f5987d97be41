/*
 * Layers the value sources onto the host's parameters by overwriting, so the order of the steps is
 * their precedence. Each call begins with a reset, and the first failure returns at once, leaving
 * the values written so far in the host and *chromaNamed unassigned.
 */
#include "cli/values/value_sources.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "cli/options.h"
#include "cli/values/presets.h"
#include "subhost/auto_settings.h"
#include "subhost/substitute_host.h"

namespace quor {
namespace {

bool ReadTextFile(const std::string& path, std::string* text, std::string* error) {
    std::error_code ec;
    // Opening a directory as a stream can succeed on Linux and then yield no text, so it is
    // refused here with a clear message.
    if (std::filesystem::is_directory(path, ec)) {
        *error = path + ": is a directory, not a preset file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot be read";
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    *text = content.str();
    return true;
}

}  // namespace

bool ApplyValues(const Options& o, const ValueSources& sources,
                 const std::vector<ParamInfo>& params, subhost::SubstituteHost* host,
                 bool* chromaNamed, std::string* error) {
    host->ResetParams();
    for (const QuorDefault& d : QuorDefaults()) {
        if (!ApplySetArgument(params, std::string(d.name) + "=" + d.value, host, error))
            return false;
    }
    // Collects indices from the preset files and --set only; shot values and the automatic choice
    // leave it alone, so a chroma colour from them does not count as named.
    std::vector<int> named;
    if (sources.shotValues && !ApplyPreset(params, *sources.shotValues, host, error)) return false;
    if (sources.automatic) subhost::ApplyAutoChoice(*sources.automatic, *host);
    for (const std::string& file : sources.presetFiles) {
        std::string text, why;
        JsonValue preset;
        if (!ReadTextFile(file, &text, error)) return false;
        // Both calls report into why, so that the file's name can be put in front.
        if (!ParseJson(text, &preset, &why) || !ApplyPreset(params, preset, host, &why, &named)) {
            *error = file + ": " + why;
            return false;
        }
    }
    const ParamInfo* chroma = FindParam(params, "Chroma Color");
    // Replaces even a colour that a preset file named, while a later --set still wins.
    if (sources.chroma && chroma) {
        PF_Pixel& value = host->Param(chroma->index).u.cd.value;
        value.red = sources.chroma->red;
        value.green = sources.chroma->green;
        value.blue = sources.chroma->blue;
    }
    for (const std::string& set : o.sets) {
        if (!ApplySetArgument(params, set, host, error, &named)) return false;
    }
    *chromaNamed = chroma && std::find(named.begin(), named.end(), chroma->index) != named.end();
    return true;
}

}  // namespace quor
