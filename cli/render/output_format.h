// What the output files hold beyond the rendered bytes: their depth, how
// the colour of a keyed foreground relates to its alpha, and their colour
// space. The values are always the plug-in's 8-bit results, converted.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cli/render/frame_writer.h"
#include "cli/render/image_io.h"

namespace subhost {
struct Frame;
}

namespace quor {

enum class AlphaMode {
    kByFormat,     // associated where the format can say so (OpenEXR, TIFF), else straight
    kAssociated,   // colour times alpha, whatever the format says
    kStraight,     // colour divided by alpha (0 where alpha is 0)
};

struct OutputFormat {
    std::string depth;        // "8" (or empty), "16", "half", "float"
    AlphaMode alpha = AlphaMode::kByFormat;
    std::string colorspace;   // tag of the files; empty: none
    // Colour is converted from `convertFrom` to `colorspace` when both are
    // set and differ (--colorspace-out).
    std::string convertFrom;
    // PNG compression (--png-level, --png-filter): zlib level 0 … 9 and
    // libpng's filter mask (8 none, 16 sub, 32 up, 64 average, 128 Paeth,
    // 248 adaptive); -1 leaves the library's default. Never the pixels.
    int pngLevel = -1;
    int pngFilter = -1;
    FrameLayout layout;   // the foreground's
};

// Whether OpenImageIO can convert the inputs from `inputSpace` (if given)
// to sRGB and the outputs as `format` says; *error names the option.
bool CheckColourSpaces(const std::string& inputSpace, const OutputFormat& format,
                       std::string* error);

// Whether the format of `path` stores associated alpha, or can say which
// it holds (OpenEXR, TIFF); the others (PNG, Targa …) are straight.
bool FormatSaysAssociated(const std::string& path);

// The frame's colour with `matte` as alpha, the colour being associated
// with it (a keyed foreground over black); `matte` null: the frame's own
// alpha, the colour written as it is (marked unassociated).
bool EncodeOutput(const std::string& path, const subhost::Frame& frame,
                  const std::vector<uint8_t>* matte, const OutputFormat& format,
                  EncodedFrame* encoded, std::string* error);

// A matte on its own: one channel.
bool EncodeMatte(const std::string& path, const std::vector<uint8_t>& matte, int width,
                 int height, const OutputFormat& format, EncodedFrame* encoded,
                 std::string* error);

}  // namespace quor
