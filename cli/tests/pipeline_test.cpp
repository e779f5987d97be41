// quor render's pipeline: frames read ahead and encoded in parallel come
// out in order with the bytes of frames rendered one at a time, and the PNG
// settings change the files, never the pixels.
#include <filesystem>

#include <gtest/gtest.h>

#include "cli_fixture.h"
#include "shot_fixture.h"

namespace {

namespace fs = std::filesystem;
using quortest::ReadImage;
using quortest::RunResult;
using quortest::Shot;
using quortest::TempDir;

// The zero-padded frame number stands where # is in the --out pattern: stem "whole" and n = 7 give
// whole.0007.png inside dir. The buffer cuts names at 63 characters, so stems have to stay short.
std::string Frame(const TempDir& dir, const std::string& stem, int n) {
    char name[64];
    std::snprintf(name, sizeof name, "%s.%04d.png", stem.c_str(), n);
    return dir.Path(name);
}

TEST(PipelineTest, FramesInFlightKeepTheirOrderAndBytes) {
    TempDir dir;
    Shot shot(dir, 12);
    RunResult whole = shot.Run("render", {"--out", dir.Path("whole.#.png"), "--sequence-data",
                                          dir.Path("shot.seq"), "--verbose"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    // Written in order.
    size_t at = 0;
    for (int n = 1; n <= 12; ++n) {
        // The search resumes at the previous frame's hit, so if frame 5 were reported before frame
        // 4 its line would not be found and the test would stop here.
        const size_t wrote = whole.err.find("wrote " + Frame(dir, "whole", n), at);
        ASSERT_NE(wrote, std::string::npos) << "frame " << n << "\n" << whole.err;
        at = wrote;
    }
    // Each frame alone, with the shot's record: the same pixels.
    for (int n = 1; n <= 12; ++n) {
        // shot.seq is the record the whole run left behind. Without it, a run of frame 7 alone
        // would refine the chroma colour on frame 7 and its pixels could differ.
        RunResult alone = shot.Run("render", {"--out", dir.Path("alone.#.png"), "--frames",
                                              std::to_string(n), "--sequence-data",
                                              dir.Path("shot.seq")});
        ASSERT_EQ(alone.status, 0) << alone.err;
        EXPECT_TRUE(ReadImage(Frame(dir, "alone", n)) == ReadImage(Frame(dir, "whole", n)))
            << "frame " << n;
    }
}

TEST(PipelineTest, PngSettingsChangeTheFilesNotThePixels) {
    TempDir dir;
    Shot shot(dir, 2);
    struct Case {
        std::string stem;
        std::vector<std::string> options;
    } cases[] = {
        {"default", {}},
        {"stored", {"--png-level", "0", "--png-filter", "none"}},
        {"smallest", {"--png-level=9", "--png-filter=adaptive"}},
        {"paeth", {"--png-filter", "paeth"}},
    };
    // "default" has to stay first, because its files are the reference that the later cases are
    // compared with.
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--out", dir.Path(c.stem + ".#.png")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult r = shot.Run("render", args);
        ASSERT_EQ(r.status, 0) << c.stem << "\n" << r.err;
        for (int n = 1; n <= 2; ++n)
            EXPECT_TRUE(ReadImage(Frame(dir, c.stem, n)) == ReadImage(Frame(dir, "default", n)))
                << c.stem << " frame " << n;
    }
    // Equal pixels would also result if the options were ignored. Level 0 stores the data
    // uncompressed, so the size gap to level 9 shows that the settings took effect.
    EXPECT_GT(fs::file_size(Frame(dir, "stored", 1)), 2 * fs::file_size(Frame(dir, "smallest", 1)));

    for (const auto& bad : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--png-level", "10"}, "--png-level 10: expected 0 (fastest) to 9 (smallest)"},
             {{"--png-filter", "fast"}, "--png-filter fast: expected none, sub, up, average"}}) {
        std::vector<std::string> args = {"--out", dir.Path("bad.#.png")};
        args.insert(args.end(), bad.first.begin(), bad.first.end());
        RunResult r = shot.Run("render", args);
        EXPECT_EQ(r.status, 2) << bad.second;
        // Only part of the message is matched, so the list of filters may go on after "average".
        EXPECT_NE(r.err.find(bad.second), std::string::npos) << r.err;
    }
}

}  // namespace
