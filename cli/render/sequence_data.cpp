#include "cli/render/sequence_data.h"

#include <filesystem>
#include <system_error>

#include "cli/render/frame_writer.h"
#include "subhost/sequence_file.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

}  // namespace

bool ReadSequenceData(const std::string& path, SequenceBytes* bytes, bool* exists,
                      std::string* error) {
    std::error_code ec;
    *exists = fs::exists(path, ec);
    if (!*exists) return true;
    if (fs::is_directory(path, ec)) {
        *error = "--sequence-data " + path + ": is a directory";
        return false;
    }
    if (subhost::ReadSequenceFile(path, bytes, error)) return true;
    *error = "--sequence-data " + *error;
    return false;
}

bool WriteSequenceData(const std::string& path, const SequenceBytes& bytes, std::string* error) {
    EncodedFrame file;
    file.bytes.assign(bytes.begin(), bytes.end());
    if (WriteEncodedFrame(path, file, WriteOptions(), error)) return true;
    *error = "--sequence-data " + *error;
    return false;
}

}  // namespace quor
