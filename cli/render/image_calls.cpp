// quor's side of the image code: each function of image_io.h,
// output_format.h, movie.h and EncodeFrame calls into quor_images.so,
// loaded on the first call (image_library.h).
#include <dlfcn.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "cli/render/frame_writer.h"
#include "cli/render/image_library.h"
#include "cli/render/library_quiet.h"

namespace quor {
namespace {

constexpr const char kLibraryName[] = "quor_images.so";

// The library beside quor, else where installation puts it. A quor without
// its image library cannot go on: the message says where it looked.
const ImageLibrary& Library() {
    // Filled in by the first call and only read after that, so each wrapper below costs one check
    // and a call through the table once the library is loaded.
    static const ImageLibrary* library = nullptr;
    static std::once_flag once;
    // Threads that make their first call together wait here until one of them has finished
    // loading. The lambda either sets the pointer and returns or ends the process, which is why
    // the dereference after it needs no null check.
    std::call_once(once, [] {
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
        // For /opt/q/bin/quor these are /opt/q/bin/quor_images.so and then
        // /opt/q/lib/quor/quor_images.so; the ".." is folded in the text alone, so the error
        // message shows a plain folder.
        const fs::path candidates[] = {dir / kLibraryName,
                                       (dir / ".." / "lib" / "quor" / kLibraryName).lexically_normal()};
        std::string why = "not found";
        for (const fs::path& candidate : candidates) {
            // Only a candidate that is absent, or is no regular file, passes the search on to the
            // next. One that exists but fails to load ends it, so that the message gives the real
            // reason instead of "not found".
            if (!fs::is_regular_file(candidate, ec)) continue;
            // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, and not in
            // the middle of a render; RTLD_LOCAL keeps the library's symbols from resolving those
            // of objects loaded later. The handle is not closed after success, since the table's
            // code must stay mapped.
            void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                const char* message = dlerror();
                why = candidate.string() + ": " + (message ? message : "cannot be loaded");
                break;
            }
            using Entry = const ImageLibrary* (*)();
            auto entry = reinterpret_cast<Entry>(dlsym(handle, "QuorImageLibrary"));
            const ImageLibrary* table = entry ? entry() : nullptr;
            // Checked before anything is called through the table, because both sides must agree
            // on its layout. A library without the entry point gets the same message.
            if (!table || table->version != kImageLibraryVersion) {
                why = candidate.string() + ": is the image library of another quor";
                break;
            }
            library = table;
            return;
        }
        WriteError("quor: error: cannot load quor's image library " + std::string(kLibraryName) +
                   " (looked in " + candidates[0].parent_path().string() + " and " +
                   candidates[1].parent_path().string() + "): " + why + "\n");
        std::exit(1);
    });
    return *library;
}

}  // namespace

// The wrappers from here on share names and signatures with definitions such as those in
// image_io.cpp, so one binary can link only one of the two sources.
void SetPixelLimit(long long maxPixels) { Library().setPixelLimit(maxPixels); }

bool CheckPluginSize(const std::string& path, const ImageHeader& header, int rowPad,
                     std::string* error) {
    return Library().checkPluginSize(path, header, rowPad, error);
}

bool ReadHeader(const std::string& path, ImageHeader* header, std::string* error) {
    return Library().readHeader(path, header, error);
}

bool ReadFrame(const std::string& path, int rowPad, subhost::Frame* frame, std::string* error,
               const std::string& fromColorspace) {
    return Library().readFrame(path, rowPad, frame, error, fromColorspace);
}

std::string KeyingConversion(const std::string& fileSpace) {
    return Library().keyingConversion(fileSpace);
}

bool CanWrite(const std::string& path, std::string* error) {
    return Library().canWrite(path, error);
}

bool CheckColourSpaces(const std::string& inputSpace, const OutputFormat& format,
                       std::string* error) {
    return Library().checkColourSpaces(inputSpace, format, error);
}

bool FormatSaysAssociated(const std::string& path) {
    return Library().formatSaysAssociated(path);
}

bool EncodeOutput(const std::string& path, const subhost::Frame& frame,
                  const std::vector<uint8_t>* matte, const OutputFormat& format,
                  EncodedFrame* encoded, std::string* error) {
    return Library().encodeOutput(path, frame, matte, format, encoded, error);
}

bool EncodeMatte(const std::string& path, const std::vector<uint8_t>& matte, int width,
                 int height, const OutputFormat& format, EncodedFrame* encoded,
                 std::string* error) {
    return Library().encodeMatte(path, matte, width, height, format, encoded, error);
}

bool EncodeFrame(const std::string& path, const subhost::Frame& frame, EncodedFrame* encoded,
                 std::string* error) {
    return Library().encodeFrame(path, frame, encoded, error);
}

// Files named as the common still formats are read by those formats'
// readers, never as movies: answered here, so that listing the frames of a
// shot (quor farm chunks) does not load the image library.
bool ProbeMovie(const std::string& path, bool* isMovie, MovieInfo* info, std::string* error) {
    // The last dot counts only if no '/' follows it: "a/b.exr" has the extension "exr", while in
    // "shots.exr/take1" the dot belongs to a folder and the library is asked.
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos && path.find('/', dot) == std::string::npos) {
        std::string extension = path.substr(dot + 1);
        // The cast matters for bytes above 127, as in UTF-8 names: std::tolower is undefined for
        // negative values other than EOF.
        for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
        for (const char* still : {"png", "exr", "tif", "tiff", "jpg", "jpeg", "tga", "dpx", "bmp",
                                  "hdr"}) {
            if (extension == still) {
                *isMovie = false;
                // True means that the question was answered, not that the file exists: the disk is
                // not touched, and info and error stay as the caller left them.
                return true;
            }
        }
    }
    return Library().probeMovie(path, isMovie, info, error);
}

bool ReadMovieFrame(const std::string& path, int frame, int frames, int width, int height,
                    int rowPad, subhost::Frame* out, std::string* error) {
    return Library().readMovieFrame(path, frame, frames, width, height, rowPad, out, error);
}

// No limit is kept on this side; the library does the comparison.
bool CheckPixelLimit(const std::string& path, long long width, long long height,
                     std::string* error) {
    return Library().checkPixelLimit(path, width, height, error);
}

}  // namespace quor
