// Small text helpers shared by the command's parsers.
#pragma once
#include <string>
#include <vector>

namespace quor {

std::string Trim(const std::string& text);
std::vector<std::string> Split(const std::string& text, char separator);
bool EqualsIgnoringCase(const std::string& a, const std::string& b);
// A whole decimal integer (optional sign); false on anything else or overflow.
bool ParseInt(const std::string& text, long long* value);

}  // namespace quor
