// The plug-in's sequence record as a file: exactly its 16 bytes in their flat
// form (the record holds no pointers). Bytes 0 to 7 are reserved and zero in
// every record the plug-in makes; a file with anything else there is not one
// of ours and is refused.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace subhost {

typedef std::array<uint8_t, 16> SequenceBytes;

// Reads and checks a sequence-data file. Errors name the file.
// A file whose bytes 8 to 15 no render of the plug-in leaves (FromSetUp) is
// refused as well.
bool ReadSequenceFile(const std::string& path, SequenceBytes* bytes, std::string* error);

// Whether bytes 8 to 15 hold what set-up and renders can leave there: bytes
// 14 and 15 zero, and a refined colour (11 to 13) in the direction of the
// picked one (8 to 10) unless either is black.
bool FromSetUp(const SequenceBytes& bytes);

}  // namespace subhost
