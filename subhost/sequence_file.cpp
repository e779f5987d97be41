#include "subhost/sequence_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace subhost {

bool ReadSequenceFile(const std::string& path, SequenceBytes* bytes, std::string* error) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                          std::fclose);
    if (!file) {
        *error = path + ": cannot be read (" + std::strerror(errno) + ")";
        return false;
    }
    SequenceBytes read{};
    const size_t got = std::fread(read.data(), 1, read.size(), file.get());
    // One byte more than a record shows a longer file.
    uint8_t extra;
    const bool longer = got == read.size() && std::fread(&extra, 1, 1, file.get()) == 1;
    if (std::ferror(file.get())) {
        *error = path + ": cannot be read";
        return false;
    }
    if (got != read.size() || longer) {
        *error = path + ": is not a sequence data file: it must hold exactly " +
                 std::to_string(read.size()) + " bytes";
        return false;
    }
    for (size_t i = 0; i < 8; ++i) {
        if (read[i] != 0) {
            *error = path + ": is not a sequence data file: its bytes 0 to 7 must be zero";
            return false;
        }
    }
    *bytes = read;
    return true;
}

}  // namespace subhost
