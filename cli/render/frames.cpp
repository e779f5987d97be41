#include "cli/render/frames.h"

#include <OpenImageIO/filesystem.h>

#include <algorithm>
#include <climits>
#include <set>

#include "cli/text.h"

namespace quor {
namespace {

namespace Filesystem = OIIO::Filesystem;

// More frames than any shot has; stops "0-2000000000" from eating memory.
constexpr long long kMaxFrames = 1000000;
constexpr long long kMaxFrameNumber = 999999999;

// Zero padding beyond this is surely a mistake ("########" is already 32).
constexpr int kMaxDigits = 32;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits only, leading zeros allowed, at most kMaxFrameNumber.
bool ParseFrameNumber(const std::string& text, long long* value) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), IsDigit)) return false;
    size_t first = text.find_first_not_of('0');
    std::string significant = first == std::string::npos ? "0" : text.substr(first);
    if (significant.size() > 9) return false;
    return ParseInt(significant, value);
}

// A frame number as the library normalises it: "%d" or "%0Nd". A '%' not
// followed by these (and "%5d", space padding) is an ordinary character.
struct Conversion {
    size_t start = 0, end = 0;
    long long digits = 0;
};

std::vector<Conversion> FindConversions(const std::string& name) {
    std::vector<Conversion> found;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '%') continue;
        size_t j = i + 1;
        bool zero = j < name.size() && name[j] == '0';
        size_t widthStart = zero ? j + 1 : j;
        size_t k = widthStart;
        while (k < name.size() && IsDigit(name[k])) ++k;
        bool hasWidth = k > widthStart;
        if (k >= name.size() || name[k] != 'd' || (zero ? !hasWidth : hasWidth)) continue;
        Conversion c;
        c.start = i;
        c.end = k + 1;
        if (hasWidth && !ParseInt(name.substr(widthStart, k - widthStart), &c.digits))
            c.digits = kMaxDigits + 1;  // refused by the caller
        found.push_back(c);
        i = k;
    }
    return found;
}

// The frames of a list or of a range embedded in a file name, each item
// checked before the library expands it: the library takes negative
// numbers, complements ("1-10y2") and repeated frames, none of which a
// sequence of files can mean.
bool ExpandFrameList(const std::string& text, const std::string& bad, std::vector<int>* frames,
                     std::string* error) {
    frames->clear();
    std::set<int> seen;
    long long total = 0;
    for (const std::string& rawItem : Split(text, ',')) {
        const std::string item = Trim(rawItem);
        long long first, last, step = 1;
        size_t dash = item.find('-');
        bool ok;
        if (dash == std::string::npos) {
            ok = ParseFrameNumber(item, &first);
            last = first;
        } else {
            std::string rest = item.substr(dash + 1);
            size_t x = rest.find('x');
            std::string lastText = x == std::string::npos ? rest : rest.substr(0, x);
            ok = ParseFrameNumber(item.substr(0, dash), &first) && ParseFrameNumber(lastText, &last) &&
                 (x == std::string::npos || (ParseFrameNumber(rest.substr(x + 1), &step) && step >= 1));
        }
        if (!ok) {
            *error = bad + "\"" + item + "\" is not a frame number, A-B or A-BxSTEP";
            return false;
        }
        if (first > kMaxFrameNumber || last > kMaxFrameNumber) {
            *error = bad + "frame numbers go up to " + std::to_string(kMaxFrameNumber);
            return false;
        }
        total += (last >= first ? last - first : first - last) / step + 1;
        if (total > kMaxFrames) {
            *error = bad + "more than " + std::to_string(kMaxFrames) + " frames";
            return false;
        }
        std::vector<int> expanded;
        if (!Filesystem::enumerate_sequence(item, expanded)) {
            *error = bad + "\"" + item + "\" is not a frame number, A-B or A-BxSTEP";
            return false;
        }
        for (int f : expanded) {
            if (!seen.insert(f).second) {
                *error = bad + "frame " + std::to_string(f) + " is listed twice";
                return false;
            }
            frames->push_back(f);
        }
    }
    return true;
}

}  // namespace

bool FilePattern::Parse(const std::string& path, FilePattern* pattern, std::string* error) {
    FilePattern p;
    p.m_text = path;
    size_t slash = path.rfind('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    p.m_directory = path.substr(0, nameStart);
    const std::string name = path.substr(nameStart);

    // '#' and '@' become "%0Nd" and a range before them ("shot.1-10#.exr")
    // comes out as the frame list; a name the library cannot read as a
    // pattern ("50%.png") is a still.
    std::string normalized, range;
    if (!Filesystem::parse_pattern(name.c_str(), 0, normalized, range)) normalized = name;
    std::vector<Conversion> numbers = FindConversions(normalized);
    // The library turns only the first run of '#' and '@' into a number.
    bool moreHashes = normalized.find_first_of("#@") != std::string::npos;
    if (numbers.size() + (moreHashes ? 1 : 0) > 1) {
        *error = path + ": a file name may hold one frame number only";
        return false;
    }
    if (numbers.empty()) {
        *pattern = p;
        return true;
    }
    const Conversion& number = numbers.front();
    if (number.digits > kMaxDigits) {
        *error = path + ": a frame number has at most " + std::to_string(kMaxDigits) + " digits";
        return false;
    }
    // Every name the pattern writes must fit the file-name limit; the
    // longest number has 9 digits (kMaxFrameNumber) or the padding.
    if (normalized.size() - (number.end - number.start) +
            size_t(std::max<long long>(number.digits, 9)) >
        size_t(NAME_MAX)) {
        *error = path + ": the file names would be longer than " + std::to_string(NAME_MAX) +
                 " bytes";
        return false;
    }
    if (!range.empty() && !ExpandFrameList(range, path + ": ", &p.m_range, error)) return false;
    p.m_hasRange = !range.empty();
    p.m_sequence = true;
    p.m_prefix = normalized.substr(0, number.start);
    p.m_suffix = normalized.substr(number.end);
    p.m_digits = int(number.digits);
    p.m_hashes = std::count(name.begin(), name.end(), '#') > 1;
    *pattern = p;
    return true;
}

std::string FilePattern::Path(int frame) const {
    if (!m_sequence) return m_text;
    std::string number = std::to_string(frame);
    if (int(number.size()) < m_digits) number.insert(0, size_t(m_digits) - number.size(), '0');
    return m_directory + m_prefix + number + m_suffix;
}

std::string FilePattern::WithoutFrameRange() const {
    if (!m_hasRange) return m_text;
    const std::string number =
        m_digits ? "%0" + std::to_string(m_digits) + "d" : std::string("%d");
    return m_directory + m_prefix + number + m_suffix;
}

std::vector<int> FilePattern::Scan() const {
    std::vector<int> frames;
    if (!m_sequence) return frames;
    // The names in the folder are matched here rather than by the library's
    // scan, which turns the whole path into a regular expression and so
    // finds nothing in a folder named "a$b" or "take+1". Only the names this
    // pattern writes count: "fg.12.png" is not frame 12 of "fg.####.png",
    // nor is "fg.12345.png" a frame of "fg.%04d.png".
    std::vector<std::string> entries;
    if (!Filesystem::get_directory_entries(m_directory.empty() ? "." : m_directory, entries)) {
        return frames;
    }
    for (const std::string& entry : entries) {
        const std::string name = Filesystem::filename(entry);
        if (name.size() <= m_prefix.size() + m_suffix.size()) continue;
        if (name.compare(0, m_prefix.size(), m_prefix) != 0) continue;
        if (name.compare(name.size() - m_suffix.size(), m_suffix.size(), m_suffix) != 0) continue;
        long long number = 0;
        const size_t digits = name.size() - m_prefix.size() - m_suffix.size();
        if (!ParseFrameNumber(name.substr(m_prefix.size(), digits), &number)) continue;
        const int frame = int(number);
        if (name != Filesystem::filename(Path(frame))) continue;
        if (!Filesystem::is_regular(Path(frame))) continue;
        frames.push_back(frame);
    }
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    return frames;
}

bool ParseFrameList(const std::string& text, std::vector<int>* frames, std::string* error) {
    return ExpandFrameList(text, "--frames \"" + text + "\": ", frames, error);
}

}  // namespace quor

namespace quor {

std::string FrameListText(const std::vector<int>& frames) {
    std::string text;
    for (size_t i = 0; i < frames.size();) {
        size_t j = i;
        while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1) ++j;
        if (!text.empty()) text += ",";
        text += std::to_string(frames[i]);
        if (j > i) text += "-" + std::to_string(frames[j]);
        i = j + 1;
    }
    return text;
}

}  // namespace quor
