/*
 * Loads and saves the record as raw bytes, putting the option's name in front of a failure's
 * message, and gets its two colours by copying those bytes into the plug-in's struct.
 */
#include "cli/render/sequence_data.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/render/frame_writer.h"
#include "host/sequence.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

// The record keeps its colours blue, green, red.
Rgb FromBgr(const uint8_t bgr[3]) {
    // Bytes 10, 200, 30 become red 30, green 200, blue 10.
    Rgb c;
    c.blue = bgr[0];
    c.green = bgr[1];
    c.red = bgr[2];
    return c;
}

}  // namespace

RecordColours ColoursOf(const SequenceBytes& bytes) {
    static_assert(sizeof(::SequenceRecord) == std::tuple_size<SequenceBytes>::value,
                  "a sequence-data file holds exactly the record");
    ::SequenceRecord record;
    // Copied rather than cast, since the byte array need not be aligned for the struct.
    std::memcpy(&record, bytes.data(), sizeof record);
    return {FromBgr(record.pickedChroma), FromBgr(record.refinedChroma)};
}

bool ReadSequenceData(const std::string& path, SequenceBytes* bytes, bool* exists,
                      std::string* error) {
    std::error_code ec;
    *exists = fs::exists(path, ec);
    // A missing file counts as success and leaves *bytes untouched, so callers must look at
    // *exists.
    if (!*exists) return true;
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
