// quor: the Quor keyer on image files and sequences, through the plug-in
// file itself driven by the substitute host.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/farm/farm.h"
#include "cli/options.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    quor::Options options;
    std::string error;
    if (!quor::ParseOptions(args, &options, &error)) {
        std::fprintf(stderr, "quor: error: %s\n\n%s", error.c_str(), quor::UsageText());
        return quor::kExitUsage;
    }
    if (options.command == "help") {
        std::fputs(quor::UsageText(), stdout);
        return quor::kExitOk;
    }
    if (options.command == "version") return quor::RunVersion(options);
    if (options.command == "preset") return quor::RunPreset(options);
    if (options.command == "params") return quor::RunParams(options);
    if (options.command == "about") return quor::RunAbout(options);
    if (options.command == "farm") return quor::RunFarm(options);
    if (options.command == "serve") return quor::RunServe(options);
    return quor::RunRender(options);
}
