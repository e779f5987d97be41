// Where the plug-in file is: beside this executable (the build tree) or
// where installation puts it (../lib/quor beside bin/).
#pragma once
#include <string>

namespace subhost {
class SubstituteHost;
}

namespace quor {

// The plug-in to load: `chosen` when given (--plugin), else the first of
// the usual places that exists. On failure *error says where it looked.
bool FindPlugin(const std::string& chosen, std::string* path, std::string* error);

// Finds and loads the plug-in into the host.
bool LoadPlugin(const std::string& chosen, subhost::SubstituteHost* host, std::string* error);

}  // namespace quor
