// JSON for preset files and listings, read and quoted by nlohmann-json.
// Objects keep their members in file order so that messages can follow it.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace quor {

class JsonValue {
public:
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject };

    Kind kind = kNull;
    bool boolean = false;
    double number = 0;
    std::string text;                                       // kString
    std::vector<JsonValue> items;                           // kArray
    std::vector<std::pair<std::string, JsonValue>> members; // kObject, in file order

    bool IsNumber() const { return kind == kNumber; }
    bool IsString() const { return kind == kString; }
};

// Parses a whole document. On failure returns false and puts the line,
// column and the reason into *error.
bool ParseJson(const std::string& document, JsonValue* value, std::string* error);

// A value written back compactly, as in messages.
std::string JsonWrite(const JsonValue& value);

// `text` as a JSON string literal, quotes included.
std::string JsonQuote(const std::string& text);
// Whether JsonQuote keeps every byte of `text` (it is UTF-8).
bool IsUtf8(const std::string& text);

// A number as JSON writes it: integers without a fraction, others with the
// few decimals that 16.16 values need.
std::string JsonNumber(double value);

}  // namespace quor
