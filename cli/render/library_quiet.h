// The image libraries print some errors themselves ("libpng error: ..."),
// before quor's own message that already says the same. While a file is
// read or encoded their standard error goes nowhere. quor's own lines go to
// a copy of the real standard error taken before the first muting, so that
// a progress line or an error printed on one thread while another thread
// reads a file is neither lost nor held up.
#pragma once
#include <string>

namespace quor {

// Mutes standard error for its lifetime; scopes on several threads share
// one muting.
class LibraryQuiet {
public:
    LibraryQuiet();
    ~LibraryQuiet();
    LibraryQuiet(const LibraryQuiet&) = delete;
    LibraryQuiet& operator=(const LibraryQuiet&) = delete;
};

// Writes `text` to the real standard error, whole, muted or not.
void WriteError(const std::string& text);

// Whether the real standard error is a terminal.
bool ErrorIsTerminal();

}  // namespace quor
