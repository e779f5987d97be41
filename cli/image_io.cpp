#include "image_io.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "text.h"
#include "subhost/substitute_host.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

// The temporary file being written, for the signal handler.
char g_partialPath[4096];
volatile std::sig_atomic_t g_partialPending = 0;

void OnSignal(int sig) {
    if (g_partialPending) unlink(g_partialPath);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void SetPartial(const std::string& path) {
    g_partialPending = 0;
    if (path.size() >= sizeof g_partialPath) return;
    std::memcpy(g_partialPath, path.c_str(), path.size() + 1);
    g_partialPending = 1;
}

void ClearPartial() { g_partialPending = 0; }

std::string OneLine(std::string text) {
    text = Trim(text);
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text.empty() ? "unknown error" : text;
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

std::string PartialName(const fs::path& path) {
    // Hidden, in the same directory (so the rename stays on one file system),
    // and keeping the extension for writers that look at it.
    return (path.parent_path() / ("." + path.stem().string() + ".partial-" +
                                  std::to_string(getpid()) + path.extension().string()))
        .string();
}

}  // namespace

bool ReadHeader(const std::string& path, ImageHeader* header, std::string* error) {
    auto in = OpenInput(path, error);
    if (!in) return false;
    header->width = in->spec().width;
    header->height = in->spec().height;
    in->close();
    return true;
}

bool ReadFrame(const std::string& path, int rowPad, subhost::Frame* frame, std::string* error) {
    auto in = OpenInput(path, error);
    if (!in) return false;
    const OIIO::ImageSpec spec = in->spec();
    const int n = spec.nchannels;
    try {
        std::vector<uint8_t> pixels(size_t(spec.width) * size_t(spec.height) * size_t(n));
        if (!in->read_image(0, 0, 0, n, OIIO::TypeDesc::UINT8, pixels.data())) {
            *error = path + ": cannot read its pixels: " + OneLine(in->geterror());
            return false;
        }
        in->close();

        // Colour from the first three channels that are not alpha; one such
        // channel is grey.
        const int alpha = spec.alpha_channel >= 0 && spec.alpha_channel < n ? spec.alpha_channel
                          : n == 2                                          ? 1
                          : n >= 4                                          ? 3
                                                                            : -1;
        int colour[3];
        int found = 0;
        for (int c = 0; c < n && found < 3; ++c)
            if (c != alpha) colour[found++] = c;
        for (int i = found; i < 3; ++i) colour[i] = colour[0];

        *frame = subhost::Frame(spec.width, spec.height, rowPad);
        for (int y = 0; y < spec.height; ++y) {
            const uint8_t* src = pixels.data() + size_t(y) * size_t(spec.width) * size_t(n);
            for (int x = 0; x < spec.width; ++x, src += n) {
                uint8_t* dst = frame->Pixel(x, y);
                dst[0] = alpha >= 0 ? src[alpha] : 255;
                dst[1] = src[colour[0]];
                dst[2] = src[colour[1]];
                dst[3] = src[colour[2]];
            }
        }
    } catch (const std::bad_alloc&) {
        *error = path + ": too large to hold in memory";
        return false;
    }
    return true;
}

bool CanWrite(const std::string& path, std::string* error) {
    auto out = OIIO::ImageOutput::create(path);
    if (!out) {
        *error = path + ": no image format writes this kind of file: " + OneLine(OIIO::geterror());
        return false;
    }
    return true;
}

bool WriteFrame(const std::string& path, const subhost::Frame& frame, std::string* error) {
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

    const std::string partial = PartialName(path);
    SetPartial(partial);
    bool ok = out->open(partial, spec) &&
              out->write_image(OIIO::TypeDesc::UINT8, pixels.data()) && out->close();
    if (!ok) {
        *error = path + ": cannot be written: " + OneLine(out->geterror());
        out.reset();
        std::remove(partial.c_str());
        ClearPartial();
        return false;
    }
    out.reset();
    std::error_code ec;
    fs::rename(partial, path, ec);
    if (ec) {
        *error = path + ": cannot be written: " + ec.message();
        std::remove(partial.c_str());
        ClearPartial();
        return false;
    }
    ClearPartial();
    return true;
}

void RemovePartialOutputOnSignal() {
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGHUP, OnSignal);
}

}  // namespace quor
