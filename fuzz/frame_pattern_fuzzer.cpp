// The frame-pattern and frame-list parsers: distinct frames give distinct
// names, and no name a pattern writes exceeds the file-name limit.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "cli/render/frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The pattern, then after a NUL byte a frame list.
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string pattern = input.substr(0, nul);
    const std::string list = nul == std::string::npos ? "" : input.substr(nul + 1);

    std::vector<int> frames;
    std::string error;
    if (!list.empty() && !quor::ParseFrameList(list, &frames, &error) && error.empty())
        std::abort();
    if (frames.size() > 1000) frames.resize(1000);
    for (int f : {0, 1, 9, 10, 99999, 123456789, 999999999}) frames.push_back(f);

    quor::FilePattern p;
    if (!quor::FilePattern::Parse(pattern, &p, &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (!p.IsSequence()) return 0;
    std::set<int> numbers(frames.begin(), frames.end());
    std::set<std::string> names;
    for (int f : numbers) {
        const std::string path = p.Path(f);
        const size_t slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (name.size() > NAME_MAX) std::abort();
        names.insert(path);
    }
    if (names.size() != numbers.size()) std::abort();
    return 0;
}
