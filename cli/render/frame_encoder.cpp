#include "cli/render/frame_encoder.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <OpenImageIO/strutil.h>

#include "cli/render/library_quiet.h"
#include "cli/render/png_encoder.h"
#include "cli/text.h"
#include "subhost/substitute_host.h"

namespace quor {
namespace {

std::string OneLine(std::string text) {
    text = Trim(text);
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text.empty() ? "unknown error" : text;
}

std::string ErrnoText(int error) { return std::strerror(error); }

// The file an encoder writes into: memory, so that a format library never
// meets a full disk (libjpeg would end the process) and the bytes are
// checked when they go to the disk.
class MemoryFile {
public:
    MemoryFile() : m_fd(memfd_create("quor-frame", MFD_CLOEXEC)) {}
    ~MemoryFile() {
        if (m_fd >= 0) close(m_fd);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    bool Valid() const { return m_fd >= 0; }
    std::string Path() const { return "/proc/self/fd/" + std::to_string(m_fd); }
    bool ReadAll(std::vector<uint8_t>* bytes) const {
        struct stat st;
        if (fstat(m_fd, &st) != 0) return false;
        bytes->resize(size_t(st.st_size));
        size_t done = 0;
        while (done < bytes->size()) {
            ssize_t n = pread(m_fd, bytes->data() + done, bytes->size() - done, off_t(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }

private:
    int m_fd;
};



// PNG files of 8 or 16 bits in a colour space whose chunks quor writes
// itself (none, sRGB, linear) go through quor's own encoder: the pixels
// converted to the file's depth as the library would convert them, the
// chunks those the library writes. False with *error empty for the others,
// which the library encodes.
bool EncodeOwnPng(const std::string& path, const OIIO::ImageSpec& spec, OIIO::TypeDesc pixelType,
                  const void* pixels, EncodedFrame* encoded, std::string* error) {
    const std::string colorspace = spec.get_string_attribute("oiio:ColorSpace");
    const bool eightBits = spec.format == OIIO::TypeDesc::UINT8;
    if ((!eightBits && spec.format != OIIO::TypeDesc::UINT16) || spec.nchannels < 1 ||
        spec.nchannels > 4 || spec.width <= 0 || spec.height <= 0 || spec.depth != 1 ||
        (!colorspace.empty() && colorspace != "sRGB" && !OIIO::Strutil::iequals(colorspace, "linear")))
        return false;
    PngImage image;
    image.width = spec.width;
    image.height = spec.height;
    image.channels = spec.nchannels;
    image.bits = eightBits ? 8 : 16;
    image.colorspace = colorspace;
    std::vector<uint8_t> converted;
    const size_t values = size_t(spec.width) * size_t(spec.height) * size_t(spec.nchannels);
    if (pixelType == spec.format) {
        image.samples = pixels;
    } else {
        try {
            converted.resize(values * spec.format.size());
        } catch (const std::bad_alloc&) {
            *error = path + ": too large to hold in memory";
            return false;
        }
        if (!OIIO::convert_pixel_values(pixelType, pixels, spec.format, converted.data(),
                                        int(std::min<size_t>(values, INT_MAX))) ||
            values > size_t(INT_MAX))
            return false;
        image.samples = converted.data();
    }
    PngSettings settings;
    settings.level = spec.get_int_attribute("png:compressionLevel", settings.level);
    settings.filterMask = spec.get_int_attribute("png:filter", settings.filterMask);
    std::string why;
    if (!EncodePng(image, settings, &encoded->bytes, &why)) {
        *error = path + ": cannot be encoded: " + why;
        return false;
    }
    return true;
}

// Writes the pixels (of `pixelType`, interleaved as `spec` says) through
// `out` into memory.
bool EncodePixels(const std::string& path, std::unique_ptr<OIIO::ImageOutput> out,
                  const OIIO::ImageSpec& spec, OIIO::TypeDesc pixelType, const void* pixels,
                  EncodedFrame* encoded, std::string* error) {
    std::string ownError;
    if (out->format_name() == std::string("png") &&
        EncodeOwnPng(path, spec, pixelType, pixels, encoded, &ownError))
        return true;
    if (!ownError.empty()) {
        *error = ownError;
        return false;
    }
    LibraryQuiet quiet;
    // Formats that take an in-memory stream get one; the others write into
    // an anonymous memory file through its /proc name.
    if (out->supports("ioproxy")) {
        OIIO::Filesystem::IOVecOutput memory;
        bool ok = out->set_ioproxy(&memory) && out->open(path, spec) &&
                  out->write_image(pixelType, pixels) && out->close();
        // Writers' results decide: the TIFF writer of this library leaves a
        // message about Exif data behind on every successful write.
        const std::string message = out->geterror();
        if (!ok) {
            *error = path + ": cannot be encoded: " + OneLine(message);
            return false;
        }
        out.reset();
        encoded->bytes = std::move(memory.buffer());
        return true;
    }
    MemoryFile memory;
    if (!memory.Valid()) {
        *error = path + ": cannot be encoded: " + ErrnoText(errno);
        return false;
    }
    bool ok = out->open(memory.Path(), spec) &&
              out->write_image(pixelType, pixels) && out->close();
    const std::string message = out->geterror();
    if (!ok) {
        *error = path + ": cannot be encoded: " + OneLine(message);
        return false;
    }
    out.reset();
    if (!memory.ReadAll(&encoded->bytes)) {
        *error = path + ": cannot be encoded: " + ErrnoText(errno);
        return false;
    }
    return true;
}

}  // namespace

bool EncodeFrame(const std::string& path, const subhost::Frame& frame, EncodedFrame* encoded,
                 std::string* error) {
    auto out = OIIO::ImageOutput::create(path);
    if (!out) {
        *error = path + ": no image format writes this kind of file: " + OneLine(OIIO::geterror());
        return false;
    }
    const bool withAlpha = out->supports("alpha");
    const int n = withAlpha ? 4 : 3;
    OIIO::ImageSpec spec(frame.width, frame.height, n, OIIO::TypeDesc::UINT8);
    if (withAlpha) {
        spec.alpha_channel = 3;
        spec.attribute("oiio:UnassociatedAlpha", 1);
    }
    std::vector<uint8_t> pixels;
    try {
        pixels.resize(size_t(frame.width) * size_t(frame.height) * size_t(n));
    } catch (const std::bad_alloc&) {
        *error = path + ": too large to hold in memory";
        return false;
    }
    uint8_t* dst = pixels.data();
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x, dst += n) {
            const uint8_t* src = frame.Pixel(x, y);
            dst[0] = src[1];
            dst[1] = src[2];
            dst[2] = src[3];
            if (withAlpha) dst[3] = src[0];
        }
    }

    return EncodePixels(path, std::move(out), spec, OIIO::TypeDesc::UINT8, pixels.data(), encoded,
                        error);
}

bool EncodeImage(const std::string& path, const OIIO::ImageSpec& spec, OIIO::TypeDesc pixelType,
                 const void* pixels, EncodedFrame* encoded, std::string* error) {
    auto out = OIIO::ImageOutput::create(path);
    if (!out) {
        *error = path + ": no image format writes this kind of file: " + OneLine(OIIO::geterror());
        return false;
    }
    return EncodePixels(path, std::move(out), spec, pixelType, pixels, encoded, error);
}

}  // namespace quor
