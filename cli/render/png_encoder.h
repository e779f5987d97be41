// PNG files encoded by quor itself: the container (signature, IHDR, the
// colour-space chunks, IDAT, IEND, each with its CRC) written here around one
// zlib stream from libdeflate, or from zlib where quor is built without it.
// The pixels are stored losslessly whatever the settings; the settings only
// trade encoding time against file size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/options.h"

namespace quor {

// PNG row filters as libpng's mask names them (--png-filter): one bit per
// filter; more than one bit chooses per row among them.
constexpr int kPngFilterNone = 8, kPngFilterSub = 16, kPngFilterUp = 32,
              kPngFilterAverage = 64, kPngFilterPaeth = 128, kPngFilterAll = 248;

struct PngImage {
    const void* samples = nullptr;   // rows of interleaved samples, no padding;
                                     // 16-bit samples in this machine's order
    int width = 0, height = 0;
    int channels = 0;                // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
    int bits = 8;                    // 8 or 16
    // "sRGB" (the sRGB chunk with its gamma and chromaticities), "linear"
    // (a gamma of 1), or empty (neither); named in a text chunk as
    // OpenImageIO names it, so that it reads back the same.
    std::string colorspace;
};

// `level` 0 (stored, no compression) to 9 (smallest), as zlib's levels;
// `filterMask` a combination of the kPngFilter bits.
struct PngSettings {
    int level = kDefaultPngLevel;
    int filterMask = kDefaultPngFilter;
};

// The whole file. False, with the reason, for an image PNG cannot hold or
// when memory runs out.
bool EncodePng(const PngImage& image, const PngSettings& settings, std::vector<uint8_t>* file,
               std::string* error);

// `size` bytes as one zlib stream at `level` 0 … 9. False when memory runs
// out.
bool ZlibCompress(const uint8_t* data, size_t size, int level, std::vector<uint8_t>* out);

// Which compressor ZlibCompress uses, with its version.
std::string ZlibCompressorName();

}  // namespace quor
