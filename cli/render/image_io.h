// Image files <-> host frames, through OpenImageIO.
//
// Frames read from files are 8-bit alpha, red, green, blue; a file without
// alpha reads as alpha 255, and deeper files are converted to 8 bits. Colour
// is taken as stored: files with unassociated alpha are not premultiplied on
// the way in, and output colour is written as it is, with the file told that
// its alpha is unassociated.
#pragma once
#include <string>

namespace subhost {
struct Frame;
}

namespace quor {

// Where a frame's pixels lie and how it plays: the data window's origin,
// the display window (fullWidth 0: the pixels' own size), the frame rate
// (0: none given) and the pixel aspect.
struct FrameLayout {
    int x = 0, y = 0;
    int fullX = 0, fullY = 0, fullWidth = 0, fullHeight = 0;
    int fpsNumerator = 0, fpsDenominator = 0;
    float pixelAspect = 1;
};

struct ImageHeader {
    int width = 0;
    int height = 0;
    bool colour = true;       // false when every channel of the file is alpha
    std::string depth;        // the stored values: "uint8", "uint16", "half", "float" …
    std::string colorspace;   // as OpenImageIO reads it ("sRGB", "Linear" …); may be empty
    FrameLayout layout;
};

// The colour space that a file in `fileSpace` is converted from, to sRGB,
// for the plug-in, which keys 8-bit sRGB values: empty for sRGB files and
// files that name no colour space (their values are keyed as stored), and
// for a space that OpenImageIO's colour configuration cannot convert.
std::string KeyingConversion(const std::string& fileSpace);

// The largest frame quor reads: an 8K frame (8192 x 4320). Files that
// claim more are refused before their pixels are decoded.
constexpr long long kDefaultMaxPixels = 8192LL * 4320LL;
// Sets quor's limit and the image library's own to match; call before
// reading any file.
void SetPixelLimit(long long maxPixels);
// False, with a message naming `path` and the limit, for a frame of more
// pixels than the limit: checked on every header (image or movie) before
// anything is decoded.
bool CheckPixelLimit(const std::string& path, long long width, long long height,
                     std::string* error);

// The plug-in's images hold at most this many pixel slots per row and rows.
constexpr int kPluginMaxSide = 65535;
// False, with a message that gives the limit, for a frame the plug-in
// cannot hold; the width counts the row padding that quor adds.
bool CheckPluginSize(const std::string& path, const ImageHeader& header, int rowPad,
                     std::string* error);

// Opens the file and reads its header only. Inputs must be regular files
// within the pixel limit. Errors name the file.
bool ReadHeader(const std::string& path, ImageHeader* header, std::string* error);

// Reads the first image of the file into a new frame whose rows carry
// `rowPad` extra pixels of zeros. A file of alpha alone gives black with
// that alpha. With `fromColorspace` the colour is converted from that
// colour space to sRGB before it becomes 8 bits.
bool ReadFrame(const std::string& path, int rowPad, subhost::Frame* frame, std::string* error,
               const std::string& fromColorspace = "");

// True when OpenImageIO has a writer for the path's extension.
bool CanWrite(const std::string& path, std::string* error);

// Writing a frame: frame_writer.h.

}  // namespace quor
