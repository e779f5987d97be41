/*
 * Loads and saves frames as a 16-byte header followed by the pixel bytes. Both directions report
 * failure by returning false and setting the error text, which stays untouched on success. The
 * reader checks the header before it allocates and fills a local frame, so the caller's frame
 * changes only once the whole file has been accepted.
 */
#include "tools/wintest/raw_frame.h"
#include <cstdint>
#include <cstdio>
#include <memory>

namespace wintest {
namespace {

// Four characters without a terminating zero, so each use must give the length.
const char kMagic[4] = {'Q', 'R', 'A', 'W'};
// Larger frames are no fixture of ours: refuse them rather than allocate.
const int32_t kMaxSide = 1 << 14;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
typedef std::unique_ptr<std::FILE, FileCloser> File;

void PutInt32(uint8_t* out, int32_t value) {
    uint32_t bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// A set top bit yields a negative number, which the size checks in ReadRawFrame turn away.
int32_t GetInt32(const uint8_t* in) {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(in[i]) << (8 * i);
    return static_cast<int32_t>(bits);
}

}  // namespace

bool ReadRawFrame(const std::string& path, subhost::Frame* frame, std::string* error) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        *error = "cannot open " + path;
        return false;
    }
    uint8_t header[16];
    if (std::fread(header, 1, sizeof header, file.get()) != sizeof header ||
        std::string(reinterpret_cast<char*>(header), 4) != std::string(kMagic, 4)) {
        *error = path + ": not a QRAW frame";
        return false;
    }
    int32_t width = GetInt32(header + 4);
    int32_t height = GetInt32(header + 8);
    int32_t rowPixels = GetInt32(header + 12);
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || rowPixels < width ||
        rowPixels > kMaxSide) {
        *error = path + ": bad frame size";
        return false;
    }
    // The third argument is the padding, not the row length, hence the subtraction; rowPixels >=
    // width was checked above, so it is never negative.
    subhost::Frame read(width, height, rowPixels - width);
    if (std::fread(read.bytes.data(), 1, read.bytes.size(), file.get()) != read.bytes.size()) {
        *error = path + ": truncated";
        return false;
    }
    // Reading one byte more must hit the end; otherwise the file is longer than its header says.
    if (std::fgetc(file.get()) != EOF) {
        *error = path + ": bytes after the last row";
        return false;
    }
    *frame = std::move(read);
    return true;
}

bool WriteRawFrame(const std::string& path, const subhost::Frame& frame, std::string* error) {
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        *error = "cannot create " + path;
        return false;
    }
    uint8_t header[16];
    for (int i = 0; i < 4; ++i) header[i] = static_cast<uint8_t>(kMagic[i]);
    PutInt32(header + 4, frame.width);
    PutInt32(header + 8, frame.height);
    PutInt32(header + 12, frame.rowPixels);
    // A failed header write skips the pixels.
    bool ok = std::fwrite(header, 1, sizeof header, file.get()) == sizeof header &&
              std::fwrite(frame.bytes.data(), 1, frame.bytes.size(), file.get()) ==
                  frame.bytes.size();
    // Buffered bytes may reach the disk only on closing, so the result of fclose counts too. It
    // stands first so that the file is closed even after a failed write, and release() keeps the
    // deleter from closing it again.
    ok = (std::fclose(file.release()) == 0) && ok;
    if (!ok) *error = "cannot write " + path;
    return ok;
}

}  // namespace wintest
