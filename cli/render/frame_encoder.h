// Encoding frames into the bytes of their files, through OpenImageIO or,
// for PNG, quor's own encoder: part of the image code (image_library.h).
// EncodeFrame is declared in frame_writer.h.
#pragma once
#include <string>

#include <OpenImageIO/imageio.h>

#include "cli/render/frame_writer.h"

namespace quor {

// Encodes interleaved pixels of `pixelType` as `spec` describes the file
// (its format is the file's depth), in the format that `path`'s extension
// names.
bool EncodeImage(const std::string& path, const OIIO::ImageSpec& spec, OIIO::TypeDesc pixelType,
                 const void* pixels, EncodedFrame* encoded, std::string* error);

}  // namespace quor
