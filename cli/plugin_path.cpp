/*
 * Settles which plug-in file to load and hands its path to the host; LoadPlugin relies on
 * FindPlugin for the path, and both report failure through *error.
 */
#include "cli/plugin_path.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "subhost/substitute_host.h"

namespace quor {

bool FindPlugin(const std::string& chosen, std::string* path, std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!chosen.empty()) {
        // A path given with --plugin is final: when it is not a regular file the search ends here,
        // without trying the usual places. Passing ec makes a failed check return false instead of
        // throwing.
        if (!fs::is_regular_file(chosen, ec)) {
            *error = "--plugin " + chosen + ": no such file";
            return false;
        }
        *path = chosen;
        return true;
    }
    // The link names the executable itself, so neither the current directory nor a symlink used to
    // start quor changes where the search looks.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        *error = "cannot tell where the quor executable is; give the plug-in with --plugin";
        return false;
    }
    const fs::path dir = self.parent_path();
    const std::vector<fs::path> candidates = {
        dir / QUOR_PLUGIN_FILE_NAME,
        dir / ".." / "lib" / "quor" / QUOR_PLUGIN_FILE_NAME,
    };
    // The first match wins, so a plug-in beside the executable hides an installed one.
    for (const fs::path& candidate : candidates) {
        if (fs::is_regular_file(candidate, ec)) {
            *path = candidate.lexically_normal().string();
            return true;
        }
    }
    *error = "the plug-in " QUOR_PLUGIN_FILE_NAME " is neither in " +
             candidates[0].parent_path().string() + " nor in " +
             candidates[1].parent_path().lexically_normal().string() + "; give it with --plugin";
    return false;
}

bool LoadPlugin(const std::string& chosen, subhost::SubstituteHost* host, std::string* error) {
    std::string path;
    if (!FindPlugin(chosen, &path, error)) return false;
    std::string why;
    if (!host->Load(path, &why)) {
        *error = path + ": cannot load the plug-in: " + why;
        return false;
    }
    return true;
}

}  // namespace quor
