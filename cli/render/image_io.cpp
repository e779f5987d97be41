#include "cli/render/image_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include <OpenImageIO/color.h>
#include <OpenImageIO/imageio.h>

#include "cli/render/library_quiet.h"
#include "cli/text.h"
#include "subhost/substitute_host.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

long long g_maxPixels = kDefaultMaxPixels;

// The first line of a library's message (a cut file gives one line per
// strip), or `fallback` when it gave none.
std::string FirstLine(const std::string& text, const std::string& fallback) {
    std::string line = Trim(text.substr(0, text.find('\n')));
    return line.empty() ? fallback : line;
}

std::string OneLine(const std::string& text) { return FirstLine(text, "unknown error"); }

std::string SizeText(long long width, long long height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// Files with unassociated alpha (PNG, TIFF, TGA …) keep their colour as stored.
OIIO::ImageSpec ReadConfig() {
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    return config;
}

std::unique_ptr<OIIO::ImageInput> OpenInput(const std::string& path, std::string* error) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        *error = path + ": no such file";
        return nullptr;
    }
    if (fs::is_directory(path, ec)) {
        *error = path + ": is a directory, not an image file";
        return nullptr;
    }
    // A FIFO or a device would block the reader for ever.
    if (!fs::is_regular_file(path, ec)) {
        *error = path + ": is not a regular file (a pipe, a socket or a device); quor reads "
                        "image files";
        return nullptr;
    }
    if (access(path.c_str(), R_OK) != 0) {
        *error = path + ": cannot be read (" + std::strerror(errno) + ")";
        return nullptr;
    }
    OIIO::ImageSpec config = ReadConfig();
    LibraryQuiet quiet;
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) {
        *error = path + ": not a readable image: " + OneLine(OIIO::geterror());
        return nullptr;
    }
    const OIIO::ImageSpec& spec = in->spec();
    if (spec.deep || spec.depth > 1 || spec.width < 1 || spec.height < 1 || spec.nchannels < 1) {
        in->geterror();
        *error = path + ": holds no flat 2-D image";
        return nullptr;
    }
    // Refused before any pixel is decoded: a small file may claim a huge frame.
    if (!CheckPixelLimit(path, spec.width, spec.height, error)) {
        in->geterror();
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

Channels ChannelsOf(const OIIO::ImageSpec& spec) {
    const int n = spec.nchannels;
    Channels c{};
    // Alpha only where the file declares one, by its alpha channel or a
    // channel's name, never guessed from the channel count: a file of R and
    // G has no alpha.
    c.alpha = spec.alpha_channel >= 0 && spec.alpha_channel < n ? spec.alpha_channel : -1;
    for (int i = 0; i < n && c.alpha < 0; ++i)
        if (EqualsIgnoringCase(spec.channel_name(i), "A") ||
            EqualsIgnoringCase(spec.channel_name(i), "Alpha"))
            c.alpha = i;
    for (int i = 0; i < n && c.colours < 3; ++i)
        if (i != c.alpha) c.colour[c.colours++] = i;
    for (int i = c.colours; i < 3; ++i) c.colour[i] = c.colour[0];
    return c;
}

// A reader may return success with its error state set (a cut JPEG or
// TIFF decodes the missing part as grey): either fails the frame.
bool ReadPixels(OIIO::ImageInput* in, const std::string& path, OIIO::TypeDesc type, void* data,
                std::string* error) {
    bool read;
    {
        LibraryQuiet quiet;
        read = in->read_image(0, 0, 0, in->spec().nchannels, type, data);
    }
    const bool failed = !read || in->has_error();
    const std::string message = in->geterror();
    if (failed)
        *error = path + ": cannot read its pixels: " +
                 FirstLine(message, "the file is damaged or cut short (the reader gives no reason)");
    return !failed;
}

// The pixels as floats, colour converted to sRGB (alpha as stored), then
// rounded to 8 bits.
bool ReadConverted(OIIO::ImageInput* in, const std::string& path, const std::string& from,
                   std::vector<uint8_t>* pixels, std::string* error) {
    const OIIO::ImageSpec& spec = in->spec();
    const int n = spec.nchannels;
    std::vector<float> values(pixels->size());
    if (!ReadPixels(in, path, OIIO::TypeDesc::FLOAT, values.data(), error)) return false;
    // The colour channels (one grey channel counts as three equal ones)
    // gathered into RGB triples, converted, and put back; alpha stays.
    const Channels channels = ChannelsOf(spec);
    if (channels.colours > 0) {
        OIIO::ColorConfig config;
        OIIO::ColorProcessorHandle processor = config.createColorProcessor(from, "sRGB");
        if (!processor) {
            *error = "--colorspace-in " + from + ": no conversion from this colour space to sRGB";
            return false;
        }
        const size_t pixelCount = size_t(spec.width) * size_t(spec.height);
        std::vector<float> rgb(pixelCount * 3);
        for (size_t i = 0; i < pixelCount; ++i)
            for (int c = 0; c < 3; ++c)
                rgb[i * 3 + size_t(c)] = values[i * size_t(n) + size_t(channels.colour[c])];
        processor->apply(rgb.data(), spec.width, spec.height, 3, sizeof(float), 3 * sizeof(float),
                         3 * sizeof(float) * size_t(spec.width));
        for (size_t i = 0; i < pixelCount; ++i)
            for (int c = 0; c < 3; ++c)
                values[i * size_t(n) + size_t(channels.colour[c])] = rgb[i * 3 + size_t(c)];
    }
    for (size_t i = 0; i < values.size(); ++i) {
        const float v = std::min(1.0f, std::max(0.0f, values[i]));
        (*pixels)[i] = uint8_t(v * 255.0f + 0.5f);
    }
    return true;
}

// A PNG file cut short lacks its end chunk. Decoding one makes libpng jump
// out of the library's reader, which loses a message string on the way
// (OpenImageIO 2.4), so such files are told apart before decoding.
bool EndsWithPngEnd(const std::string& path) {
    static const char kEnd[] = "IEND\xAE\x42\x60\x82";
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in.tellg();
    const std::streamoff tail = std::min<std::streamoff>(size, 4096);
    std::string bytes(size_t(tail), '\0');
    in.seekg(size - tail);
    if (!in.read(&bytes[0], tail)) return false;
    return bytes.find(std::string(kEnd, sizeof kEnd - 1)) != std::string::npos;
}

}  // namespace

std::string KeyingConversion(const std::string& fileSpace) {
    if (fileSpace.empty() || EqualsIgnoringCase(fileSpace, "sRGB")) return "";
    OIIO::ColorConfig config;
    return config.createColorProcessor(fileSpace, "sRGB") ? fileSpace : "";
}

bool ReadHeader(const std::string& path, ImageHeader* header, std::string* error) {
    auto in = OpenInput(path, error);
    if (!in) return false;
    const OIIO::ImageSpec& spec = in->spec();
    header->width = spec.width;
    header->height = spec.height;
    header->colour = ChannelsOf(spec).colours > 0;
    header->depth = spec.format.c_str();
    header->colorspace = spec.get_string_attribute("oiio:ColorSpace");
    FrameLayout& layout = header->layout;
    layout.x = spec.x;
    layout.y = spec.y;
    layout.fullX = spec.full_x;
    layout.fullY = spec.full_y;
    layout.fullWidth = spec.full_width;
    layout.fullHeight = spec.full_height;
    layout.pixelAspect = spec.get_float_attribute("PixelAspectRatio", 1.0f);
    const OIIO::ParamValue* fps = spec.find_attribute("FramesPerSecond");
    if (fps && fps->type() == OIIO::TypeRational) {
        layout.fpsNumerator = static_cast<const int*>(fps->data())[0];
        layout.fpsDenominator = static_cast<const int*>(fps->data())[1];
    } else if (fps && fps->type() == OIIO::TypeFloat) {
        layout.fpsNumerator = int(static_cast<const float*>(fps->data())[0] * 1000.0f + 0.5f);
        layout.fpsDenominator = 1000;
    }
    in->close();
    return true;
}

bool ReadFrame(const std::string& path, int rowPad, subhost::Frame* frame, std::string* error,
               const std::string& fromColorspace) {
    auto in = OpenInput(path, error);
    if (!in) return false;
    if (std::strcmp(in->format_name(), "png") == 0 && !EndsWithPngEnd(path)) {
        *error = path + ": cannot read its pixels: the file is cut short (it has no PNG end chunk)";
        return false;
    }
    const OIIO::ImageSpec spec = in->spec();
    const int n = spec.nchannels;
    try {
        std::vector<uint8_t> pixels(size_t(spec.width) * size_t(spec.height) * size_t(n));
        if (fromColorspace.empty()) {
            if (!ReadPixels(in.get(), path, OIIO::TypeDesc::UINT8, pixels.data(), error))
                return false;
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
                uint8_t* dst = frame->Pixel(x, y);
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

bool CheckPixelLimit(const std::string& path, long long width, long long height,
                     std::string* error) {
    const long long pixels = width * height;
    if (pixels <= g_maxPixels) return true;
    *error = path + ": is " + SizeText(width, height) + " = " + std::to_string(pixels) +
             " pixels, more than the limit of " + std::to_string(g_maxPixels) + " (--max-pixels)";
    return false;
}

void SetPixelLimit(long long maxPixels) {
    g_maxPixels = maxPixels;
    // The library's own limit, on the uncompressed data of a file, set to
    // let every file within ours through (up to 16 float channels).
    const long long megabytes = (maxPixels * 16 * 4 + (1 << 20) - 1) >> 20;
    OIIO::attribute("limits:imagesize_MB", int(std::min<long long>(megabytes, INT32_MAX)));
}

bool CheckPluginSize(const std::string& path, const ImageHeader& header, int rowPad,
                     std::string* error) {
    if (header.width + rowPad <= kPluginMaxSide && header.height <= kPluginMaxSide) return true;
    *error = path + ": is " + SizeText(header.width, header.height) +
             "; the plug-in keys frames of at most " + std::to_string(kPluginMaxSide) +
             " pixels in width and in height" +
             (rowPad ? " (the width counting the " + std::to_string(rowPad) +
                           " pixels of --row-pad)"
                     : "");
    return false;
}

bool CanWrite(const std::string& path, std::string* error) {
    auto out = OIIO::ImageOutput::create(path);
    if (!out) {
        *error = path + ": no image format writes this kind of file: " + OneLine(OIIO::geterror());
        return false;
    }
    return true;
}

}  // namespace quor
