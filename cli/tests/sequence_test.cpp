// Sequences: one set-up for all frames (the refined chroma colour is
// remembered), frame lists, resuming, the plug-in's own messages, progress,
// worker slots.
#include <algorithm>
#include <filesystem>
#include <map>

#include <sched.h>

#include <gtest/gtest.h>

#include "cli_fixture.h"
#include "cli/values/json.h"

namespace {

namespace fs = std::filesystem;
using quortest::Image;
using quortest::MakeImage;
using quortest::ReadImage;
using quortest::RunQuor;
using quortest::RunResult;
using quortest::TempDir;
using quortest::WriteImage;

constexpr int kWidth = 128, kHeight = 6;

// A flat backing (red, green, blue) with a reddish block in the middle.
Image BackingFrame(int red, int green, int blue) {
    const int backing[3] = {red, green, blue};
    return MakeImage(kWidth, kHeight, 3, [&](int x, int, int c) {
        bool subject = x >= 50 && x < 80;
        return subject ? (c == 0 ? 190 : c == 1 ? 120 : 90) : backing[c];
    });
}

// Three backings within 18 degrees of the picked (86, 112, 200), so each
// frame alone refines the colour to its own backing.
const int kBackings[3][3] = {{40, 60, 200}, {50, 70, 180}, {45, 65, 210}};

class SequenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            const int* b = kBackings[i];
            WriteImage(dir.Path("fg.000" + std::to_string(i + 1) + ".png"),
                       BackingFrame(b[0], b[1], b[2]));
        }
        WriteImage(dir.Path("bg.png"), MakeImage(kWidth, kHeight, 3, [](int x, int, int c) {
                       return c == 1 ? 90 + x : 70;
                   }));
    }
    RunResult Render(const std::string& out, std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"render", "--fg", dir.Path("fg.#.png"), "--bg",
                                         dir.Path("bg.png"), "--out", dir.Path(out),
                                         "--set", "Show=Composite", "--set", "Crop=false",
                                         "--set", "Chroma Color=[86,112,200]"};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunQuor(args);
    }
    // From the lines "frame N (...): chroma colour R, G, B, refined to R, G, B"
    // of a verbose run, what follows "chroma colour ".
    static std::vector<std::string> Records(const std::string& out) {
        std::vector<std::string> records;
        size_t at = 0;
        while ((at = out.find("): chroma colour ", at)) != std::string::npos) {
            at += 17;
            records.push_back(out.substr(at, out.find('\n', at) - at));
        }
        return records;
    }
    TempDir dir;
};

TEST_F(SequenceTest, ThreeFramesRefineTheChromaColourOnce) {
    RunResult r = Render("seq.#.png", {"--verbose"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The given colour, and the colour refined from frame 1, the mean of its
    // backing pixels, kept for frames 2 and 3.
    const std::string refined = "86, 112, 200, refined to 40, 60, 200";
    EXPECT_EQ(Records(r.err), (std::vector<std::string>{refined, refined, refined}));

    // Frame 2 on its own is a sequence of its own, refined from its own backing.
    RunResult alone = Render("alone.#.png", {"--verbose", "--frames", "2"});
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(Records(alone.err), (std::vector<std::string>{"86, 112, 200, refined to 50, 70, 180"}));
    EXPECT_FALSE(ReadImage(dir.Path("seq.0002.png")) == ReadImage(dir.Path("alone.0002.png")));
}

TEST_F(SequenceTest, FrameListsRenderExactlyTheFramesGivenInOrder) {
    RunResult r = Render("out.#.png", {"--verbose", "--frames", "3,1-2x5"});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t third = r.err.find("wrote " + dir.Path("out.0003.png"));
    const size_t first = r.err.find("wrote " + dir.Path("out.0001.png"));
    ASSERT_NE(third, std::string::npos) << r.err;
    ASSERT_NE(first, std::string::npos) << r.err;
    EXPECT_LT(third, first);
    EXPECT_FALSE(quortest::FileExists(dir.Path("out.0002.png")));

    // A listed frame without its file: refused before any frame is written.
    fs::remove(dir.Path("out.0001.png"));
    fs::remove(dir.Path("out.0003.png"));
    RunResult missing = Render("out.#.png", {"--frames", "1-4"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("fg.0004.png: no such file"), std::string::npos) << missing.err;
    for (const char* name : {"out.0001.png", "out.0002.png", "out.0003.png", "out.0004.png"})
        EXPECT_FALSE(quortest::FileExists(dir.Path(name))) << name;
}

TEST_F(SequenceTest, AFrameListInTheInputNameChoosesTheFrames) {
    RunResult r = RunQuor({"render", "--fg", dir.Path("fg.3-2#.png"), "--bg", dir.Path("bg.png"),
                           "--out", dir.Path("out.#.png"), "--set", "Chroma Color=[86,112,200]"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(quortest::FileExists(dir.Path("out.0002.png")));
    EXPECT_TRUE(quortest::FileExists(dir.Path("out.0003.png")));
    EXPECT_FALSE(quortest::FileExists(dir.Path("out.0001.png")));

    RunResult twice = RunQuor({"render", "--fg", dir.Path("fg.1-2#.png"), "--bg", dir.Path("bg.png"),
                               "--out", dir.Path("o.#.png"), "--frames", "1"});
    EXPECT_NE(twice.status, 0);
    EXPECT_NE(twice.err.find("give the frames once"), std::string::npos) << twice.err;
    EXPECT_FALSE(quortest::FileExists(dir.Path("o.0001.png")));
}

TEST_F(SequenceTest, MistakesInNamesAndFrameListsExitTwoBeforeAnythingRenders) {
    struct Case {
        std::string out;
        std::vector<std::string> extra;
        std::string message;
    } cases[] = {
        {"out.#.png", {"--frames", "1,2,1"}, "frame 1 is listed twice"},
        {"out.#.png", {"--frames", "3-x"}, "--frames"},
        {"out.#.#.png", {}, "out.#.#.png"},
        // A still output for a sequence: the suggestion is 4 digits, not 16.
        {"out.png", {}, "a sequence needs an output name with a frame number, such as out.#.png or "
                        "out.%04d.png"},
    };
    for (const Case& c : cases) {
        RunResult r = Render(c.out, c.extra);
        EXPECT_EQ(r.status, 2) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
    }
    for (const std::string& name : dir.Files()) EXPECT_EQ(name.rfind("out", 0), std::string::npos);
    // A sequence whose files are missing is a file error.
    EXPECT_EQ(RunQuor({"render", "--fg", dir.Path("none.#.png"), "--out", dir.Path("o.#.png")}).status,
              1);
}

TEST_F(SequenceTest, SkipExistingLeavesFinishedFramesAlone) {
    quortest::WriteText(dir.Path("out.0002.png"), "finished earlier");
    RunResult r = Render("out.#.png", {"--skip-existing", "--verbose"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(quortest::ReadText(dir.Path("out.0002.png")), "finished earlier");
    EXPECT_EQ(ReadImage(dir.Path("out.0001.png")).width, kWidth);
    EXPECT_EQ(ReadImage(dir.Path("out.0003.png")).width, kWidth);
    EXPECT_NE(r.err.find("skipped 1 frames whose output exists"), std::string::npos) << r.err;

    // Without the switch every frame is rendered again.
    ASSERT_EQ(Render("out.#.png").status, 0);
    EXPECT_EQ(ReadImage(dir.Path("out.0002.png")).width, kWidth);
}

TEST_F(SequenceTest, PluginMessagesAreErrorsNamingTheFrame) {
    // Rows as long as the foreground's but fewer of them: the plug-in sees it.
    WriteImage(dir.Path("short.png"), MakeImage(kWidth, kHeight / 2, 3, [](int, int, int) { return 9; }));
    WriteImage(dir.Path("tall.png"), MakeImage(kWidth / 2, kHeight * 2, 3, [](int, int, int) { return 9; }));
    const std::string frame1 = "frame 1 (" + dir.Path("fg.0001.png") + "): ";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        // (Without --bg quor gives the plug-in a black background, so its
        // message asking for one never shows.)
        {{"--fg", dir.Path("fg.#.png"), "--bg", dir.Path("short.png")},
         frame1 + "FG, BG and optional KeyIn must have the same size! (" + dir.Path("fg.0001.png") +
             " is 128x6, " + dir.Path("short.png") + " is 128x3)"},
        {{"--fg", dir.Path("fg.#.png"), "--bg", dir.Path("bg.png"), "--key-in", dir.Path("short.png")},
         frame1 + "FG, BG and optional KeyIn must have the same size!"},
        // Rows of another length: the plug-in would key against a stand-in
        // plane without a word; quor refuses.
        {{"--fg", dir.Path("fg.#.png"), "--bg", dir.Path("tall.png")},
         frame1 + "the frames differ in size: " + dir.Path("fg.0001.png") + " is 128x6, " +
             dir.Path("tall.png") + " is 64x12"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"render", "--out", dir.Path("out.#.png"), "--set",
                                         "Show=Transparency"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = RunQuor(args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
        for (const char* name : {"out.0001.png", "out.0002.png", "out.0003.png"})
            EXPECT_FALSE(quortest::FileExists(dir.Path(name))) << name;
    }
}

TEST_F(SequenceTest, ProgressLineOnATerminalOnly) {
    if (!quortest::PseudoTerminalAvailable()) GTEST_SKIP() << "no pseudo-terminal on this machine";
    RunResult onTerminal = quortest::RunQuorOnTerminal(
        {"render", "--fg", dir.Path("fg.#.png"), "--bg", dir.Path("bg.png"), "--out",
         dir.Path("out.#.png"), "--set", "Show=Separ. FG on BG"});
    ASSERT_EQ(onTerminal.status, 0) << onTerminal.err;
    for (const char* part : {"quor: 1/3 frames", "quor: 3/3 frames", " fps ", " left"})
        EXPECT_NE(onTerminal.err.find(part), std::string::npos) << part << "\n" << onTerminal.err;

    RunResult piped = Render("out.#.png");
    ASSERT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err.find("frames"), std::string::npos) << piped.err;
}

}  // namespace

namespace {

TEST_F(SequenceTest, ThreadsChooseTheProcessorsAndKeepTheBytes) {
    ASSERT_EQ(Render("all.#.png").status, 0);
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const int machine = CPU_COUNT(&set);
    for (int threads : {1, 3}) {
        const std::string out = "t" + std::to_string(threads) + ".#.png";
        RunResult r = Render(out, {"--threads", std::to_string(threads), "--verbose"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The process keeps that many processors (fewer where it may use fewer).
        const int expected = std::min(threads, std::max(machine, 1));
        EXPECT_NE(r.err.find("processors this process may run on: " + std::to_string(expected) + "\n"),
                  std::string::npos)
            << r.err;
        for (const char* frame : {"0001", "0002", "0003"})
            EXPECT_EQ(ReadImage(dir.Path("t" + std::to_string(threads) + "." + frame + ".png")),
                      ReadImage(dir.Path(std::string("all.") + frame + ".png")))
                << threads << " threads, frame " << frame;
    }
    RunResult bad = Render("x.#.png", {"--threads", "0"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--threads 0: expected 1 to 1024"), std::string::npos) << bad.err;
}

// The JSON objects among the lines of stderr (the others are quor's
// messages, "quor: ..."), each as its fields.
std::vector<std::map<std::string, quor::JsonValue>> JsonLines(const std::string& err) {
    std::vector<std::map<std::string, quor::JsonValue>> lines;
    size_t start = 0;
    while (start < err.size()) {
        const size_t end = err.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "every line ends: " << err;
        if (end == std::string::npos) break;
        const std::string text = err.substr(start, end - start);
        start = end + 1;
        if (text.rfind("quor: ", 0) == 0) continue;
        quor::JsonValue line;
        std::string error;
        EXPECT_TRUE(quor::ParseJson(text, &line, &error)) << error << ": " << err;
        std::map<std::string, quor::JsonValue> fields;
        for (const auto& m : line.members) fields[m.first] = m.second;
        lines.push_back(fields);
    }
    return lines;
}

TEST_F(SequenceTest, JsonProgressIsOneObjectPerFinishedFrame) {
    RunResult r = Render("out.#.png", {"--progress", "json", "--frames", "3,1,2"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::map<std::string, quor::JsonValue>> lines = JsonLines(r.err);
    ASSERT_EQ(lines.size(), 3u) << r.err;
    const int frames[3] = {3, 1, 2};
    for (size_t i = 0; i < 3; ++i) {
        std::map<std::string, quor::JsonValue> fields = lines[i];
        ASSERT_EQ(fields.size(), 4u) << r.err;
        EXPECT_EQ(fields["frame"].number, frames[i]);
        EXPECT_EQ(fields["done"].number, double(i + 1));
        EXPECT_EQ(fields["total"].number, 3);
        EXPECT_TRUE(fields["seconds"].IsNumber());
        EXPECT_GE(fields["seconds"].number, 0);
    }
    // plain: the line, one per frame when stderr is not a terminal.
    RunResult plain = Render("out.#.png", {"--progress", "plain"});
    EXPECT_NE(plain.err.find("quor: 3/3 frames"), std::string::npos) << plain.err;
}

// What a script that runs quor meets: results on stdout and every message
// on stderr, each frame's own time in the JSON progress (not the time since
// the frame before, which is about nothing for frames encoded side by side),
// a failure as a JSON object, and an output folder made when missing.
TEST_F(SequenceTest, ScriptsReadResultsOnStdoutAndJsonOnStderr) {
    RunResult r = Render("new/folder/out.#.png", {"--progress", "json", "--verbose"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("quor: chroma colour 86, 112, 200; automatic choice for a blue backing\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("wrote " + dir.Path("new/folder/out.0003.png")), std::string::npos);
    EXPECT_TRUE(quortest::FileExists(dir.Path("new/folder/out.0001.png")));
    for (auto& fields : JsonLines(r.err)) EXPECT_GT(fields["seconds"].number, 0) << r.err;
    // A dry run's plan is its result.
    RunResult dry = Render("out.#.png", {"--dry-run"});
    EXPECT_NE(dry.out.find("frames: 3 to render"), std::string::npos) << dry.out;

    // A frame cut short fails at its frame; a file that is no image at all
    // fails the run before any frame.
    const std::string whole = quortest::ReadText(dir.Path("fg.0002.png"));
    struct Case {
        std::string contents;
        int frame;   // 0: none
        const char* error;
    } cases[] = {
        {whole.substr(0, whole.size() - 20), 2, "fg.0002.png: cannot read its pixels"},
        {"not an image", 0, "fg.0002.png: not a readable image"},
    };
    for (const Case& c : cases) {
        quortest::WriteText(dir.Path("fg.0002.png"), c.contents);
        RunResult failed = Render("out.#.png", {"--progress", "json"});
        EXPECT_EQ(failed.status, 1);
        const std::vector<std::map<std::string, quor::JsonValue>> lines = JsonLines(failed.err);
        ASSERT_FALSE(lines.empty()) << failed.err;
        std::map<std::string, quor::JsonValue> failure = lines.back();
        EXPECT_EQ(failure.count("frame"), c.frame ? 1u : 0u) << failed.err;
        EXPECT_EQ(failure["frame"].number, c.frame) << failed.err;
        EXPECT_EQ(failure["status"].number, 1) << failed.err;
        EXPECT_NE(failure["error"].text.find(c.error), std::string::npos) << failed.err;
    }
}

}  // namespace
