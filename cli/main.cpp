// quor: the Quor keyer on image files and sequences, through the plug-in
// file itself driven by the substitute host.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/options.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    quor::Options options;
    std::string error;
    if (!quor::ParseOptions(args, &options, &error)) {
        // Two lines, so that the mistake stays in view; "quor help" has the rest.
        std::fprintf(stderr, "quor: error: %s\nquor: \"quor help\" shows the usage\n",
                     error.c_str());
        return quor::kExitUsage;
    }
    return quor::FindCommand(options)->run(options);
}
