// What the two plate generators share: the colours of colour.h and writing
// an 8-bit image.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "colour.h"

namespace paint {

// Writes width × height pixels of `channels` bytes; a fourth channel is
// straight (unassociated) alpha. Says what went wrong on stderr, naming the
// program and the file.
inline bool WriteImage(const char* program, const std::string& path, int width, int height,
                       int channels, const std::vector<uint8_t>& pixels) {
    auto out = OIIO::ImageOutput::create(path);
    OIIO::ImageSpec spec(width, height, channels, OIIO::TypeDesc::UINT8);
    if (channels == 4) {
        spec.alpha_channel = 3;
        spec.attribute("oiio:UnassociatedAlpha", 1);
    }
    if (!out || !out->open(path, spec) || !out->write_image(OIIO::TypeDesc::UINT8, pixels.data()) ||
        !out->close()) {
        std::fprintf(stderr, "%s: %s: %s\n", program, path.c_str(),
                     out ? out->geterror().c_str() : OIIO::geterror().c_str());
        return false;
    }
    return true;
}

}  // namespace paint
