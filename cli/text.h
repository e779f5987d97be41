// Small text helpers shared by the command's parsers, on OpenImageIO's Strutil.
#pragma once
#include <string>
#include <vector>

namespace quor {

std::string Trim(const std::string& text);
std::vector<std::string> Split(const std::string& text, char separator);
bool EqualsIgnoringCase(const std::string& a, const std::string& b);
// A value as a message quotes it: at most a few dozen characters, a longer
// one cut with its length given.
std::string Echo(const std::string& text);
// A whole decimal integer (optional sign, no spaces), of at most 18
// significant digits: more is outside every range that quor takes.
bool ParseInt(const std::string& text, long long* value);

}  // namespace quor
