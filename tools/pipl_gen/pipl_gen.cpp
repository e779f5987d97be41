// Writes the plug-in's property list bytes to a file, from which the Windows
// build makes the "PIPL" 16000 resource.
#include <cstdio>
#include "host/property_list.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FILE\n", argv[0]);
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "wb");
    if (!file) {
        std::perror(argv[1]);
        return 1;
    }
    const size_t written = std::fwrite(kPropertyList, 1, kPropertyListSize, file);
    const bool closed = std::fclose(file) == 0;
    if (written != kPropertyListSize || !closed) {
        std::fprintf(stderr, "%s: write failed\n", argv[1]);
        return 1;
    }
    return 0;
}
