// Frames on disk in a plain raw format, the same on every platform:
//   "QRAW", then width, height and rowPixels as 32-bit little-endian
//   integers, then rowPixels × height pixels of 4 bytes (alpha, red, green,
//   blue), row by row. Pixels past `width` in a row are stored too.
#pragma once
#include <string>
#include "subhost/substitute_host.h"

namespace wintest {

bool ReadRawFrame(const std::string& path, subhost::Frame* frame, std::string* error);
bool WriteRawFrame(const std::string& path, const subhost::Frame& frame, std::string* error);

}  // namespace wintest
