// quor's own PNG files: read back by libpng and by OpenImageIO with every
// sample as it was given, for every channel layout, depth, level and filter.
#include "cli/render/png_encoder.h"

#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

namespace {

struct Shape {
    int width, height, channels, bits;
};

// Samples that exercise every filter: a ramp, steps and noise.
std::vector<uint8_t> Samples(const Shape& s) {
    // Counts samples, not bytes: 5x4 with 3 channels is 60 values, which take 120 bytes at 16
    // bits.
    const size_t values = size_t(s.width) * size_t(s.height) * size_t(s.channels);
    std::vector<uint8_t> bytes(values * size_t(s.bits / 8));
    uint32_t seed = 12345;
    for (size_t i = 0; i < values; ++i) {
        // A fixed seed and wrapping unsigned arithmetic give the same bytes on each run, so a
        // failure can be repeated.
        seed = seed * 1664525u + 1013904223u;
        const size_t x = (i / size_t(s.channels)) % size_t(s.width);
        // One value in five is noise from the seed's high bits. The rest climb 37 per column, with
        // a step of 0, 1000 or 2000 by index. In the 7-wide, 2-channel shape, i = 17 is pixel 8,
        // so x = 1 and v = 37 + 2000 = 2037, stored in 8 bits as 245.
        const uint32_t v = (i % 5 == 0) ? (seed >> 16) : uint32_t(x * 37 + (i % 3) * 1000);
        if (s.bits == 8) {
            bytes[i] = uint8_t(v);
        } else {
            // The factor spreads the small ramp over the 16-bit range and lets it wrap: v = 1037
            // becomes 79849, stored as 14313.
            const uint16_t wide = uint16_t(v * 77u);
            std::memcpy(bytes.data() + 2 * i, &wide, 2);
        }
    }
    return bytes;
}

// A read position in a borrowed buffer, handed to libpng's read callback; the vector has to
// outlive the read.
struct Reader {
    const std::vector<uint8_t>* file;
    size_t at = 0;
};

// libpng's own reading of the file: samples in this machine's order, or an
// empty vector with *error set.
std::vector<uint8_t> ReadWithLibpng(const std::vector<uint8_t>& file, const Shape& s,
                                    std::string* error) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> samples;
    Reader reader{&file};
    // With no error handler installed, libpng reports a failure by jumping back here, where setjmp
    // then returns nonzero. This has to be set up before the first call that reads the file.
    if (setjmp(png_jmpbuf(png))) {
        *error = "libpng refused the file";
        png_destroy_read_struct(&png, &info, nullptr);
        return {};
    }
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep data, png_size_t size) {
        Reader* r = static_cast<Reader*>(png_get_io_ptr(p));
        // A truncated file ends in libpng's error path instead of a copy from beyond the vector.
        if (r->at + size > r->file->size()) png_error(p, "past the end");
        std::memcpy(data, r->file->data() + r->at, size);
        r->at += size;
    });
    png_read_info(png, info);
    // The buffer below is sized from s, not from the file, so a different shape must be turned
    // away before libpng writes any rows.
    if (int(png_get_image_width(png, info)) != s.width ||
        int(png_get_image_height(png, info)) != s.height ||
        int(png_get_channels(png, info)) != s.channels ||
        int(png_get_bit_depth(png, info)) != s.bits) {
        *error = "libpng reads another shape";
        png_destroy_read_struct(&png, &info, nullptr);
        return {};
    }
    // PNG stores 16-bit samples high byte first, while Samples copies them in machine order. The
    // swap has to be requested before the rows are read.
    if (s.bits == 16) png_set_swap(png);   // to this machine's order (little-endian)
    const size_t rowBytes = size_t(s.width) * size_t(s.channels) * size_t(s.bits / 8);
    samples.resize(rowBytes * size_t(s.height));
    std::vector<png_bytep> rows(size_t(s.height));
    for (int y = 0; y < s.height; ++y) rows[size_t(y)] = samples.data() + size_t(y) * rowBytes;
    png_read_image(png, rows.data());
    // Reads on to the end chunk, so damage after the pixel data is reported too.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return samples;
}

// A second, independent reader. Failure gives an empty vector, which cannot equal the non-empty
// samples, so the caller's comparison fails.
std::vector<uint8_t> ReadWithLibrary(const std::vector<uint8_t>& file, const Shape& s,
                                     std::string* colorspace) {
    OIIO::Filesystem::IOMemReader memory(const_cast<uint8_t*>(file.data()), file.size());
    OIIO::ImageSpec config;
    // Otherwise OpenImageIO multiplies colour by alpha, and layouts with alpha would not match the
    // samples given.
    config.attribute("oiio:UnassociatedAlpha", 1);   // colour as stored, as quor reads it
    void* proxy = &memory;
    // A PTR attribute is passed as the address of the pointer, hence the separate proxy variable.
    // No frame.png exists on disk; its extension selects the PNG reader. memory is declared before
    // in, so it outlives it.
    config.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy);
    auto in = OIIO::ImageInput::open("frame.png", &config);
    if (!in) {
        ADD_FAILURE() << OIIO::geterror();
        return {};
    }
    const OIIO::ImageSpec& spec = in->spec();
    if (spec.width != s.width || spec.height != s.height || spec.nchannels != s.channels) return {};
    *colorspace = spec.get_string_attribute("oiio:ColorSpace");
    std::vector<uint8_t> samples(size_t(s.width) * size_t(s.height) * size_t(s.channels) *
                                 size_t(s.bits / 8));
    if (!in->read_image(0, 0, 0, s.channels,
                        s.bits == 8 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16,
                        samples.data()))
        return {};
    return samples;
}

TEST(PngEncoderTest, EveryLayoutDepthLevelAndFilterReadsBackUnchanged) {
    // Channel counts 1 to 4 each appear at both depths. Width 1 leaves filters no left neighbour,
    // and height 1 leaves them no row above.
    const Shape shapes[] = {{1, 1, 1, 8}, {7, 3, 2, 8},  {13, 5, 3, 8}, {33, 9, 4, 8},
                            {1, 6, 1, 16}, {5, 4, 3, 16}, {9, 7, 4, 16}, {4, 3, 2, 16}};
    // Filters are bit flags: besides the single ones and the full set, the last entry tries a
    // partial set of two.
    const int filters[] = {quor::kPngFilterNone, quor::kPngFilterSub,   quor::kPngFilterUp,
                           quor::kPngFilterAverage, quor::kPngFilterPaeth, quor::kPngFilterAll,
                           quor::kPngFilterSub | quor::kPngFilterPaeth};
    for (const Shape& s : shapes) {
        const std::vector<uint8_t> samples = Samples(s);
        for (int level : {0, 1, 2, 6, 9}) {
            for (int filter : filters) {
                const std::string what = std::to_string(s.width) + "x" + std::to_string(s.height) +
                                         "x" + std::to_string(s.channels) + " " +
                                         std::to_string(s.bits) + "-bit, level " +
                                         std::to_string(level) + ", filter " +
                                         std::to_string(filter);
                quor::PngImage image;
                image.samples = samples.data();
                image.width = s.width;
                image.height = s.height;
                image.channels = s.channels;
                image.bits = s.bits;
                quor::PngSettings settings;
                settings.level = level;
                settings.filterMask = filter;
                std::vector<uint8_t> file;
                std::string error;
                ASSERT_TRUE(quor::EncodePng(image, settings, &file, &error)) << what << ": " << error;
                // The reader's message replaces the encoder's in error before it is printed.
                EXPECT_EQ(ReadWithLibpng(file, s, &error), samples) << what << ": " << error;
                std::string colorspace;
                EXPECT_EQ(ReadWithLibrary(file, s, &colorspace), samples) << what;
            }
        }
    }
}

TEST(PngEncoderTest, ColourSpacesReadBackAsTheLibraryNamesThem) {
    const Shape s{6, 4, 4, 8};
    const std::vector<uint8_t> samples = Samples(s);
    for (const char* space : {"sRGB", "Linear"}) {
        quor::PngImage image;
        image.samples = samples.data();
        image.width = s.width;
        image.height = s.height;
        image.channels = s.channels;
        // bits is left unset, so this relies on PngImage defaulting to 8, the depth ReadWithLibpng
        // checks for.
        image.colorspace = space;
        std::vector<uint8_t> file;
        std::string error, read;
        ASSERT_TRUE(quor::EncodePng(image, {}, &file, &error)) << error;
        EXPECT_EQ(ReadWithLibpng(file, s, &error), samples) << space << ": " << error;
        EXPECT_EQ(ReadWithLibrary(file, s, &read), samples) << space;
        EXPECT_EQ(read, space);
    }
}

TEST(PngEncoderTest, RefusesWhatPngCannotHold) {
    const uint8_t pixel[4] = {};
    // Each entry breaks one rule: zero width, five channels, 12 bits, null samples. pixel holds
    // only 4 bytes, so five channels must be refused before any sample is read.
    const quor::PngImage bad[] = {{pixel, 0, 1, 4, 8, ""},
                                  {pixel, 1, 1, 5, 8, ""},
                                  {pixel, 1, 1, 3, 12, ""},
                                  {nullptr, 1, 1, 3, 8, ""}};
    for (const quor::PngImage& image : bad) {
        std::vector<uint8_t> file;
        std::string error;
        EXPECT_FALSE(quor::EncodePng(image, {}, &file, &error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
