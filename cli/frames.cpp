/*
 * Turns frame numbers into file names and back, and reads frame lists given as text.
 * FilePattern::Parse splits a path once into directory, prefix, suffix and digit count; Path puts
 * a number back between them, and Scan walks the directory and keeps the names that Path itself
 * would write. ParseFrameList knows nothing of patterns but shares ParseFrameNumber with Scan, so
 * both take the same spelling of a number.
 */
#include "frames.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

#include "text.h"

namespace quor {
namespace {

// More frames than any shot has; stops "0-2000000000" from eating memory.
constexpr long long kMaxFrames = 1000000;
// Nine digits, so a number accepted here fits a 32-bit int and the int casts further down lose
// nothing.
constexpr long long kMaxFrameNumber = 999999999;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Zero padding beyond this is surely a mistake ("########" is already 32).
constexpr int kMaxDigits = 32;

// Digits only, leading zeros allowed, at most kMaxFrameNumber.
bool ParseFrameNumber(const std::string& text, long long* value) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), IsDigit)) return false;
    // Padding zeros go first so that the length test counts significant digits: "0000000012"
    // becomes "12", and "000", which has no other digit, becomes "0".
    size_t first = text.find_first_not_of('0');
    std::string significant = first == std::string::npos ? "0" : text.substr(first);
    if (significant.size() > 9) return false;
    return ParseInt(significant, value);
}

}  // namespace

bool FilePattern::Parse(const std::string& path, FilePattern* pattern, std::string* error) {
    FilePattern p;
    // Filled as a local and copied out at the end, so a refused path leaves *pattern as it was.
    p.m_text = path;
    size_t slash = path.rfind('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // Keeps its trailing slash, or is empty without one, so Path can join the parts by plain
    // concatenation. Placeholders are looked for in the name alone; a '#' in a directory is
    // ordinary text.
    p.m_directory = path.substr(0, nameStart);
    const std::string name = path.substr(nameStart);

    size_t start = 0, end = 0;
    int digits = 0;
    int hashes = 0;
    int found = 0;
    for (size_t i = 0; i < name.size();) {
        char c = name[i];
        if (c == '#' || c == '@') {
            size_t j = i;
            int n = 0;
            while (j < name.size() && (name[j] == '#' || name[j] == '@')) {
                // A '#' stands for four digits and a '@' for one, and a mixed run adds up: "#@@"
                // gives 4 + 1 + 1 = 6.
                n += name[j] == '#' ? 4 : 1;
                hashes += name[j] == '#';
                ++j;
            }
            start = i;
            end = j;
            digits = n;
            ++found;
            i = j;
            continue;
        }
        if (c == '%') {
            // %d or %0Nd; any other '%' is an ordinary character.
            size_t j = i + 1;
            bool zero = j < name.size() && name[j] == '0';
            size_t widthStart = zero ? j + 1 : j;
            size_t k = widthStart;
            while (k < name.size() && IsDigit(name[k])) ++k;
            bool hasWidth = k > widthStart;
            // A width needs the leading zero and the zero needs a width: "%d" and "%04d" match,
            // while "%4d" and "%0d" stay literal text.
            if (k < name.size() && name[k] == 'd' && (zero ? hasWidth : !hasWidth)) {
                long long width = 0;
                if (hasWidth && !ParseInt(name.substr(widthStart, k - widthStart), &width))
                    width = kMaxDigits + 1;   // refused below
                start = i;
                end = k + 1;
                digits = int(width);
                ++found;
                i = k + 1;
                continue;
            }
        }
        ++i;
    }
    // Tested before the digit count, because start, end and digits describe just the last
    // placeholder met.
    if (found > 1) {
        *error = path + ": a file name may hold one frame number only";
        return false;
    }
    if (digits > kMaxDigits) {
        *error = path + ": a frame number has at most " + std::to_string(kMaxDigits) + " digits";
        return false;
    }
    if (found == 1) {
        p.m_sequence = true;
        p.m_prefix = name.substr(0, start);
        p.m_suffix = name.substr(end);
        p.m_digits = digits;
        p.m_hashes = hashes > 1;
    }
    *pattern = p;
    return true;
}

// The width is a minimum: with four digits, frame 12 gives "0012" and frame 12345 gives "12345". A
// path without a placeholder gives the same file for every frame.
std::string FilePattern::Path(int frame) const {
    if (!m_sequence) return m_text;
    char number[32];
    std::snprintf(number, sizeof number, "%0*d", m_digits, frame);
    return m_directory + m_prefix + number + m_suffix;
}

std::vector<int> FilePattern::Scan() const {
    std::vector<int> frames;
    if (!m_sequence) return frames;
    namespace fs = std::filesystem;
    // The error_code overloads keep the walk from throwing: a directory that cannot be opened
    // gives an empty list, and a failure midway ends the loop with the frames found so far.
    std::error_code ec;
    fs::path dir = m_directory.empty() ? fs::path(".") : fs::path(m_directory);
    for (fs::directory_iterator it(dir, ec), last; !ec && it != last; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Leaves at least one character for the number and stops prefix and suffix from sharing
        // characters: "a1b" begins with "a1" and ends with "1b" but is too short for both. The
        // subtractions below rely on this too.
        if (name.size() <= m_prefix.size() + m_suffix.size()) continue;
        if (name.compare(0, m_prefix.size(), m_prefix) != 0) continue;
        if (name.compare(name.size() - m_suffix.size(), m_suffix.size(), m_suffix) != 0) continue;
        long long frame;
        std::string number =
            name.substr(m_prefix.size(), name.size() - m_prefix.size() - m_suffix.size());
        if (!ParseFrameNumber(number, &frame)) continue;
        // Only names this pattern writes: "fg.12.png" is not frame 12 of "fg.####.png".
        if (Path(int(frame)) != m_directory + name) continue;
        // Separate from ec, so an entry whose type cannot be read is skipped without ending the
        // walk.
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        frames.push_back(int(frame));
    }
    // Directory order is unspecified. There are no duplicates to remove, since one frame number
    // gives one name.
    std::sort(frames.begin(), frames.end());
    return frames;
}

// Keeps the order as written, so a list can run backwards: "10-1x4" gives 10, 6, 2. On failure
// *frames may hold the items read before the bad one.
bool ParseFrameList(const std::string& text, std::vector<int>* frames, std::string* error) {
    frames->clear();
    // Spans all items, so an overlap such as "1-5,3" is refused as well as a plain repeat.
    std::set<int> seen;
    for (const std::string& rawItem : Split(text, ',')) {
        const std::string item = Trim(rawItem);
        const std::string bad = "--frames \"" + text + "\": ";
        long long first, last, step = 1;
        size_t dash = item.find('-');
        if (dash == std::string::npos) {
            if (!ParseFrameNumber(item, &first)) {
                *error = bad + "\"" + item + "\" is not a frame number, A-B or A-BxSTEP";
                return false;
            }
            last = first;
        } else {
            std::string rest = item.substr(dash + 1);
            size_t x = rest.find('x');
            std::string lastText = x == std::string::npos ? rest : rest.substr(0, x);
            // A step of 0 is refused because the loop below would never advance. "-3" fails here
            // too, as the text before its dash is empty.
            if (!ParseFrameNumber(item.substr(0, dash), &first) ||
                !ParseFrameNumber(lastText, &last) ||
                (x != std::string::npos && (!ParseFrameNumber(rest.substr(x + 1), &step) ||
                                            step < 1))) {
                *error = bad + "\"" + item + "\" is not a frame number, A-B or A-BxSTEP";
                return false;
            }
        }
        if (first > kMaxFrameNumber || last > kMaxFrameNumber) {
            *error = bad + "frame numbers go up to " + std::to_string(kMaxFrameNumber);
            return false;
        }
        long long direction = last >= first ? 1 : -1;
        // Stops before passing the end, which need not be hit: "1-10x4" gives 1, 5, 9.
        for (long long f = first; direction > 0 ? f <= last : f >= last; f += direction * step) {
            if (!seen.insert(int(f)).second) {
                *error = bad + "frame " + std::to_string(f) + " is listed twice";
                return false;
            }
            if (static_cast<long long>(frames->size()) >= kMaxFrames) {
                *error = bad + "more than " + std::to_string(kMaxFrames) + " frames";
                return false;
            }
            frames->push_back(int(f));
        }
    }
    return true;
}

}  // namespace quor
