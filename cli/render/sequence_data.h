// The sequence data file: the plug-in's 16-byte per-sequence record, exactly
// as the host stores it with a project (its flat form). With one file, every
// task of a shot that a farm splits keys against the chroma colour refined
// once, on the shot's first frame.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "cli/values/chroma_pick.h"
#include "subhost/sequence_file.h"

namespace quor {

using subhost::SequenceBytes;

// The two colours of a sequence record, read by name from the plug-in's
// own layout of it: the chroma colour last refined, and what the refinement
// made of it.
struct RecordColours {
    Rgb picked, refined;
};
RecordColours ColoursOf(const SequenceBytes& bytes);

// Reads FILE. *exists is false (and the result true) when there is no such
// file. A file of another size, or whose reserved bytes 0 to 7 are not zero,
// is refused with a message naming it.
bool ReadSequenceData(const std::string& path, SequenceBytes* bytes, bool* exists,
                      std::string* error);

// Writes the file as output frames are written (temporary name, checked
// writes, fsync, rename), so that a reader sees the old file, no file or the
// whole new one.
bool WriteSequenceData(const std::string& path, const SequenceBytes& bytes, std::string* error);

}  // namespace quor
