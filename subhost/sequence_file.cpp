#include "subhost/sequence_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace subhost {

bool ReadSequenceFile(const std::string& path, SequenceBytes* bytes, std::string* error) {
    // Looked at before it is opened: opening a FIFO waits for a writer, and
    // a device may never end.
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        *error = path + ": is not a regular file" +
                 (std::filesystem::is_directory(status) ? " but a directory"
                                                        : " (a pipe, a socket or a device)") +
                 "; a sequence data file is one";
        return false;
    }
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
    if (!FromSetUp(read)) {
        *error = path + ": is not a sequence data file: its bytes 8 to 15 hold no chroma colour "
                 "and refinement that the plug-in makes";
        return false;
    }
    *bytes = read;
    return true;
}

bool FromSetUp(const SequenceBytes& r) {
    if (r[14] != 0 || r[15] != 0) return false;
    const double picked[3] = {double(r[8]), double(r[9]), double(r[10])};
    const double refined[3] = {double(r[11]), double(r[12]), double(r[13])};
    auto dot = [](const double* a, const double* b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    // A colour never refined or cleared by a re-set-up (zero), or a
    // refinement that found nothing (black), may stand beside anything.
    const double pp = dot(picked, picked), rr = dot(refined, refined);
    if (pp == 0 || rr == 0) return true;
    // The refinement averages colours within arccos 0.95 of the pick; the
    // mean, cut to whole bytes, stays within arccos 0.9 of it.
    return dot(picked, refined) >= 0.9 * std::sqrt(pp * rr);
}

}  // namespace subhost
