#include "cli/values/json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace quor {
namespace {

// Deep enough for any preset; keeps the tree (and its recursive writer and
// destructor) shallow whatever a hostile file holds.
constexpr int kMaxDepth = 64;

// Builds a JsonValue from the library's events. Unlike the library's own
// object type it keeps members in file order and keeps a name given twice,
// so that the preset reader can refuse it by name.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit TreeBuilder(JsonValue* root) : m_root(root) {}

    bool tooDeep = false;
    bool failed = false;
    size_t errorPosition = 0;  // bytes read when the library gave up
    std::string errorText;     // the library's own reason

    bool null() override { return Add(JsonValue()) != nullptr; }
    bool boolean(bool v) override {
        JsonValue value;
        value.kind = JsonValue::kBool;
        value.boolean = v;
        return Add(std::move(value)) != nullptr;
    }
    bool number_integer(number_integer_t v) override { return Number(double(v)); }
    bool number_unsigned(number_unsigned_t v) override { return Number(double(v)); }
    bool number_float(number_float_t v, const string_t&) override { return Number(v); }
    bool string(string_t& v) override {
        JsonValue value;
        value.kind = JsonValue::kString;
        value.text = std::move(v);
        return Add(std::move(value)) != nullptr;
    }
    bool binary(binary_t&) override { return false; }  // not produced by text JSON
    bool start_object(std::size_t) override { return Open(JsonValue::kObject); }
    bool key(string_t& name) override {
        m_stack.back()->members.emplace_back(std::move(name), JsonValue());
        return true;
    }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(JsonValue::kArray); }
    bool end_array() override { return Close(); }
    bool parse_error(std::size_t position, const std::string& token,
                     const nlohmann::detail::exception& ex) override {
        (void)token;  // not the token alone: it runs on from earlier ones
        failed = true;
        errorPosition = position;
        errorText = ex.what();
        return false;
    }

private:
    JsonValue* m_root;
    std::vector<JsonValue*> m_stack;  // open arrays and objects, innermost last

    // Places a finished value where the document has reached: the root, the
    // next item of an array, or the member whose name was just read.
    JsonValue* Add(JsonValue value) {
        if (m_stack.empty()) {
            *m_root = std::move(value);
            return m_root;
        }
        JsonValue* parent = m_stack.back();
        if (parent->kind == JsonValue::kArray) {
            parent->items.push_back(std::move(value));
            return &parent->items.back();
        }
        parent->members.back().second = std::move(value);
        return &parent->members.back().second;
    }

    bool Number(double v) {
        JsonValue value;
        value.kind = JsonValue::kNumber;
        value.number = v;
        return Add(std::move(value)) != nullptr;
    }

    bool Open(JsonValue::Kind kind) {
        if (int(m_stack.size()) > kMaxDepth) {
            tooDeep = true;
            return false;
        }
        JsonValue value;
        value.kind = kind;
        m_stack.push_back(Add(std::move(value)));
        return true;
    }

    bool Close() {
        m_stack.pop_back();
        return true;
    }
};

std::string Where(const std::string& text, size_t offset) {
    int line = 1, column = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
}

bool Says(const std::string& text, const char* words) { return text.find(words) != std::string::npos; }

bool IsWordByte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '+' || c == '-';
}

// Where a message points: the byte the library stopped at, or, for a word or
// a string it did not expect, where that word or string begins.
size_t ErrorOffset(const TreeBuilder& b, const std::string& text) {
    size_t at = b.errorPosition > 0 ? std::min(b.errorPosition - 1, text.size()) : 0;
    const std::string& why = b.errorText;
    if (Says(why, "invalid literal") || Says(why, "unexpected number literal") ||
        Says(why, "unexpected 'true'") || Says(why, "unexpected 'false'") ||
        Says(why, "unexpected 'null'") || Says(why, "number overflow")) {
        while (at > 0 && IsWordByte(text[at - 1])) --at;
    } else if (Says(why, "unexpected string literal")) {
        // Back to the opening quote: one not escaped by an odd run of backslashes.
        while (at > 0) {
            --at;
            size_t slashes = 0;
            while (slashes < at && text[at - 1 - slashes] == '\\') ++slashes;
            if (text[at] == '"' && slashes % 2 == 0) break;
        }
    }
    return at;
}

// Where the opening bracket that went past kMaxDepth stands.
size_t TooDeepOffset(const std::string& text) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (depth++ > kMaxDepth) return i;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return text.size();
}

// The library's reason in the words our messages have always used.
std::string Reason(const TreeBuilder& b, const std::string& text, size_t start) {
    const std::string& why = b.errorText;
    char first = start < text.size() ? text[start] : '\0';
    char last = b.errorPosition > 0 && b.errorPosition <= text.size() ? text[b.errorPosition - 1] : '\0';
    if (Says(why, "number overflow")) return "number out of range";
    if (Says(why, "missing closing quote")) return "unterminated string";
    if (Says(why, "control character")) return "control character in a string";
    if (Says(why, "forbidden character after backslash"))
        return std::string("unknown escape '\\") + last + "'";
    if (Says(why, "must be followed by 4 hex digits")) return "bad hexadecimal digit in a \\u escape";
    if (Says(why, "surrogate")) return "unpaired surrogate in a \\u escape";
    if (Says(why, "ill-formed UTF-8")) return "a string is not valid UTF-8";
    if (Says(why, "expected digit after '.'")) return "bad number: digits must follow '.'";
    if (Says(why, "expected digit after exponent")) return "bad number: digits must follow the exponent";
    if (Says(why, "invalid number")) return "bad number";
    size_t cut = why.rfind("; expected ");
    std::string expected = cut == std::string::npos ? "" : why.substr(cut + 11);
    if (expected == "end of input") return "unexpected text after the end of the document";
    if (expected == "string literal") return "expected a member name in double quotes";
    if (expected == "':'") return "expected ':' after the member name";
    if (expected == "']'") return "expected ',' or ']' in an array";
    if (expected == "'}'") return "expected ',' or '}' in an object";
    if (first == '\0' || Says(why, "unexpected end of input")) return "unexpected end of the document";
    return std::string("unexpected character '") + first + "'";
}

}  // namespace

bool ParseJson(const std::string& document, JsonValue* value, std::string* error) {
    *value = JsonValue();
    TreeBuilder builder(value);
    if (nlohmann::json::sax_parse(document, &builder)) return true;
    if (builder.tooDeep) {
        *error = Where(document, TooDeepOffset(document)) + "nested too deeply";
    } else {
        size_t start = ErrorOffset(builder, document);
        *error = Where(document, start) + Reason(builder, document, start);
    }
    *value = JsonValue();
    return false;
}

std::string JsonQuote(const std::string& text) {
    // Bytes that are not UTF-8 become U+FFFD so that the output stays JSON.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool IsUtf8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

std::string JsonWrite(const JsonValue& value) {
    switch (value.kind) {
    case JsonValue::kNull: return "null";
    case JsonValue::kBool: return value.boolean ? "true" : "false";
    case JsonValue::kNumber: return JsonNumber(value.number);
    case JsonValue::kString: return JsonQuote(value.text);
    case JsonValue::kArray: {
        std::string out = "[";
        for (size_t i = 0; i < value.items.size(); ++i)
            out += (i ? ", " : "") + JsonWrite(value.items[i]);
        return out + "]";
    }
    case JsonValue::kObject: {
        std::string out = "{";
        for (size_t i = 0; i < value.members.size(); ++i)
            out += (i ? ", " : "") + JsonQuote(value.members[i].first) + ": " +
                   JsonWrite(value.members[i].second);
        return out + "}";
    }
    }
    return "null";
}

std::string JsonNumber(double value) {
    char buf[64];
    if (value == 0) return "0";   // also -0
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        std::snprintf(buf, sizeof buf, "%.0f", value);
        return buf;
    }
    if (std::fabs(value) >= 1e15) {
        std::snprintf(buf, sizeof buf, "%.10g", value);
        return buf;
    }
    // Five decimals bring a 16.16 value back to the same integer.
    std::snprintf(buf, sizeof buf, "%.5f", value);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    // A tiny negative value rounds to "-0", which reads back as 0.
    if (s == "-0") return "0";
    return s;
}

}  // namespace quor
