// quor: the Quor keyer on image files and sequences, through the plug-in
// file itself driven by the substitute host.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/options.h"

#if defined(__SANITIZE_ADDRESS__)
// In sanitizer builds only: LeakSanitizer's check at exit stops every thread
// with a tracer that now and then crashes on the threads of the image library
// quor loads with dlopen ("Tracer caught signal 11"), failing a render that
// succeeded. quor's memory over a long run is watched by the soak test; the
// tests and fuzzing targets that link the image code directly keep the check.
extern "C" int __lsan_is_turned_off() { return 1; }
#endif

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
