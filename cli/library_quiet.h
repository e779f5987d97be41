// The image libraries print some errors themselves ("libpng error: ..."),
// before quor's own message that already says the same. While a file is
// read their standard error goes nowhere; quor's own lines wait for it.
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

// Writes `text` to standard error once no LibraryQuiet is alive.
void WriteError(const std::string& text);

}  // namespace quor
