// Writes the plug-in's property list bytes to a file, from which the Windows
// builds make the "PIPL" 16000 resource: win32 (the default) for the 32-bit
// file, win64 for the 64-bit one.
#include <cstdio>
#include <cstring>
#include <vector>
#include "host/property_list.h"

int main(int argc, char** argv) {
    const bool known = argc == 2 || (argc == 3 && (std::strcmp(argv[2], "win32") == 0 ||
                                                   std::strcmp(argv[2], "win64") == 0));
    if (!known) {
        std::fprintf(stderr, "usage: %s OUTPUT_FILE [win32|win64]\n", argv[0]);
        return 2;
    }
    const PluginTarget target = argc == 3 && std::strcmp(argv[2], "win64") == 0
                                    ? PluginTarget::Windows64
                                    : PluginTarget::Windows32;
    const std::vector<unsigned char> bytes = PropertyListFor(target);
    std::FILE* file = std::fopen(argv[1], "wb");
    if (!file) {
        std::perror(argv[1]);
        return 1;
    }
    const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
    const bool closed = std::fclose(file) == 0;
    if (written != bytes.size() || !closed) {
        std::fprintf(stderr, "%s: write failed\n", argv[1]);
        return 1;
    }
    return 0;
}
