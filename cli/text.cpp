#include "cli/text.h"

#include <OpenImageIO/strutil.h>

#include <cctype>

namespace quor {

namespace Strutil = OIIO::Strutil;

std::string Trim(const std::string& text) { return Strutil::strip(text); }

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts = Strutil::splits(text, std::string(1, separator));
    // An empty text is one empty part, as every other text with no separator
    // is one part: an empty item is then refused by name like any other.
    if (parts.empty()) parts.emplace_back();
    return parts;
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) { return Strutil::iequals(a, b); }

std::string Echo(const std::string& text) {
    constexpr size_t kShown = 40;
    if (text.size() <= kShown) return text;
    // Cut on a character boundary of UTF-8.
    size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "... (" + std::to_string(text.size()) + " bytes)";
}

bool ParseInt(const std::string& text, long long* value) {
    // Strutil takes spaces around the number; a value here is the whole text.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())) ||
        std::isspace(static_cast<unsigned char>(text.back())) || !Strutil::string_is_int(text))
        return false;
    size_t digits = text.find_first_not_of("+-");
    size_t significant = text.find_first_not_of('0', digits);
    if (significant != std::string::npos && text.size() - significant > 18) return false;
    *value = Strutil::from_string<int64_t>(text);
    return true;
}

}  // namespace quor
