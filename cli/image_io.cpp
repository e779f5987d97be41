/*
 * Decodes image files into 8-bit frames and answers questions about a file before that is done.
 * ReadHeader and ReadFrame both start at OpenInput, which checks the path and then the shape of
 * the image, so the code after it can count on positive sizes and at least one channel. ReadFrame
 * decodes all channels into one interleaved buffer, directly to 8 bits or by way of ReadConverted,
 * and then copies out the channels that ChannelsOf picks. CanWrite stands apart and touches no
 * pixels.
 */
#include "image_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include <OpenImageIO/color.h>
#include <OpenImageIO/imageio.h>

#include "text.h"
#include "subhost/substitute_host.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

// Library messages can span lines, while errors here are built as one. Trimming comes first so
// that a final newline does not turn into a trailing space.
std::string OneLine(std::string text) {
    text = Trim(text);
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text.empty() ? "unknown error" : text;
}

// Files with unassociated alpha (PNG, TIFF, TGA …) keep their colour as stored.
OIIO::ImageSpec ReadConfig() {
    OIIO::ImageSpec config;
    // Without this hint OpenImageIO multiplies such colour by its alpha while reading. It has to
    // be passed when the file is opened.
    config.attribute("oiio:UnassociatedAlpha", 1);
    return config;
}

std::unique_ptr<OIIO::ImageInput> OpenInput(const std::string& path, std::string* error) {
    std::error_code ec;
    // The file system is asked before the library so that common mistakes get a plain message.
    // This overload returns false on an error instead of throwing, so a path that cannot be
    // examined is also reported as missing.
    if (!fs::exists(path, ec)) {
        *error = path + ": no such file";
        return nullptr;
    }
    if (fs::is_directory(path, ec)) {
        *error = path + ": is a directory, not an image file";
        return nullptr;
    }
    if (access(path.c_str(), R_OK) != 0) {
        *error = path + ": cannot be read (" + std::strerror(errno) + ")";
        return nullptr;
    }
    OIIO::ImageSpec config = ReadConfig();
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) {
        *error = path + ": not a readable image: " + OneLine(OIIO::geterror());
        return nullptr;
    }
    const OIIO::ImageSpec& spec = in->spec();
    if (spec.deep || spec.depth > 1 || spec.width < 1 || spec.height < 1 || spec.nchannels < 1) {
        *error = path + ": holds no flat 2-D image";
        return nullptr;
    }
    return in;
}

// The alpha channel (-1 for none) and the three channels that give red,
// green and blue: the first three that are not alpha, one such channel being
// grey. `colours` is how many there are; 0 for a file of alpha alone.
struct Channels {
    int alpha;
    int colour[3];
    int colours;
};

// Takes the alpha channel the file declares, else goes by the count: the second of two, the fourth
// of four or more, none for one or three. With alpha at index 0 of four channels, colour becomes
// 1, 2, 3.
Channels ChannelsOf(const OIIO::ImageSpec& spec) {
    const int n = spec.nchannels;
    Channels c{};
    c.alpha = spec.alpha_channel >= 0 && spec.alpha_channel < n ? spec.alpha_channel
              : n == 2                                          ? 1
              : n >= 4                                          ? 3
                                                                : -1;
    for (int i = 0; i < n && c.colours < 3; ++i)
        if (i != c.alpha) c.colour[c.colours++] = i;
    // Unfilled places repeat the first colour channel, so grey gives the same index three times.
    // With alpha alone they stay 0, which is why callers must look at `colours` before using them.
    for (int i = c.colours; i < 3; ++i) c.colour[i] = c.colour[0];
    return c;
}

// The pixels as floats, colour converted to sRGB (alpha as stored), then
// rounded to 8 bits.
bool ReadConverted(OIIO::ImageInput* in, const std::string& path, const std::string& from,
                   std::vector<uint8_t>* pixels, std::string* error) {
    const OIIO::ImageSpec& spec = in->spec();
    const int n = spec.nchannels;
    std::vector<float> values(pixels->size());
    if (!in->read_image(0, 0, 0, n, OIIO::TypeDesc::FLOAT, values.data())) {
        *error = path + ": cannot read its pixels: " + OneLine(in->geterror());
        return false;
    }
    if (n >= 3) {
        OIIO::ColorConfig config;
        OIIO::ColorProcessorHandle processor = config.createColorProcessor(from, "sRGB");
        if (!processor) {
            *error = "--colorspace-in " + from + ": no conversion from this colour space to sRGB";
            return false;
        }
        // The strides are in bytes and step a whole pixel of n floats, so channels after the third
        // are passed over unchanged.
        processor->apply(values.data(), spec.width, spec.height, 3, sizeof(float),
                         size_t(n) * sizeof(float), size_t(n) * sizeof(float) * size_t(spec.width));
    }
    for (size_t i = 0; i < values.size(); ++i) {
        // The clamp must precede the cast, since converting an out-of-range float to uint8_t is
        // undefined. 0.5 becomes 127.5 + 0.5 = 128. With 0.0f as the first argument of std::max, a
        // NaN becomes 0.
        const float v = std::min(1.0f, std::max(0.0f, values[i]));
        (*pixels)[i] = uint8_t(v * 255.0f + 0.5f);
    }
    return true;
}

}  // namespace

bool ReadHeader(const std::string& path, ImageHeader* header, std::string* error) {
    auto in = OpenInput(path, error);
    if (!in) return false;
    header->width = in->spec().width;
    header->height = in->spec().height;
    // Uses the same channel choice as ReadFrame, so the header and the decoded frame agree on
    // whether there is colour.
    header->colour = ChannelsOf(in->spec()).colours > 0;
    header->depth = in->spec().format.c_str();
    header->colorspace = in->spec().get_string_attribute("oiio:ColorSpace");
    in->close();
    return true;
}

// *frame is assigned only once the pixels are decoded, so a file that fails to read leaves the
// caller's frame untouched.
bool ReadFrame(const std::string& path, int rowPad, subhost::Frame* frame, std::string* error,
               const std::string& fromColorspace) {
    auto in = OpenInput(path, error);
    if (!in) return false;
    // A copy, not a reference, because it is still needed after in->close().
    const OIIO::ImageSpec spec = in->spec();
    const int n = spec.nchannels;
    try {
        // Widened to size_t before multiplying, as the product can exceed an int. A size that
        // memory cannot hold throws bad_alloc, caught below.
        std::vector<uint8_t> pixels(size_t(spec.width) * size_t(spec.height) * size_t(n));
        if (fromColorspace.empty()) {
            if (!in->read_image(0, 0, 0, n, OIIO::TypeDesc::UINT8, pixels.data())) {
                *error = path + ": cannot read its pixels: " + OneLine(in->geterror());
                return false;
            }
        } else if (!ReadConverted(in.get(), path, fromColorspace, &pixels, error)) {
            return false;
        }
        in->close();

        const Channels ch = ChannelsOf(spec);
        const int alpha = ch.alpha;
        *frame = subhost::Frame(spec.width, spec.height, rowPad);
        for (int y = 0; y < spec.height; ++y) {
            const uint8_t* src = pixels.data() + size_t(y) * size_t(spec.width) * size_t(n);
            for (int x = 0; x < spec.width; ++x, src += n) {
                // The address is asked of the frame for each pixel, so the padding at the row ends
                // needs no arithmetic here; `src` has no padding and simply advances by n.
                uint8_t* dst = frame->Pixel(x, y);
                // A grey and alpha pixel stored as (200, 128) comes out as 128, 200, 200, 200.
                dst[0] = alpha >= 0 ? src[alpha] : 255;
                dst[1] = ch.colours ? src[ch.colour[0]] : 0;
                dst[2] = ch.colours ? src[ch.colour[1]] : 0;
                dst[3] = ch.colours ? src[ch.colour[2]] : 0;
            }
        }
    } catch (const std::bad_alloc&) {
        *error = path + ": too large to hold in memory";
        return false;
    }
    return true;
}

// Creating the writer object does not open the path, so no file is made or changed by asking.
bool CanWrite(const std::string& path, std::string* error) {
    auto out = OIIO::ImageOutput::create(path);
    if (!out) {
        *error = path + ": no image format writes this kind of file: " + OneLine(OIIO::geterror());
        return false;
    }
    return true;
}

}  // namespace quor
