// The sequence data file: one chroma record for a whole shot, however a
// farm splits it.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "cli_fixture.h"
#include "shot_fixture.h"

namespace {

namespace fs = std::filesystem;
using quortest::FileExists;
using quortest::ReadImage;
using quortest::ReadText;
using quortest::RunResult;
using quortest::Shot;
using quortest::TempDir;
using quortest::VerboseRecords;
using quortest::WriteText;

std::string Frame(const std::string& stem, int n) {
    char name[64];
    std::snprintf(name, sizeof name, "%s.%04d.png", stem.c_str(), n);
    return name;
}

// A record whose bytes 8 to 15 are `tail`.
std::string Record(const std::vector<int>& tail) {
    std::string bytes(16, '\0');
    for (size_t i = 0; i < tail.size(); ++i) bytes[8 + i] = static_cast<char>(tail[i]);
    return bytes;
}

class SequenceDataTest : public ::testing::Test {
protected:
    TempDir dir;
    Shot shot{dir, 6};
};

TEST_F(SequenceDataTest, EverySplitOfTheShotGivesTheBytesOfOneRun) {
    // One run over the whole shot writes the file after its first frame.
    RunResult whole = shot.Run("render", {"--out", dir.Path("whole.#.png"), "--sequence-data",
                                          dir.Path("whole.seq"), "--verbose"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_TRUE(FileExists(dir.Path("whole.seq")));

    // quor prime makes the same record without writing an image.
    RunResult primed = shot.Run("prime", {"--sequence-data", dir.Path("shot.seq")});
    ASSERT_EQ(primed.status, 0) << primed.err;
    EXPECT_EQ(ReadText(dir.Path("shot.seq")), ReadText(dir.Path("whole.seq")));
    EXPECT_EQ(ReadText(dir.Path("shot.seq")).size(), 16u);
    // Frames, bg, whole's frames, both records and their settings files.
    EXPECT_EQ(dir.Files().size(), 6u + 1 + 6 + 2 + 2) << "prime wrote an image";

    // 1, 2 and 3 chunks, each run on its own and the last chunk first.
    const std::vector<std::vector<std::string>> splits = {
        {"1-6"}, {"4-6", "1-3"}, {"5-6", "3-4", "1-2"}};
    for (size_t s = 0; s < splits.size(); ++s) {
        const std::string stem = "split" + std::to_string(s + 1);
        for (const std::string& chunk : splits[s]) {
            RunResult r = shot.Run("render", {"--out", dir.Path(stem + ".#.png"), "--frames",
                                              chunk, "--sequence-data", dir.Path("shot.seq"),
                                              "--verbose"});
            ASSERT_EQ(r.status, 0) << chunk << "\n" << r.err;
            for (const std::string& record : VerboseRecords(r.err))
                EXPECT_EQ(record, VerboseRecords(whole.err).front()) << stem << " " << chunk;
        }
        for (int n = 1; n <= 6; ++n)
            EXPECT_TRUE(ReadImage(dir.Path(Frame(stem, n))) == ReadImage(dir.Path(Frame("whole", n))))
                << stem << " frame " << n;
    }
    EXPECT_EQ(ReadText(dir.Path("shot.seq")), ReadText(dir.Path("whole.seq"))) << "file rewritten";

    // Without the file a task refines on its own first frame: its frames differ.
    RunResult alone = shot.Run("render", {"--out", dir.Path("alone.#.png"), "--frames", "4-6",
                                          "--verbose"});
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_NE(VerboseRecords(alone.err).front(), VerboseRecords(whole.err).front());
    for (int n = 4; n <= 6; ++n)
        EXPECT_FALSE(ReadImage(dir.Path(Frame("alone", n))) == ReadImage(dir.Path(Frame("whole", n))))
            << "frame " << n;
}

TEST_F(SequenceDataTest, ARefinementThatFoundNothingIsReused) {
    // A first frame with no backing near the chroma colour: the refinement
    // finds nothing and stores black, which every later frame keys against.
    TempDir other;
    Shot redFirst(other, 3);
    quortest::WriteImage(other.Path("fg.0001.png"),
                         quortest::MakeImage(Shot::kWidth, Shot::kHeight, 3,
                                             [](int, int, int c) { return c == 0 ? 200 : 30; }));
    RunResult primed = redFirst.Run("prime", {"--sequence-data", other.Path("shot.seq"),
                                              "--verbose"});
    ASSERT_EQ(primed.status, 0) << primed.err;
    const std::string black = "86, 112, 200, refined to 0, 0, 0";
    EXPECT_EQ(VerboseRecords(primed.err), (std::vector<std::string>{black}));

    RunResult whole = redFirst.Run("render", {"--out", other.Path("whole.#.png"), "--verbose"});
    RunResult task = redFirst.Run("render", {"--out", other.Path("task.#.png"), "--frames", "2-3",
                                             "--sequence-data", other.Path("shot.seq"),
                                             "--verbose"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_EQ(task.status, 0) << task.err;
    EXPECT_EQ(VerboseRecords(task.err),
              (std::vector<std::string>{black, black}));
    for (int n = 2; n <= 3; ++n)
        EXPECT_TRUE(ReadImage(other.Path(Frame("task", n))) == ReadImage(other.Path(Frame("whole", n))));
}

TEST_F(SequenceDataTest, TheChromaColourComesFromTheFile) {
    ASSERT_EQ(shot.Run("prime", {"--sequence-data", dir.Path("shot.seq")}).status, 0);
    // Left out, the colour is taken from bytes 8 to 10; given the same, accepted.
    for (const char* colour : {"", "Chroma Color=#5670c8"}) {
        std::vector<std::string> args = {"render", "--fg", shot.Fg(), "--bg", dir.Path("bg.png"),
                                         "--set", "Crop=false", "--out", dir.Path("o.#.png"),
                                         "--frames", "2", "--sequence-data", dir.Path("shot.seq"),
                                         "--verbose"};
        if (*colour) args.insert(args.end(), {"--set", colour});
        RunResult r = quortest::RunQuor(args);
        ASSERT_EQ(r.status, 0) << colour << "\n" << r.err;
        EXPECT_EQ(VerboseRecords(r.err).front().substr(0, 12), "86, 112, 200") << colour;
        // Not picked from this run's own first frame.
        if (!*colour) {
            EXPECT_NE(r.err.find("values from " + dir.Path("shot.settings.json")),
                      std::string::npos)
                << r.err;
        }
    }
    RunResult differs = shot.Run("render", {"--out", dir.Path("o.#.png"), "--frames", "2",
                                            "--sequence-data", dir.Path("shot.seq"), "--set",
                                            "Chroma Color=[86,112,201]"});
    EXPECT_EQ(differs.status, 2);
    EXPECT_NE(differs.err.find("\"Chroma Color\" 86, 112, 201 differs from the colour 86, 112, "
                               "200 that --sequence-data " + dir.Path("shot.seq")),
              std::string::npos)
        << differs.err;
}

TEST_F(SequenceDataTest, BadFilesAndUnprimedTasksAreRefused) {
    std::string reserved(16, '\0');
    reserved[3] = 1;
    struct Case {
        std::string content;   // empty: no file
        std::string frames;
        std::string message;
    } cases[] = {
        {std::string(15, '\0'), "2-3", "it must hold exactly 16 bytes"},
        {std::string(17, '\0'), "1-3", "it must hold exactly 16 bytes"},
        {reserved, "1-3", "its bytes 0 to 7 must be zero"},
        // Bytes 8 to 15 that no render leaves: 14 and 15 set; a blue pick
        // refined to red, which the refinement cannot reach.
        {Record({200, 112, 86, 200, 112, 86, 1, 0}), "1-3", "its bytes 8 to 15"},
        {Record({200, 112, 86, 16, 32, 208, 0, 0}), "1-3", "its bytes 8 to 15"},
        {"", "2-3", "does not exist and this run does not start at the shot's first frame (1); "
                    "run quor prime"},
        // The first frame left out by --skip-existing: it cannot refine.
        {"", "1-3", "does not exist and this run does not start"},
    };
    WriteText(dir.Path(Frame("out", 1)), "done before");
    for (const Case& c : cases) {
        fs::remove(dir.Path("shot.seq"));
        if (!c.content.empty()) WriteText(dir.Path("shot.seq"), c.content);
        RunResult r = shot.Run("render", {"--out", dir.Path("out.#.png"), "--frames", c.frames,
                                          "--skip-existing", "--sequence-data",
                                          dir.Path("shot.seq")});
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
        EXPECT_FALSE(FileExists(dir.Path(Frame("out", 2)))) << c.message;
        EXPECT_EQ(ReadText(dir.Path("shot.seq")), c.content) << "the file was touched";
    }

    // A task whose frames are all there ends at once, file or not.
    for (int n = 2; n <= 3; ++n) WriteText(dir.Path(Frame("out", n)), "done before");
    fs::remove(dir.Path("shot.seq"));
    RunResult done = shot.Run("render", {"--out", dir.Path("out.#.png"), "--frames", "2-3",
                                         "--skip-existing", "--sequence-data", dir.Path("shot.seq")});
    EXPECT_EQ(done.status, 0) << done.err;
}

TEST_F(SequenceDataTest, OnlyARegularFileIsARecord) {
    // A FIFO would hold every command at its open; a directory is no record.
    ASSERT_EQ(mkfifo(dir.Path("fifo.seq").c_str(), 0600), 0);
    fs::create_directory(dir.Path("folder.seq"));
    for (const std::string record : {"fifo.seq", "folder.seq"}) {
        for (const std::string command : {"render", "prime", "serve"}) {
            std::vector<std::string> extra = {"--sequence-data", dir.Path(record)};
            if (command == "render") extra.insert(extra.end(), {"--out", dir.Path("out.#.png")});
            if (command == "serve") extra.insert(extra.end(), {"--port", "0"});
            RunResult r = shot.Run(command, extra);
            EXPECT_NE(r.status, 0) << command << " " << record;
            EXPECT_NE(r.err.find(dir.Path(record)), std::string::npos) << command << " " << record;
            EXPECT_NE(r.err.find("not a regular file"), std::string::npos)
                << command << " " << record << "\n" << r.err;
        }
    }
    EXPECT_FALSE(FileExists(dir.Path(Frame("out", 1))));
}

TEST_F(SequenceDataTest, AFailedFrameNamesTheFramesNotWritten) {
    // A header that reads and pixels that do not: the failure comes mid-run.
    // The pixel data is damaged rather than cut off: OpenImageIO 2.4 leaks
    // its message on a PNG that ends early, which the sanitizer build reports.
    std::string png = ReadText(dir.Path(Frame("fg", 3)));
    for (size_t i = png.size() / 2; i + 12 < png.size(); ++i) {
        png[i] = static_cast<char>(png[i] ^ 0x5a);
    }
    WriteText(dir.Path(Frame("fg", 3)), png);
    RunResult r = shot.Run("render", {"--out", dir.Path("out.#.png"), "--frames", "2-5"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("frame 3: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(not written: frames 3-5)"), std::string::npos) << r.err;
    EXPECT_TRUE(FileExists(dir.Path(Frame("out", 2))));
    for (int n = 3; n <= 5; ++n) EXPECT_FALSE(FileExists(dir.Path(Frame("out", n)))) << n;
}

// The backing colour is picked on the shot's first frame whatever --frames
// asks for, and quor prime primes there.
TEST_F(SequenceDataTest, TheShotsFirstFrameIsTheFirstOfItsFiles) {
    auto plain = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"--fg", shot.Fg(), "--bg", dir.Path("bg.png")};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    for (const char* frames : {"1-6", "4-6", "5,2"}) {
        std::vector<std::string> args = plain({"--out", dir.Path("p.#.png"), "--frames", frames});
        args.insert(args.begin(), "render");
        RunResult r = quortest::RunQuor(args);
        ASSERT_EQ(r.status, 0) << frames << "\n" << r.err;
        EXPECT_NE(r.err.find("picked from " + dir.Path("fg.0001.png")), std::string::npos)
            << frames << "\n" << r.err;
    }
    std::vector<std::string> whole = plain({"--out", dir.Path("w.#.png"), "--sequence-data",
                                            dir.Path("whole.seq"), "--verbose"});
    whole.insert(whole.begin(), "render");
    RunResult wholeRun = quortest::RunQuor(whole);
    ASSERT_EQ(wholeRun.status, 0) << wholeRun.err;
    std::vector<std::string> prime = plain({"--frames", "3", "--sequence-data",
                                            dir.Path("p3.seq")});
    prime.insert(prime.begin(), "prime");
    RunResult primed = quortest::RunQuor(prime);
    ASSERT_EQ(primed.status, 0) << primed.err;
    EXPECT_EQ(ReadText(dir.Path("p3.seq")), ReadText(dir.Path("whole.seq")));
    EXPECT_EQ(ReadText(dir.Path("p3.settings.json")), ReadText(dir.Path("whole.settings.json")));
    const std::string settings = ReadText(dir.Path("p3.settings.json"));
    for (const char* part : {"\"fg\": \"fg.#.png\"", "\"first_frame\": 1", "\"last_frame\": 6",
                             "\"chroma_pick\": [", "\"Transparency Threshold\": "})
        EXPECT_NE(settings.find(part), std::string::npos) << part << "\n" << settings;

    // A task reads the values from the settings file and picks nothing.
    std::vector<std::string> task = plain({"--out", dir.Path("t.#.png"), "--frames", "4-6",
                                           "--sequence-data", dir.Path("p3.seq")});
    task.insert(task.begin(), "render");
    RunResult taskRun = quortest::RunQuor(task);
    ASSERT_EQ(taskRun.status, 0) << taskRun.err;
    EXPECT_NE(taskRun.err.find("values from " + dir.Path("p3.settings.json")), std::string::npos)
        << taskRun.err;
    EXPECT_EQ(taskRun.err.find("picked"), std::string::npos) << taskRun.err;
    for (int n = 4; n <= 6; ++n)
        EXPECT_TRUE(ReadImage(dir.Path(Frame("t", n))) == ReadImage(dir.Path(Frame("w", n)))) << n;
}

// A record primed for one shot is refused on another, unless asked for.
TEST_F(SequenceDataTest, ARecordOfAnotherShotIsRefused) {
    ASSERT_EQ(shot.Run("prime", {"--sequence-data", dir.Path("shot.seq")}).status, 0);
    TempDir other;
    Shot longer(other, 8);
    const struct {
        std::string fg, out;
        std::string message;
    } cases[] = {
        {other.Path("fg.#.png"), other.Path("o.#.png"), "its frames are 1-8, not 1-6"},
        {dir.Path(Frame("fg", 2)), other.Path("o.png"),
         "its foreground is fg.0002.png, not fg.#.png"},
    };
    for (const auto& c : cases) {
        RunResult r = quortest::RunQuor(
            {"render", "--fg", c.fg, "--set", "Chroma Color=[86,112,200]", "--out", c.out,
             "--sequence-data", dir.Path("shot.seq")});
        EXPECT_EQ(r.status, 1) << c.fg;
        EXPECT_NE(r.err.find("was primed for another shot"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(other.Files().size() == 8u + 1) << "an output was written";
    }
    // The same names and frames with other pixels in the first frame.
    quortest::WriteImage(dir.Path(Frame("fg", 1)), quortest::KeyFrame(Shot::kWidth, Shot::kHeight));
    RunResult changed = shot.Run("render", {"--out", dir.Path("o.#.png"), "--frames", "2",
                                            "--sequence-data", dir.Path("shot.seq")});
    EXPECT_EQ(changed.status, 1);
    EXPECT_NE(changed.err.find("its first frame (1) holds other pixels"), std::string::npos)
        << changed.err;
    RunResult anyway = shot.Run("render", {"--out", dir.Path("o.#.png"), "--frames", "2",
                                           "--sequence-data", dir.Path("shot.seq"),
                                           "--other-shot"});
    EXPECT_EQ(anyway.status, 0) << anyway.err;
}

}  // namespace
