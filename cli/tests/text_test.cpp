// The text helpers' edges: what counts as a whole integer, empty parts.
#include <gtest/gtest.h>

#include "cli/text.h"

namespace {

// The limit is 18 significant digits, which always fit a long long: eighteen nines pass, 1 with
// eighteen zeros does not. Leading zeros are not counted, so the long text ending in 42 passes.
TEST(TextTest, ParseIntTakesOnlyAWholeDecimalInteger) {
    struct Case {
        const char* text;
        bool ok;
        long long value;
    } cases[] = {
        {"5", true, 5},         {"+5", true, 5},     {"-5", true, -5},  {"007", true, 7},
        {"000000000000000000000042", true, 42},      {"999999999999999999", true, 999999999999999999},
        {"", false, 0},         {" 5", false, 0},    {"5 ", false, 0},  {"5x", false, 0},
        {"0x10", false, 0},     {"-", false, 0},     {"+-5", false, 0}, {"1e3", false, 0},
        {"5.0", false, 0},      {"1000000000000000000", false, 0},    // 19 digits
    };
    for (const Case& c : cases) {
        // No accepted case expects -1, so returning true without storing a value would fail the
        // check below.
        long long v = -1;
        EXPECT_EQ(quor::ParseInt(c.text, &v), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(TextTest, SplitKeepsEmptyPartsAndTrimDropsSpaces) {
    // Each separator ends a part, even at the end of the text: three commas give four parts.
    EXPECT_EQ(quor::Split("1,,2,", ','), (std::vector<std::string>{"1", "", "2", ""}));
    EXPECT_EQ(quor::Split("", ','), (std::vector<std::string>{""}));
    EXPECT_EQ(quor::Split("None|Blue", '|'), (std::vector<std::string>{"None", "Blue"}));
    EXPECT_EQ(quor::Trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(quor::Trim("  "), "");
    EXPECT_TRUE(quor::EqualsIgnoringCase("Show", "sHOW"));
    // A shared prefix is not enough; the lengths must match too.
    EXPECT_FALSE(quor::EqualsIgnoringCase("Show", "Shows"));
}

}  // namespace
