/*
 * Holds the changed defaults and preset names as fixed tables, and turns a --preset argument into
 * the path of a file to read. A listed name is looked up only in the preset folders, so a file
 * called blue in the working directory has to be given as ./blue.
 */
#include "cli/values/presets.h"

#include <filesystem>
#include <system_error>

namespace quor {

namespace fs = std::filesystem;

const std::vector<QuorDefault>& QuorDefaults() {
    static const std::vector<QuorDefault> defaults = {
        {"Show", "Composite", "Foreground"},
        {"Crop", "false", "true"},
    };
    return defaults;
}

const std::vector<std::string>& PresetNames() {
    static const std::vector<std::string> names = {"blue", "green"};
    return names;
}

bool FindPreset(const std::string& nameOrFile, std::string* path, std::string* error) {
    std::error_code ec;
    bool named = false;
    for (const std::string& name : PresetNames()) named = named || name == nameOrFile;
    if (!named) {
        // Passing ec makes a failed lookup count as "not a file" instead of throwing; directories
        // are refused too.
        if (!fs::is_regular_file(nameOrFile, ec)) {
            *error = "--preset " + nameOrFile + ": neither a preset of quor (";
            for (size_t i = 0; i < PresetNames().size(); ++i)
                *error += (i ? ", " : "") + PresetNames()[i];
            *error += ", or none) nor a file";
            return false;
        }
        *path = nameOrFile;
        return true;
    }
    // The link gives the executable's own folder, whatever the working directory; if it cannot be
    // read, the search starts from ".".
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    const fs::path dir = ec ? fs::path(".") : self.parent_path();
    // For /usr/bin/quor these are /usr/bin/presets, then /usr/share/quor/presets; the first match
    // wins.
    const fs::path candidates[] = {dir / "presets", dir / ".." / "share" / "quor" / "presets"};
    for (const fs::path& folder : candidates) {
        const fs::path file = folder / (nameOrFile + ".json");
        if (fs::is_regular_file(file, ec)) {
            *path = file.lexically_normal().string();
            return true;
        }
    }
    *error = "the preset " + nameOrFile + ".json is neither in " + candidates[0].string() +
             " nor in " + candidates[1].lexically_normal().string() +
             "; quor's presets are installed with it";
    return false;
}

}  // namespace quor
