// The JSON reader: the tree it builds and the place and words of its errors.
// Errors point at the byte where reading stopped, or at the start of a word
// or a string that was not expected there.
#include <gtest/gtest.h>

#include "cli/values/json.h"

namespace {

using quor::JsonValue;

TEST(JsonTest, KeepsMembersInFileOrderAndNamesGivenTwice) {
    JsonValue v;
    std::string error;
    ASSERT_TRUE(quor::ParseJson(R"({"b": [1, -2.5, 1e3], "a": {"x": null}, "b": "\u00e9\ud83d\ude00"})",
                                &v, &error)) << error;
    ASSERT_EQ(v.kind, JsonValue::kObject);
    // Stops the test here on a wrong count, since the checks below index members up to 2.
    ASSERT_EQ(v.members.size(), 3u);
    EXPECT_EQ(v.members[0].first, "b");
    EXPECT_EQ(v.members[1].first, "a");
    EXPECT_EQ(v.members[2].first, "b");  // the preset reader refuses it by name
    EXPECT_EQ(v.members[2].second.text, "\xc3\xa9\xf0\x9f\x98\x80");
    // Numbers are written by value, not as they were spelled, so 1e3 comes back as 1000; text
    // beyond ASCII comes back as plain UTF-8, not as escapes.
    EXPECT_EQ(quor::JsonWrite(v),
              "{\"b\": [1, -2.5, 1000], \"a\": {\"x\": null}, \"b\": \"\xc3\xa9\xf0\x9f\x98\x80\"}");
}

// Lines and columns count from 1. In {"Show": 3,} the comma is column 11, so the brace found in
// place of a name is column 12; a document that ends early, such as "[1,", is reported one past
// its last byte.
TEST(JsonTest, ErrorsGiveTheLineAndColumnOfTheOffendingToken) {
    struct Case {
        const char* document;
        const char* error;
    } cases[] = {
        {"{\n  \"Show\": 3,\n  \"Crop\": tru\n}", "line 3, column 11: unexpected character 't'"},
        {R"({"Show": 3,})", "line 1, column 12: expected a member name in double quotes"},
        {R"({"Show" 3})", "line 1, column 9: expected ':' after the member name"},
        {R"({"Show": 3 "Crop": 1})", "line 1, column 12: expected ',' or '}' in an object"},
        {"[1 2]", "line 1, column 4: expected ',' or ']' in an array"},
        {"[1,", "line 1, column 4: unexpected end of the document"},
        {"", "line 1, column 1: unexpected end of the document"},
        {"{} {}", "line 1, column 4: unexpected text after the end of the document"},
        {"[\"abc", "line 1, column 6: unterminated string"},
        {"[\"a\tb\"]", "line 1, column 4: control character in a string"},
        {R"(["\q"])", "line 1, column 4: unknown escape '\\q'"},
        {R"(["\u12G4"])", "line 1, column 7: bad hexadecimal digit in a \\u escape"},
        {R"(["\udc00"])", "line 1, column 8: unpaired surrogate in a \\u escape"},
        {"[1.]", "line 1, column 4: bad number: digits must follow '.'"},
        {"[1e+]", "line 1, column 5: bad number: digits must follow the exponent"},
        {"[-x]", "line 1, column 3: bad number"},
        {"[1e400]", "line 1, column 2: number out of range"},
        {"[\"\xff\"]", "line 1, column 3: a string is not valid UTF-8"},
        {"[]]", "line 1, column 3: unexpected text after the end of the document"},
    };
    for (const Case& c : cases) {
        JsonValue v;
        std::string error;
        EXPECT_FALSE(quor::ParseJson(c.document, &v, &error)) << c.document;
        // Compares the whole message, so a change of wording fails here as a change of position
        // does.
        EXPECT_EQ(error, c.error) << c.document;
    }
}

TEST(JsonTest, RefusesNestingDeeperThanAnyPresetAtTheBracket) {
    // The brackets balance, so depth is the only fault: 65 opening brackets pass and the one at
    // column 66 is refused.
    std::string deep(70, '[');
    deep += std::string(70, ']');
    JsonValue v;
    std::string error;
    EXPECT_FALSE(quor::ParseJson(deep, &v, &error));
    EXPECT_EQ(error, "line 1, column 66: nested too deeply");
    // Parses into the v and error that the failed call has already used.
    EXPECT_TRUE(quor::ParseJson(std::string(60, '[') + std::string(60, ']'), &v, &error)) << error;
}

TEST(JsonTest, QuotesControlCharactersAndKeepsTheOutputValidUtf8) {
    EXPECT_EQ(quor::JsonQuote("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u0001\"");
    EXPECT_EQ(quor::JsonQuote("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
    // The byte ff never occurs in UTF-8; it is replaced by U+FFFD, the bytes ef bf bd.
    EXPECT_EQ(quor::JsonQuote("bad\xff"), "\"bad\xef\xbf\xbd\"");
}

}  // namespace
