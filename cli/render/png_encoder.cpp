/*
 * Turns interleaved 8- or 16-bit samples into a complete PNG file in memory. EncodePng checks the
 * image, filters row after row into one buffer with a type byte before each, has ZlibCompress pack
 * that buffer as a single stream, and only then assembles the chunks around it. The compressor
 * library is settled at build time; libdeflate's compressor objects are kept per thread, so calls
 * on different threads share none of them.
 */
#include "cli/render/png_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#ifdef QUOR_HAVE_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

namespace quor {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// PNG's filter types, in the order of the mask's bits.
enum FilterType : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// The cast to uInt loses nothing for image data, which arrives in pieces of at most 16 MiB plus
// the four type bytes.
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size) {
#ifdef QUOR_HAVE_LIBDEFLATE
    return libdeflate_crc32(crc, data, size);
#else
    return uint32_t(crc32(crc, data, uInt(size)));
#endif
}

void PutBigEndian(uint32_t value, std::vector<uint8_t>* out) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uint8_t(value >> shift));
}

// A chunk: length, type, data, and the CRC of type and data.
void PutChunk(const char (&type)[5], const uint8_t* data, size_t size,
              std::vector<uint8_t>* out) {
    PutBigEndian(uint32_t(size), out);
    // Taken after the length is written, because the CRC below covers the type and data but not
    // the length.
    const size_t start = out->size();
    out->insert(out->end(), type, type + 4);
    if (size) out->insert(out->end(), data, data + size);
    PutBigEndian(Crc32(0, out->data() + start, out->size() - start), out);
}

// Picks whichever of left (a), above (b) and upper left (c) is nearest to a + b - c. Ties go to a,
// then b, and decoders depend on that order. With a = 10, b = 20, c = 12 the estimate is 18, the
// distances are 8, 2 and 6, and b wins.
uint8_t PaethPredictor(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

// One row filtered with `type` into `out` (without the type byte); `prior`
// is the row above, zeros for the first.
void FilterRow(FilterType type, const uint8_t* row, const uint8_t* prior, size_t size,
               size_t bpp, uint8_t* out) {
    // Differences wrap modulo 256, which a reader undoes by adding: 5 - 10 is stored as 251. The
    // first bpp bytes have no pixel to their left, so the left and upper-left values count as 0
    // there.
    switch (type) {
        case kNone:
            std::memcpy(out, row, size);
            return;
        case kSub:
            for (size_t i = 0; i < bpp && i < size; ++i) out[i] = row[i];
            for (size_t i = bpp; i < size; ++i) out[i] = uint8_t(row[i] - row[i - bpp]);
            return;
        case kUp:
            for (size_t i = 0; i < size; ++i) out[i] = uint8_t(row[i] - prior[i]);
            return;
        case kAverage:
            for (size_t i = 0; i < bpp && i < size; ++i) out[i] = uint8_t(row[i] - (prior[i] >> 1));
            for (size_t i = bpp; i < size; ++i)
                out[i] = uint8_t(row[i] - ((row[i - bpp] + prior[i]) >> 1));
            return;
        case kPaeth:
            // With a and c both 0 the predictor returns the byte above, so the first pixel is
            // filtered as with kUp.
            for (size_t i = 0; i < bpp && i < size; ++i)
                out[i] = uint8_t(row[i] - PaethPredictor(0, prior[i], 0));
            for (size_t i = bpp; i < size; ++i)
                out[i] = uint8_t(row[i] - PaethPredictor(row[i - bpp], prior[i], prior[i - bpp]));
            return;
    }
}

// libpng's choice among several filters: the one whose bytes, read as signed
// values, sum to the least magnitude.
uint64_t SignedSum(const uint8_t* data, size_t size) {
    uint64_t sum = 0;
    for (size_t i = 0; i < size; ++i) sum += data[i] < 128 ? data[i] : 256u - data[i];
    return sum;
}

#ifdef QUOR_HAVE_LIBDEFLATE
struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One compressor per thread and level, kept for the thread's next frames.
libdeflate_compressor* CompressorFor(int level) {
    thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressors[10];
    // The level is the index, so it must be 0 to 9; ZlibCompress clamps it first. A failed
    // allocation leaves the slot empty, returns null and is tried again at the next call.
    auto& slot = compressors[level];
    if (!slot) slot.reset(libdeflate_alloc_compressor(level));
    return slot.get();
}
#endif

// The chunks OpenImageIO writes for a colour space, in its order.
void PutColourSpaceChunks(const std::string& colorspace, std::vector<uint8_t>* file) {
    if (colorspace.empty()) return;
    const bool srgb = colorspace == "sRGB";
    std::vector<uint8_t> gamma;
    PutBigEndian(srgb ? 45455u : 100000u, &gamma);
    PutChunk("gAMA", gamma.data(), gamma.size(), file);
    if (srgb) {
        const uint8_t intent = 3;   // absolute colorimetric
        PutChunk("sRGB", &intent, 1, file);
        // White point and red, green and blue primaries of sRGB, x and y
        // times 100000.
        std::vector<uint8_t> chromaticities;
        for (uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u})
            PutBigEndian(v, &chromaticities);
        PutChunk("cHRM", chromaticities.data(), chromaticities.size(), file);
    }
    std::string text = "oiio:ColorSpace";
    text.push_back('\0');
    text += colorspace;
    PutChunk("tEXt", reinterpret_cast<const uint8_t*>(text.data()), text.size(), file);
}

}  // namespace

bool ZlibCompress(const uint8_t* data, size_t size, int level, std::vector<uint8_t>* out) {
    if (level < 0) level = 0;
    if (level > 9) level = 9;
#ifdef QUOR_HAVE_LIBDEFLATE
    libdeflate_compressor* compressor = CompressorFor(level);
    if (!compressor) return false;
    try {
        out->resize(libdeflate_zlib_compress_bound(compressor, size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    const size_t written = libdeflate_zlib_compress(compressor, data, size, out->data(), out->size());
    if (written == 0) return false;
    out->resize(written);
    return true;
#else
    uLongf bound = compressBound(uLong(size));
    try {
        out->resize(bound);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (compress2(out->data(), &bound, data, uLong(size), level) != Z_OK) return false;
    out->resize(bound);
    return true;
#endif
}

// For libdeflate this is the version of the header compiled against, for zlib that of the library
// running.
std::string ZlibCompressorName() {
#ifdef QUOR_HAVE_LIBDEFLATE
    return std::string("libdeflate ") + LIBDEFLATE_VERSION_STRING;
#else
    return std::string("zlib ") + zlibVersion();
#endif
}

// Each failure sets *error. The image checks, filtering and compression come before *file is
// touched, so a failure there leaves its old contents; running out of memory during assembly can
// leave it partly written.
bool EncodePng(const PngImage& image, const PngSettings& settings, std::vector<uint8_t>* file,
               std::string* error) {
    static const uint8_t kColourTypes[5] = {0, 0, 4, 2, 6};   // by channel count
    if (image.width <= 0 || image.height <= 0 || image.channels < 1 || image.channels > 4 ||
        (image.bits != 8 && image.bits != 16) || !image.samples) {
        *error = "PNG holds no such image";
        return false;
    }
    // Filters compare a byte with the same byte of the pixel to its left, so the distance is a
    // whole pixel: 6 bytes for 16-bit RGB.
    const size_t bpp = size_t(image.channels) * size_t(image.bits / 8);
    const size_t rowBytes = bpp * size_t(image.width);
    const size_t height = size_t(image.height);
    // Divides rather than multiplies, as (rowBytes + 1) * height could itself overflow; the check
    // before has made height at least 1.
    if (uint64_t(image.width) > 0x7fffffffu || uint64_t(image.height) > 0x7fffffffu ||
        rowBytes + 1 > std::numeric_limits<size_t>::max() / height) {
        *error = "too large for a PNG file";
        return false;
    }

    FilterType filters[5];
    int filterCount = 0;
    // Bit n of the mask, counted from kPngFilterNone, is filter type n: 72 (8 + 64) gives kNone
    // and kAverage. A mask with none of the five bits falls back to kNone.
    for (int bit = 0; bit < 5; ++bit)
        if (settings.filterMask & (kPngFilterNone << bit)) filters[filterCount++] = FilterType(bit);
    if (filterCount == 0) filters[filterCount++] = kNone;

    std::vector<uint8_t> filtered, row16, prior, trial, stream;
    try {
        filtered.resize((rowBytes + 1) * height);
        prior.assign(rowBytes, 0);
        if (image.bits == 16) row16.resize(rowBytes);
        if (filterCount > 1) trial.resize(rowBytes);
    } catch (const std::bad_alloc&) {
        *error = "too large to encode in the memory left";
        return false;
    }
    const uint8_t* source = static_cast<const uint8_t*>(image.samples);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* row = source + y * rowBytes;
        if (image.bits == 16) {   // PNG stores the most significant byte first
            const uint16_t* wide = reinterpret_cast<const uint16_t*>(row);
            for (size_t i = 0; i < rowBytes / 2; ++i) {
                row16[2 * i] = uint8_t(wide[i] >> 8);
                row16[2 * i + 1] = uint8_t(wide[i]);
            }
            // Filtering and `prior` must see the bytes in file order, so the swapped copy replaces
            // the row.
            row = row16.data();
        }
        uint8_t* out = filtered.data() + y * (rowBytes + 1);
        FilterType chosen = filters[0];
        if (filterCount > 1) {
            uint64_t best = std::numeric_limits<uint64_t>::max();
            for (int f = 0; f < filterCount; ++f) {
                FilterRow(filters[f], row, prior.data(), rowBytes, bpp, trial.data());
                const uint64_t sum = SignedSum(trial.data(), rowBytes);
                // Strictly less, so a tie keeps the filter tried earlier, the one with the lower
                // type number.
                if (sum < best) {
                    best = sum;
                    chosen = filters[f];
                }
            }
        }
        out[0] = chosen;
        // Run again for the chosen filter, since `trial` holds the last one tried.
        FilterRow(chosen, row, prior.data(), rowBytes, bpp, out + 1);
        // The next row is predicted from these unfiltered bytes; a copy is needed as row16 is
        // overwritten for each 16-bit row.
        std::memcpy(prior.data(), row, rowBytes);
    }
    if (!ZlibCompress(filtered.data(), filtered.size(), settings.level, &stream)) {
        *error = "too large to encode in the memory left";
        return false;
    }
    // Assigning an empty vector releases the memory, which clear() would keep, before the file
    // needs a second copy of the stream.
    filtered = std::vector<uint8_t>();

    try {
        file->clear();
        file->reserve(stream.size() + 64);
        file->insert(file->end(), kSignature, kSignature + sizeof kSignature);
        std::vector<uint8_t> header;
        PutBigEndian(uint32_t(image.width), &header);
        PutBigEndian(uint32_t(image.height), &header);
        header.push_back(uint8_t(image.bits));
        header.push_back(kColourTypes[image.channels]);
        header.insert(header.end(), {0, 0, 0});   // deflate, adaptive filtering, no interlace
        PutChunk("IHDR", header.data(), header.size(), file);
        PutColourSpaceChunks(image.colorspace, file);
        // IDAT chunks hold at most 2^31 - 1 bytes; readers join them.
        constexpr size_t kChunk = size_t(1) << 24;
        // A 40 MiB stream becomes chunks of 16, 16 and 8 MiB.
        for (size_t at = 0; at < stream.size(); at += kChunk)
            PutChunk("IDAT", stream.data() + at, std::min(kChunk, stream.size() - at), file);
        PutChunk("IEND", nullptr, 0, file);
    } catch (const std::bad_alloc&) {
        *error = "too large to encode in the memory left";
        return false;
    }
    return true;
}

}  // namespace quor
