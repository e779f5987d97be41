/*
 * Reads JSON text into a tree of JsonValue and writes such a tree back as text. ParseJson runs a
 * recursive-descent Parser over one cursor, m_pos: a reading method starts with the cursor on its
 * first character and, on success, leaves it just past its last. A failure stores its reason in
 * m_error and unwinds as false up to Document, which adds line and column. JsonWrite recurses over
 * the tree in the other direction, leaving strings to JsonQuote and numbers to JsonNumber.
 */
#include "json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quor {
namespace {

// Deep enough for any preset; stops a hostile file from exhausting the stack.
constexpr int kMaxDepth = 64;

// Good for one Document call, since the cursor is not set back to the start.
class Parser {
public:
    explicit Parser(const std::string& text) : m_text(text) {}

    // Accepts exactly one value with white space around it: "{} x" is refused at column 4. On
    // failure *value may hold the part of the tree built so far.
    bool Document(JsonValue* value, std::string* error) {
        SkipSpace();
        if (!Value(value, 0)) {
            *error = Where() + m_error;
            return false;
        }
        SkipSpace();
        if (m_pos != m_text.size()) {
            *error = Where() + "unexpected text after the end of the document";
            return false;
        }
        return true;
    }

private:
    // A reference, so the text must outlive the parser; ParseJson meets this by using a temporary
    // within one call.
    const std::string& m_text;
    size_t m_pos = 0;
    std::string m_error;

    // Counts from the start of the text only when an error is reported, which spares the parser
    // from tracking lines. Columns count bytes, so a two-byte UTF-8 character moves them by two.
    // Inside strings the cursor has already moved past the bad character, so the position is one
    // further on.
    std::string Where() const {
        int line = 1, column = 1;
        for (size_t i = 0; i < m_pos && i < m_text.size(); ++i) {
            if (m_text[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
    }

    // Returns false so that callers can fail in one statement. A later call replaces the earlier
    // reason.
    bool Fail(const std::string& why) {
        m_error = why;
        return false;
    }

    bool AtEnd() const { return m_pos >= m_text.size(); }
    // Gives '\0' at the end, which matches none of the characters callers test for, so they need
    // no end check of their own. A real NUL byte looks the same, which is why Value asks AtEnd
    // before choosing its message.
    char Peek() const { return AtEnd() ? '\0' : m_text[m_pos]; }

    void SkipSpace() {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r'))
            ++m_pos;
    }

    // Moves the cursor only on a full match, so Value can try one word after another from the same
    // place. Near the end of the text the comparison sees a shorter piece and fails.
    bool Literal(const char* word) {
        size_t n = std::char_traits<char>::length(word);
        if (m_text.compare(m_pos, n, word) != 0) return false;
        m_pos += n;
        return true;
    }

    bool Value(JsonValue* value, int depth) {
        // The top value has depth 0 and each container adds one, so a value at depth 64 is still
        // read and one at depth 65 is refused.
        if (depth > kMaxDepth) return Fail("nested too deeply");
        *value = JsonValue();
        char c = Peek();
        if (c == '{') return Object(value, depth);
        if (c == '[') return Array(value, depth);
        if (c == '"') {
            value->kind = JsonValue::kString;
            return String(&value->text);
        }
        if (c == '-' || (c >= '0' && c <= '9')) return Number(value);
        if (Literal("true")) {
            value->kind = JsonValue::kBool;
            value->boolean = true;
            return true;
        }
        // The boolean is not set here: this branch relies on the reset above leaving it false. In
        // the same way "null" below needs nothing beyond the reset.
        if (Literal("false")) {
            value->kind = JsonValue::kBool;
            return true;
        }
        if (Literal("null")) return true;
        if (AtEnd()) return Fail("unexpected end of the document");
        return Fail(std::string("unexpected character '") + c + "'");
    }

    // Called with the cursor on '{'. After a comma the loop goes back to asking for a name, so a
    // trailing comma as in {"a":1,} is an error.
    bool Object(JsonValue* value, int depth) {
        value->kind = JsonValue::kObject;
        ++m_pos;  // '{'
        SkipSpace();
        if (Peek() == '}') {
            ++m_pos;
            return true;
        }
        for (;;) {
            SkipSpace();
            if (Peek() != '"') return Fail("expected a member name in double quotes");
            std::string name;
            if (!String(&name)) return false;
            SkipSpace();
            if (Peek() != ':') return Fail("expected ':' after the member name");
            ++m_pos;
            SkipSpace();
            // The member is added first and parsed in place, which saves copying subtrees. The
            // reference stays valid because nested values grow their own vectors, not this one.
            // Names are not compared, so a repeated name gives two members in the order of the
            // text.
            value->members.emplace_back(name, JsonValue());
            if (!Value(&value->members.back().second, depth + 1)) return false;
            SkipSpace();
            if (Peek() == ',') {
                ++m_pos;
                continue;
            }
            if (Peek() == '}') {
                ++m_pos;
                return true;
            }
            return Fail("expected ',' or '}' in an object");
        }
    }

    // Mirrors Object: "[]" is settled up front, so after a comma a value must follow, and "[1,]"
    // fails in Value on the ']'.
    bool Array(JsonValue* value, int depth) {
        value->kind = JsonValue::kArray;
        ++m_pos;  // '['
        SkipSpace();
        if (Peek() == ']') {
            ++m_pos;
            return true;
        }
        for (;;) {
            SkipSpace();
            value->items.emplace_back();
            if (!Value(&value->items.back(), depth + 1)) return false;
            SkipSpace();
            if (Peek() == ',') {
                ++m_pos;
                continue;
            }
            if (Peek() == ']') {
                ++m_pos;
                return true;
            }
            return Fail("expected ',' or ']' in an array");
        }
    }

    // Splits a code point into six-bit groups behind a lead byte that tells the length: 0x20AC
    // takes the three-byte branch and gives E2 82 AC. String has joined or refused surrogates
    // before calling.
    static void AppendUtf8(unsigned code, std::string* out) {
        if (code < 0x80) {
            out->push_back(char(code));
        } else if (code < 0x800) {
            out->push_back(char(0xC0 | (code >> 6)));
            out->push_back(char(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out->push_back(char(0xE0 | (code >> 12)));
            out->push_back(char(0x80 | ((code >> 6) & 0x3F)));
            out->push_back(char(0x80 | (code & 0x3F)));
        } else {
            out->push_back(char(0xF0 | (code >> 18)));
            out->push_back(char(0x80 | ((code >> 12) & 0x3F)));
            out->push_back(char(0x80 | ((code >> 6) & 0x3F)));
            out->push_back(char(0x80 | (code & 0x3F)));
        }
    }

    bool Hex4(unsigned* code) {
        if (m_pos + 4 > m_text.size()) return Fail("incomplete \\u escape");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = m_text[m_pos++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f') v |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= unsigned(c - 'A' + 10);
            else return Fail("bad hexadecimal digit in a \\u escape");
        }
        *code = v;
        return true;
    }

    // Appends to *out, so it must come in empty, as it does for a fresh member name and a value
    // just reset.
    bool String(std::string* out) {
        ++m_pos;  // opening quote
        for (;;) {
            if (AtEnd()) return Fail("unterminated string");
            char c = m_text[m_pos++];
            if (c == '"') return true;
            // The cast matters where char is signed: without it UTF-8 bytes from 0x80 up would be
            // negative and count as control characters.
            if (static_cast<unsigned char>(c) < 0x20) return Fail("control character in a string");
            if (c != '\\') {
                out->push_back(c);
                continue;
            }
            if (AtEnd()) return Fail("unterminated string");
            char e = m_text[m_pos++];
            switch (e) {
            case '"': out->push_back('"'); break;
            case '\\': out->push_back('\\'); break;
            case '/': out->push_back('/'); break;
            case 'b': out->push_back('\b'); break;
            case 'f': out->push_back('\f'); break;
            case 'n': out->push_back('\n'); break;
            case 'r': out->push_back('\r'); break;
            case 't': out->push_back('\t'); break;
            case 'u': {
                unsigned code;
                if (!Hex4(&code)) return false;
                if (code >= 0xD800 && code < 0xDC00) {
                    unsigned low;
                    if (!Literal("\\u") || !Hex4(&low) || low < 0xDC00 || low >= 0xE000)
                        return Fail("unpaired surrogate in a \\u escape");
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code < 0xE000) {
                    return Fail("unpaired surrogate in a \\u escape");
                }
                AppendUtf8(code, out);
                break;
            }
            default: return Fail(std::string("unknown escape '\\") + e + "'");
            }
        }
    }

    // Needs at least one digit but sets no message, so that each caller can say what was missing.
    bool Digits() {
        size_t start = m_pos;
        while (!AtEnd() && Peek() >= '0' && Peek() <= '9') ++m_pos;
        return m_pos > start;
    }

    // Walks the number by the JSON grammar first and converts it afterwards, so forms that strtod
    // alone would take, such as hexadecimal or "inf", never reach it.
    bool Number(JsonValue* value) {
        size_t start = m_pos;
        if (Peek() == '-') ++m_pos;
        // A leading zero stands alone: for "012" the number ends after the 0, and the caller then
        // rejects the 1.
        if (Peek() == '0') {
            ++m_pos;
        } else if (!Digits()) {
            return Fail("bad number");
        }
        if (Peek() == '.') {
            ++m_pos;
            if (!Digits()) return Fail("bad number: digits must follow '.'");
        }
        if (Peek() == 'e' || Peek() == 'E') {
            ++m_pos;
            if (Peek() == '+' || Peek() == '-') ++m_pos;
            if (!Digits()) return Fail("bad number: digits must follow the exponent");
        }
        value->kind = JsonValue::kNumber;
        value->number = std::strtod(m_text.substr(start, m_pos - start).c_str(), nullptr);
        // An exponent too large, as in 1e999, makes strtod return infinity, which JSON has no way
        // to write.
        if (!std::isfinite(value->number)) return Fail("number out of range");
        return true;
    }
};

}  // namespace

bool ParseJson(const std::string& document, JsonValue* value, std::string* error) {
    return Parser(document).Document(value, error);
}

// Bytes from 0x20 up, UTF-8 included, are copied as they are, apart from the quote and the
// backslash.
std::string JsonQuote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
                out += buf;
            } else {
                out.push_back(c);
            }
        }
    }
    return out + "\"";
}

// Writes everything on one line with members in stored order, so repeated names survive a round
// trip.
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

// Whole numbers print without a point, and other values below 1e15 are rounded to five decimals: 3
// gives "3", 0.5 gives "0.5", 1.0/3 gives "0.33333".
std::string JsonNumber(double value) {
    char buf[64];
    if (value == 0) return "0";   // also -0
    // Below 1e15 a double holds whole numbers exactly, so "%.0f" prints the true digits.
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        std::snprintf(buf, sizeof buf, "%.0f", value);
        return buf;
    }
    if (std::fabs(value) >= 1e15) {
        // Ten significant digits keep large values short: 1.5e20 gives "1.5e+20", a form that
        // Number reads.
        std::snprintf(buf, sizeof buf, "%.10g", value);
        return buf;
    }
    // Five decimals bring a 16.16 value back to the same integer.
    std::snprintf(buf, sizeof buf, "%.5f", value);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    // The zeros must go before the point. The loop stops at the point, so the zeros of the whole
    // part are kept: 10.000001 passes through "10.00000" and "10." to "10".
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

}  // namespace quor
