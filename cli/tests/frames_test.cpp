// Frame-numbered names and frame lists.
#include <filesystem>

#include <gtest/gtest.h>

#include "cli_fixture.h"
#include "cli/render/frames.h"

namespace {

using quor::FilePattern;

// A padding is a least width: '#' stands for four digits, '@' for one, and neighbours add up, so
// "#@@" asks for 4 + 1 + 1 = 6 and frame 42 becomes 000042. A longer number is written whole,
// never cut.
TEST(FilePatternTest, WritesTheFrameNumberAsEachNotationPads) {
    struct Case {
        const char* pattern;
        int frame;
        const char* path;
    } cases[] = {
        {"shot.%04d.png", 7, "shot.0007.png"},
        {"shot.%d.png", 7, "shot.7.png"},
        {"shot.#.png", 7, "shot.0007.png"},
        {"shot.##.png", 7, "shot.00000007.png"},
        {"shot.@@@.png", 7, "shot.007.png"},
        {"shot.#@@.exr", 42, "shot.000042.exr"},
        {"shot.@.png", 123, "shot.123.png"},         // wider than the padding
        {"shot.#.png", 12345, "shot.12345.png"},
        {"dir/%03d_fg.tif", 5, "dir/005_fg.tif"},
        {"take#2/fg.png", 5, "take#2/fg.png"},        // directories are not patterns
        {"50%.png", 5, "50%.png"},                    // a lone '%' is a character
        {"a%5d.png", 5, "a%5d.png"},                  // space padding is not a frame number
    };
    for (const Case& c : cases) {
        FilePattern p;
        std::string error;
        // Parse also accepts a name without any frame notation; Path then gives that name back
        // unchanged whatever the frame.
        ASSERT_TRUE(FilePattern::Parse(c.pattern, &p, &error)) << c.pattern << ": " << error;
        EXPECT_EQ(p.Path(c.frame), c.path) << c.pattern;
    }
}

// Adjacent '#' and '@' form one number, but a character between two runs makes them two, which is
// refused. Nine '#' ask for 36 digits, over the limit of 32. The error must quote the pattern.
TEST(FilePatternTest, RefusesTwoNumbersAndOverlongPadding) {
    for (const char* bad : {"a.#.%04d.png", "a.#.#b.png", "a.#########.png", "a.%033d.png"}) {
        FilePattern p;
        std::string error;
        EXPECT_FALSE(FilePattern::Parse(bad, &p, &error)) << bad;
        EXPECT_NE(error.find(bad), std::string::npos) << error;
    }
}

TEST(FilePatternTest, ThirtyTwoDigitsOfPaddingKeepEveryDigit) {
    // "########" is 32 digits: frames 1 and 10 must not share a name.
    FilePattern p;
    std::string error;
    ASSERT_TRUE(FilePattern::Parse("out.########.png", &p, &error)) << error;
    // 31 zeros and one digit fill the 32 places; frame 10 takes two digits and so one zero less.
    EXPECT_EQ(p.Path(1), "out." + std::string(31, '0') + "1.png");
    EXPECT_EQ(p.Path(10), "out." + std::string(30, '0') + "10.png");
    ASSERT_TRUE(FilePattern::Parse("out.%032d.png", &p, &error)) << error;
    EXPECT_EQ(p.Path(123456789), "out." + std::string(23, '0') + "123456789.png");
}

// A list right before the padding is taken out of the name: "shot.1-10x2#.exr" yields frames 1, 3,
// 5, 7, 9 and names such as shot.0003.exr. The frames keep the order of the list, also when it
// counts down.
TEST(FilePatternTest, AFrameListInTheNameGivesTheFrames) {
    struct Case {
        const char* pattern;
        std::vector<int> frames;
        const char* path3;  // the name of frame 3
    } cases[] = {
        {"shot.1-10x2#.exr", {1, 3, 5, 7, 9}, "shot.0003.exr"},
        {"shot.5-3@@@.exr", {5, 4, 3}, "shot.003.exr"},
        {"take#2/shot.3,1%04d.png", {3, 1}, "take#2/shot.0003.png"},
    };
    for (const Case& c : cases) {
        FilePattern p;
        std::string error;
        ASSERT_TRUE(FilePattern::Parse(c.pattern, &p, &error)) << c.pattern << ": " << error;
        EXPECT_TRUE(p.HasFrameRange()) << c.pattern;
        EXPECT_EQ(p.FrameRange(), c.frames) << c.pattern;
        EXPECT_EQ(p.Path(3), c.path3) << c.pattern;
    }
    FilePattern plain;
    std::string error;
    ASSERT_TRUE(FilePattern::Parse("shot_#.exr", &plain, &error));
    EXPECT_FALSE(plain.HasFrameRange());
    // The first list repeats frame 2, the second has 'y' where only 'x' may introduce a step.
    for (const char* bad : {"shot.1-3,2#.exr", "shot.1-10y2#.exr"}) {
        FilePattern p;
        EXPECT_FALSE(FilePattern::Parse(bad, &p, &error)) << bad;
        // rfind at position 0 checks that the message begins with the pattern.
        EXPECT_EQ(error.rfind(bad, 0), 0u) << error;
    }
}

TEST(FilePatternTest, ScanFindsOnlyNamesThePatternWrites) {
    quortest::TempDir dir;
    for (const char* name : {"fg.0003.png", "fg.0001.png", "fg.0010.png", "fg.12.png",
                             "fg.00011.png", "fg.0002.png.partial", "fg.abcd.png", "bg.0004.png"})
        quortest::WriteText(dir.Path(name), "x");
    // A directory whose name fits the pattern must not count as a frame, so 5 is absent below.
    std::filesystem::create_directory(dir.Path("fg.0005.png"));
    FilePattern p;
    std::string error;
    ASSERT_TRUE(FilePattern::Parse(dir.Path("fg.#.png"), &p, &error));
    // A name counts only if Path would write it: frame 11 is written 0011, so fg.00011.png is left
    // out, as is the too short fg.12.png. The frames come back ascending, though 3 was created
    // before 1.
    EXPECT_EQ(p.Scan(), (std::vector<int>{1, 3, 10}));

    ASSERT_TRUE(FilePattern::Parse(dir.Path("fg.%d.png"), &p, &error));
    // Without padding frame 3 would be fg.3.png, so the zero-padded names no longer match.
    EXPECT_EQ(p.Scan(), (std::vector<int>{12}));
}

TEST(FilePatternTest, ScanTakesNamesWithCharactersSpecialToPatterns) {
    quortest::TempDir dir;
    // In the folder's name too: the library's own scan found nothing there.
    const std::string folder = "50%(a)$+^|*?\\b";
    std::filesystem::create_directory(dir.Path(folder));
    // The third name differs only in having 'a' where the pattern has '+'; frame 3 must stay out,
    // as '+' stands for itself.
    const std::string names[] = {"a+b*(1)[x]{y}?|^$.0002.png", "a+b*(1)[x]{y}?|^$.0007.png",
                                 "aab*(1)[x]{y}?|^$.0003.png"};
    for (const std::string& name : names) quortest::WriteText(dir.Path(folder + "/" + name), "x");
    FilePattern p;
    std::string error;
    ASSERT_TRUE(FilePattern::Parse(dir.Path(folder + "/a+b*(1)[x]{y}?|^$.#.png"), &p, &error)) << error;
    EXPECT_EQ(p.Scan(), (std::vector<int>{2, 7}));
}

// The end belongs to the range only if a step lands on it: 1-9x4 reaches 9, while 10-1x4 stops at
// 2. The step stays positive when counting down, and blanks around a number are ignored.
TEST(FrameListTest, ExpandsRangesStepsAndListsInOrder) {
    struct Case {
        const char* text;
        std::vector<int> frames;
    } cases[] = {
        {"7", {7}},
        {"1-4", {1, 2, 3, 4}},
        {"4-1", {4, 3, 2, 1}},
        {"1-10x3", {1, 4, 7, 10}},
        {"1-9x4", {1, 5, 9}},
        {"10-1x4", {10, 6, 2}},
        {"1-3,15,20-26x2", {1, 2, 3, 15, 20, 22, 24, 26}},
        {" 5 , 2 ", {5, 2}},
        {"0-0", {0}},
    };
    for (const Case& c : cases) {
        std::vector<int> frames;
        std::string error;
        ASSERT_TRUE(quor::ParseFrameList(c.text, &frames, &error)) << c.text << ": " << error;
        EXPECT_EQ(frames, c.frames) << c.text;
    }
}

// A step of 0 would never advance, and a frame may occur once only, be it alone or inside a range.
// Size is bounded too: 0-2000000000 is refused, and so is the single frame 1234567890, although it
// fits a 32-bit int.
TEST(FrameListTest, RefusesMalformedNegativeRepeatedAndHugeLists) {
    for (const char* bad : {"", "1-", "-3", "a", "1-5x0", "1-5x", "1-5y2", "1,,2", "1-3,2", "4,4",
                            "1.5", "0-2000000000", "1234567890"}) {
        std::vector<int> frames;
        std::string error;
        EXPECT_FALSE(quor::ParseFrameList(bad, &frames, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

}  // namespace
