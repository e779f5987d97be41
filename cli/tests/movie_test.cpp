// Movies as inputs: a lossless movie made from the sample's frames keys to
// the same bytes as the frames themselves, as the foreground or as the
// background; frames it does not have and broken movies are refused.
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "cli_fixture.h"

namespace {

namespace fs = std::filesystem;
using quortest::FileExists;
using quortest::ReadText;
using quortest::RunQuor;
using quortest::RunResult;
using quortest::TempDir;

const std::string kSample = QUOR_SAMPLE_DIR;

std::string FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::error_code ec;
        if (!dir.empty() && fs::exists(dir + "/" + program, ec)) return dir + "/" + program;
    }
    return "";
}

class MovieTest : public ::testing::Test {
protected:
    void SetUp() override {
        ffmpeg = FindOnPath("ffmpeg");
        if (ffmpeg.empty() || FindOnPath("ffprobe").empty())
            GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    }
    // Runs ffmpeg quietly; the test fails when it does.
    void Ffmpeg(std::vector<std::string> args) const {
        args.insert(args.begin(), {"-v", "error", "-nostdin", "-y"});
        RunResult r = quortest::RunProgram(ffmpeg, args);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    RunResult Render(const std::string& fg, const std::string& bg, const std::string& out,
                     std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"render", "--fg", fg, "--bg", bg, "--key-in",
                                         kSample + "/holdout.png", "--out", dir.Path(out)};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunQuor(args);
    }
    void ExpectSameFiles(const std::string& a, const std::string& b) const {
        ASSERT_TRUE(FileExists(dir.Path(a))) << a;
        ASSERT_TRUE(FileExists(dir.Path(b))) << b;
        EXPECT_TRUE(ReadText(dir.Path(a)) == ReadText(dir.Path(b))) << a << " differs from " << b;
    }

    std::string ffmpeg;
    TempDir dir;
};

TEST_F(MovieTest, LosslessMovieKeysToTheBytesOfItsFrames) {
    // Frames 1-3 of the sample as FFV1 in Matroska and as PNG in QuickTime.
    Ffmpeg({"-framerate", "24", "-i", kSample + "/fg.%04d.png", "-frames:v", "3", "-c:v", "ffv1",
            dir.Path("fg.mkv")});
    Ffmpeg({"-framerate", "24", "-i", kSample + "/fg.%04d.png", "-frames:v", "3", "-c:v", "png",
            dir.Path("fg.mov")});
    const std::string bg = kSample + "/bg.png";
    RunResult frames = Render(kSample + "/fg.#.png", bg, "png.#.png", {"--frames", "1-3"});
    ASSERT_EQ(frames.status, 0) << frames.err;

    RunResult mkv = Render(dir.Path("fg.mkv"), bg, "mkv.#.png");
    ASSERT_EQ(mkv.status, 0) << mkv.err;
    EXPECT_FALSE(FileExists(dir.Path("mkv.0004.png")));
    // Out of order: the movie is decoded again from its start.
    RunResult mov = Render(dir.Path("fg.mov"), bg, "mov.#.png", {"--frames", "3,1,2"});
    ASSERT_EQ(mov.status, 0) << mov.err;
    for (const char* n : {"0001", "0002", "0003"}) {
        ExpectSameFiles(std::string("png.") + n + ".png", std::string("mkv.") + n + ".png");
        ExpectSameFiles(std::string("png.") + n + ".png", std::string("mov.") + n + ".png");
    }
}

// A camera's BT.709-tagged H.264 clip: quor prime and every render decode
// its first frame through the one movie path, so the record, the settings
// file and the frames of a split agree with one run.
TEST_F(MovieTest, ATaggedH264ClipGivesPrimeAndRenderTheSamePixels) {
    Ffmpeg({"-framerate", "25", "-i", kSample + "/fg.%04d.png", "-frames:v", "4", "-c:v",
            "libx264", "-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_primaries",
            "bt709", "-color_trc", "bt709", dir.Path("fg.mp4")});
    const std::string bg = kSample + "/bg.png";
    RunResult whole = RunQuor({"render", "--fg", dir.Path("fg.mp4"), "--bg", bg, "--out",
                               dir.Path("whole.#.png"), "--sequence-data", dir.Path("whole.seq")});
    ASSERT_EQ(whole.status, 0) << whole.err;
    RunResult primed = RunQuor({"prime", "--fg", dir.Path("fg.mp4"), "--bg", bg, "--frames", "3",
                                "--sequence-data", dir.Path("shot.seq")});
    ASSERT_EQ(primed.status, 0) << primed.err;
    EXPECT_TRUE(ReadText(dir.Path("shot.seq")) == ReadText(dir.Path("whole.seq")));
    EXPECT_EQ(ReadText(dir.Path("shot.settings.json")), ReadText(dir.Path("whole.settings.json")));
    RunResult task = RunQuor({"render", "--fg", dir.Path("fg.mp4"), "--bg", bg, "--frames", "3-4",
                              "--out", dir.Path("task.#.png"), "--sequence-data",
                              dir.Path("shot.seq")});
    ASSERT_EQ(task.status, 0) << task.err;
    for (const char* n : {"0003", "0004"})
        ExpectSameFiles(std::string("whole.") + n + ".png", std::string("task.") + n + ".png");
}

TEST_F(MovieTest, MovieBackgroundAndKeyInFollowTheForegroundSequence) {
    Ffmpeg({"-loop", "1", "-i", kSample + "/bg.png", "-frames:v", "3", "-c:v", "ffv1",
            dir.Path("bg.mkv")});
    RunResult still = Render(kSample + "/fg.#.png", kSample + "/bg.png", "still.#.png",
                             {"--frames", "2-3"});
    ASSERT_EQ(still.status, 0) << still.err;
    RunResult movie = Render(kSample + "/fg.#.png", dir.Path("bg.mkv"), "movie.#.png",
                             {"--frames", "2-3"});
    ASSERT_EQ(movie.status, 0) << movie.err;
    ExpectSameFiles("still.0002.png", "movie.0002.png");
    ExpectSameFiles("still.0003.png", "movie.0003.png");

    // The Key In's alpha comes through a movie too (FFV1 keeps it).
    Ffmpeg({"-loop", "1", "-i", kSample + "/holdout.png", "-frames:v", "3", "-c:v", "ffv1",
            dir.Path("key.mkv")});
    RunResult keyIn = RunQuor({"render", "--fg", kSample + "/fg.#.png", "--bg", kSample + "/bg.png",
                               "--key-in", dir.Path("key.mkv"), "--frames", "2-3", "--out",
                               dir.Path("key.#.png")});
    ASSERT_EQ(keyIn.status, 0) << keyIn.err;
    ExpectSameFiles("still.0003.png", "key.0003.png");

    // The foreground sequence has five frames, the movie three.
    RunResult beyond = Render(kSample + "/fg.#.png", dir.Path("bg.mkv"), "beyond.#.png");
    EXPECT_NE(beyond.status, 0);
    EXPECT_NE(beyond.err.find("bg.mkv: a movie of 3 frames has no frame 4"), std::string::npos)
        << beyond.err;
    EXPECT_FALSE(FileExists(dir.Path("beyond.0001.png")));
}

TEST_F(MovieTest, RefusesMissingFramesStillOutputsAndBrokenMovies) {
    Ffmpeg({"-framerate", "24", "-i", kSample + "/fg.%04d.png", "-frames:v", "2", "-c:v", "ffv1",
            dir.Path("fg.mkv")});
    const std::string bg = kSample + "/bg.png";
    struct Refusal {
        std::string fg;
        std::string out;
        std::vector<std::string> extra;
        std::string message;
    } refusals[] = {
        {dir.Path("fg.mkv"), "o.#.png", {"--frames", "2-3"}, "fg.mkv: a movie of 2 frames has no frame 3"},
        {dir.Path("fg.mkv"), "o.png", {}, "--out " + dir.Path("o.png") + ": a sequence needs"},
        {dir.Path("junk.mkv"), "o.#.png", {}, "junk.mkv: is a movie whose frames ffmpeg cannot read"},
        {dir.Path("cut.mkv"), "o.#.png", {}, "cut.mkv: frame 1 cannot be decoded: ffmpeg gave 0 of the 2 frames"},
        // A movie out is refused with the ffmpeg command that joins the frames,
        // the sound and the tags of the shot kept.
        {dir.Path("fg.mkv"), "o.mov", {},
         "--out " + dir.Path("o.mov") + ": quor writes frame files, not movies; render the "
         "frames (--out " + dir.Path("o") + ".#.png) and join them with ffmpeg"},
        {dir.Path("fg.mkv"), "o.MP4", {},
         "-i " + dir.Path("o") + ".%04d.png -i " + dir.Path("fg.mkv") +
             " -map 0:v -map 1:a? -c:a copy -c:v libx264 -pix_fmt yuv420p"},
    };
    quortest::WriteText(dir.Path("junk.mkv"), "not a movie");
    const std::string movie = ReadText(dir.Path("fg.mkv"));
    quortest::WriteText(dir.Path("cut.mkv"), movie.substr(0, movie.size() / 3));
    for (const Refusal& c : refusals) {
        RunResult r = Render(c.fg, bg, c.out, c.extra);
        EXPECT_NE(r.status, 0) << c.fg;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.fg << "\n" << r.err;
        EXPECT_FALSE(FileExists(dir.Path("o.0001.png"))) << c.fg;
        EXPECT_FALSE(FileExists(dir.Path("o.png"))) << c.fg;
    }
    // A farm's tasks write frames too.
    RunResult farm = quortest::RunQuor({"farm", "chunks", "--fg", dir.Path("fg.mkv"), "--out",
                                        dir.Path("o.mkv"), "--chunk", "2", "--sequence-data",
                                        dir.Path("shot.seq")});
    EXPECT_NE(farm.status, 0);
    EXPECT_NE(farm.err.find("quor writes frame files, not movies"), std::string::npos) << farm.err;
    EXPECT_NE(farm.err.find("-c:v ffv1 -pix_fmt bgra"), std::string::npos) << farm.err;
}

}  // namespace

// A movie goes through the same plan on every command, and everything the
// probe says is held to before and while decoding.
class MoviePlanTest : public MovieTest {
protected:
    void SetUp() override {
        MovieTest::SetUp();
        if (IsSkipped()) return;
        Ffmpeg({"-framerate", "24", "-i", kSample + "/fg.%04d.png", "-frames:v", "3", "-c:v",
                "ffv1", dir.Path("fg.mkv")});
        movie = ReadText(dir.Path("fg.mkv"));
    }
    std::string movie;
};

TEST_F(MoviePlanTest, PrimeTakesAMovieAsRenderDoes) {
    RunResult prime = RunQuor({"prime", "--fg", dir.Path("fg.mkv"), "--sequence-data",
                               dir.Path("shot.dat")});
    ASSERT_EQ(prime.status, 0) << prime.err;
    EXPECT_TRUE(FileExists(dir.Path("shot.dat")));
    RunResult render = RunQuor({"render", "--fg", dir.Path("fg.mkv"), "--sequence-data",
                                dir.Path("shot.dat"), "--out", dir.Path("o.#.png")});
    ASSERT_EQ(render.status, 0) << render.err;
    EXPECT_TRUE(FileExists(dir.Path("o.0003.png")));
}

TEST_F(MoviePlanTest, NamesReachFfmpegAsFilesNeverAsUrlsOrOptions) {
    // Each is a copy of the 3-frame movie: the output has its 3 frames, not
    // those of the files its name would point a protocol at.
    Ffmpeg({"-framerate", "24", "-i", kSample + "/fg.%04d.png", "-frames:v", "2", "-c:v", "ffv1",
            dir.Path("two.mkv")});
    for (const std::string name : {"-h.mkv", "concat:two.mkv|two.mkv", "http:two.mkv"}) {
        quortest::WriteText(dir.Path(name), movie);
        fs::remove_all(dir.Path("out"));
        fs::create_directory(dir.Path("out"));
        // Run from the folder, so that the name stays relative as given.
        RunResult r = quortest::RunProgram("/bin/sh", {"-c", "cd '" + dir.path() + "' && '" + QUOR_EXE +
                                                       "' render --fg '" + name +
                                                       "' --out out/o.#.png"});
        EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
        EXPECT_TRUE(FileExists(dir.Path("out/o.0003.png"))) << name;
        EXPECT_FALSE(FileExists(dir.Path("out/o.0004.png"))) << name;
    }
}

TEST_F(MoviePlanTest, RotationSizeLengthAndPixelLimitAreHeldToTheProbe) {
    // A QuickTime copy whose display matrix turns it a quarter: keyed upright,
    // 240 wide and 320 high, as a player shows it.
    Ffmpeg({"-i", dir.Path("fg.mkv"), "-c:v", "ffv1", dir.Path("fg.mov")});
    std::string mov = ReadText(dir.Path("fg.mov"));
    const size_t tkhd = mov.find("tkhd");
    ASSERT_NE(tkhd, std::string::npos);
    ASSERT_EQ(mov[tkhd + 4], '\0') << "a version 0 track header";
    const unsigned char quarter[36] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0, 0,
                                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0};
    mov.replace(tkhd + 4 + 40, 36, reinterpret_cast<const char*>(quarter), 36);
    quortest::WriteText(dir.Path("turned.mov"), mov);
    RunResult turned = RunQuor({"render", "--fg", dir.Path("turned.mov"), "--out",
                                dir.Path("turned.#.png")});
    ASSERT_EQ(turned.status, 0) << turned.err;
    const quortest::Image upright = quortest::ReadImage(dir.Path("turned.0001.png"));
    EXPECT_EQ(upright.width, 240);
    EXPECT_EQ(upright.height, 320);

    // Cut short: fails at the first frame it lacks, naming both counts.
    quortest::WriteText(dir.Path("cut.mkv"), movie.substr(0, movie.size() * 6 / 10));
    RunResult cut = RunQuor({"render", "--fg", dir.Path("cut.mkv"), "--out", dir.Path("cut.#.png")});
    EXPECT_NE(cut.status, 0);
    EXPECT_NE(cut.err.find("of the 3 frames that the movie declares"), std::string::npos) << cut.err;

    // --max-pixels holds for a movie's probed size, before any decoding.
    RunResult large = RunQuor({"render", "--fg", dir.Path("fg.mkv"), "--max-pixels", "1000",
                               "--out", dir.Path("large.#.png")});
    EXPECT_NE(large.status, 0);
    EXPECT_NE(large.err.find("fg.mkv: is 320x240 = 76800 pixels, more than the limit of 1000"),
              std::string::npos)
        << large.err;
    EXPECT_FALSE(FileExists(dir.Path("large.0001.png")));
}
