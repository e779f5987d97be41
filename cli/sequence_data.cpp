/*
 * Loads and stores the small fixed-size block behind --sequence-data. A path that does not exist
 * is a success with *exists false, so callers must look at *exists before they use *bytes, which
 * is filled only once every check has passed.
 */
#include "sequence_data.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "frame_writer.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

std::string Why() { return std::strerror(errno); }

}  // namespace

bool ReadSequenceData(const std::string& path, SequenceBytes* bytes, bool* exists,
                      std::string* error) {
    std::error_code ec;
    *exists = fs::exists(path, ec);
    if (!*exists) return true;
    const std::string what = "--sequence-data " + path + ": ";
    if (fs::is_directory(path, ec)) {
        *error = what + "is a directory";
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *error = what + "cannot be read (" + Why() + ")";
        return false;
    }
    // One byte more than a valid file holds: a longer file then gives n = 17 instead of 16 and is
    // refused, without being read to its end.
    uint8_t buffer[sizeof(SequenceBytes) + 1];
    const size_t n = std::fread(buffer, 1, sizeof buffer, file);
    // A short fread means either the end or an error; only ferror tells which, and it needs the
    // file still open.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        *error = what + "cannot be read";
        return false;
    }
    if (n != bytes->size()) {
        *error = what + "is not a sequence data file: it must hold exactly 16 bytes";
        return false;
    }
    for (size_t i = 0; i < 8; ++i) {
        if (buffer[i] != 0) {
            *error = what + "is not a sequence data file: its bytes 0 to 7 must be zero";
            return false;
        }
    }
    std::memcpy(bytes->data(), buffer, bytes->size());
    return true;
}

// Bytes 0 to 7 must be zero on entry: they are not checked here, and ReadSequenceData refuses a
// file where they are not.
bool WriteSequenceData(const std::string& path, const SequenceBytes& bytes, std::string* error) {
    EncodedFrame file;
    file.bytes.assign(bytes.begin(), bytes.end());
    if (WriteEncodedFrame(path, file, WriteOptions(), error)) return true;
    *error = "--sequence-data " + *error;
    return false;
}

}  // namespace quor
