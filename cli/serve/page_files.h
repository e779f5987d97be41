// The tuning page's files, built into quor from page/ (see cmake/embed_files.cmake),
// so that quor serve needs no data installed beside it.
#pragma once
#include <cstddef>
#include <string>

namespace quor {

struct PageFile {
    const char* name;            // "index.html", "page.js" ...
    const unsigned char* bytes;
    size_t size;
};

// nullptr when the page has no such file.
const PageFile* FindPageFile(const std::string& name);

}  // namespace quor
