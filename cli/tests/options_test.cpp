// The host settings quor passes on (quality, downsample factor) and
// mistakes on the command line.
#include <algorithm>

#include <gtest/gtest.h>

#include "cli/options.h"
#include "cli_fixture.h"

namespace {

using quortest::Image;
using quortest::MakeImage;
using quortest::ReadImage;
using quortest::RunQuor;
using quortest::RunResult;
using quortest::TempDir;
using quortest::WriteImage;

// Wide enough for the whole soft edge, which runs from column 40 to 70, with flat colour on both
// sides of it.
constexpr int kWidth = 128, kHeight = 48;

class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A soft-edged subject, so that the full composite mixes colours at
        // its edge where the quick one cuts.
        fg = MakeImage(kWidth, kHeight, 3, [](int x, int, int c) {
            // The share of the subject rises from 0 at column 40 to 1 at column 70. At column 55
            // it is 0.5, so red is 200 * 0.5 + 40 * 0.5 = 120, green 90 and blue 140, a colour
            // that is neither backing nor subject.
            double cover = std::min(1.0, std::max(0.0, (x - 40) / 30.0));
            const int subject[3] = {200, 120, 80}, backing[3] = {40, 60, 200};
            return int(subject[c] * cover + backing[c] * (1 - cover));
        });
        // A gradient that changes with column, row and channel: at (10, 2) green is 10 + 6 + 60 =
        // 76.
        bg = MakeImage(kWidth, kHeight, 3, [](int x, int y, int c) { return (x + y * 3 + c * 60) % 256; });
        WriteImage(dir.Path("fg.png"), fg);
        WriteImage(dir.Path("bg.png"), bg);
    }
    // The chroma colour passed here is the backing colour that SetUp paints, and the two must
    // change together. Each call overwrites the same out.png, but the image is returned by value,
    // so a test can hold several results and compare them.
    Image Render(std::vector<std::string> extra) const {
        std::vector<std::string> args = {"render", "--fg", dir.Path("fg.png"), "--bg",
                                         dir.Path("bg.png"), "--out", dir.Path("out.png"),
                                         "--set", "Show=Composite", "--set",
                                         "Chroma Color=[40,60,200]"};
        args.insert(args.end(), extra.begin(), extra.end());
        RunResult r = RunQuor(args);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns an image.
        EXPECT_EQ(r.status, 0) << r.err;
        return ReadImage(dir.Path("out.png"));
    }
    // Alpha is left out of the comparison: the inputs are made with three channels, and only those
    // are looked at.
    bool SameColour(const Image& a, const Image& b, int x, int y) const {
        for (int c = 0; c < 3; ++c)
            if (a.At(x, y)[c] != b.At(x, y)[c]) return false;
        return true;
    }
    TempDir dir;
    Image fg, bg;
};

TEST_F(OptionsTest, DraftQualityCutsEveryPixelToForegroundOrBackground) {
    // Counts the pixels that equal one of the two inputs at the same place; a pixel that equals
    // both still adds one.
    auto cutPixels = [&](const Image& out) {
        int cut = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) cut += SameColour(out, fg, x, y) || SameColour(out, bg, x, y);
        return cut;
    };
    // Crop is off in both renders, so the key works on all 128 * 48 = 6144 pixels. Draft must
    // reach that full count, while high has to blend at least one pixel of the soft edge.
    EXPECT_EQ(cutPixels(Render({"--set", "Crop=false", "--quality", "draft"})), kWidth * kHeight);
    EXPECT_LT(cutPixels(Render({"--set", "Crop=false", "--quality", "high"})), kWidth * kHeight);
}

TEST_F(OptionsTest, DownsampleScalesTheCropSize) {
    // A crop of 40 pixels at (0, 0): at 1/2 the host's pixels are twice as
    // large, so the crop covers 20; outside it the output shows the foreground.
    const std::vector<std::string> crop = {"--set", "Crop=true", "--set", "Crop Position=[0,0]",
                                           "--set", "Crop Size (pixel)=40"};
    // Row 10 lies within the crop at either size. Columns 5 and 30 are plain backing colour in the
    // foreground, so where the crop covers them the composite replaces them and they differ from
    // it.
    auto inside = [&](const Image& out, int x) { return !SameColour(out, fg, x, 10); };
    Image full = Render(crop);
    std::vector<std::string> half = crop;
    half.insert(half.end(), {"--downsample", "1/2"});
    Image halved = Render(half);
    EXPECT_TRUE(inside(full, 5));
    // Column 30 is the one that tells the sizes apart: 30 is below 40, so inside at full size, but
    // beyond 20 and so outside at 1/2.
    EXPECT_TRUE(inside(full, 30));
    EXPECT_FALSE(inside(full, 45));
    EXPECT_TRUE(inside(halved, 5));
    EXPECT_FALSE(inside(halved, 30));
}

TEST(CommandLineTest, MistakesAreRefusedInTwoLines) {
    struct Case {
        std::vector<std::string> args;
        // A part of the message, so a case can check just the hint or just the option and its
        // value.
        const char* message;
    } cases[] = {
        {{}, "no command given"},
        {{"key"}, "unknown command \"key\""},
        {{"render", "--out", "o.png"}, "quor render needs --fg"},
        {{"render", "--fg", "f.png"}, "quor render needs --out"},
        {{"render", "--fg", "f.png", "--out", "o.png", "--quality", "best"}, "--quality best: expected high or draft"},
        {{"render", "--fg", "f.png", "--out", "o.png", "--downsample", "2/1"}, "--downsample 2/1: expected N/D"},
        {{"render", "--fg", "f.png", "--out", "o.png", "--downsample", "1/0"}, "--downsample 1/0"},
        {{"render", "--fg", "f.png", "--out", "o.png", "--downsample", "half"}, "--downsample half"},
        {{"render", "--fg", "f.png", "--out"}, "--out needs a value"},
        {{"render", "--fg", "f.png", "--out", "o.png", "--json"}, "\"--json\" is not an option of quor render"},
        {{"params", "--fg", "f.png"}, "\"--fg\" is not an option of quor params"},
        {{"render", "--fg=f.png", "--out=o.png", "--dry-run=yes"}, "\"--dry-run=yes\" is not an option"},
        // Slips of the keyboard get the nearest option that the command takes.
        {{"render", "--fg", "f.png", "--out", "o.png", "--thread", "4"},
         "\"--thread\" is not an option of quor render; did you mean --threads?"},
        {{"render", "--fg", "f.png", "--out", "o.png", "--colourspace-in", "linear"},
         "did you mean --colorspace-in?"},
        {{"render", "--fg", "f.png", "--out", "o.png", "--ouput=x.png"}, "did you mean --out?"},
        {{"farm", "chunks", "--fg", "f.png", "--jsno"}, "did you mean --json?"},
        {{"rendr", "--fg", "f.png"}, "unknown command \"rendr\"; did you mean render?"},
        {{"farm", "chunk", "--fg", "f.png"}, "quor farm needs one of slurm, status, chunks; did you mean chunks?"},
    };
    for (const Case& c : cases) {
        // New options and a new message for each case, so that an error left by the case before
        // cannot satisfy this one.
        quor::Options o;
        std::string error;
        EXPECT_FALSE(quor::ParseOptions(c.args, &o, &error)) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.message << "\n" << error;
    }
    // Never an option that the command does not take: quor params has no --threads.
    quor::Options o;
    std::string error;
    // The mistake itself is still refused; what must be missing is the hint.
    EXPECT_FALSE(quor::ParseOptions({"params", "--thread"}, &o, &error));
    EXPECT_EQ(error.find("did you mean"), std::string::npos) << error;
    // quor itself: two lines, the message and where the usage is, and the status.
    RunResult r = RunQuor({"render", "--fg", "f.png", "--out", "o.png", "--thread", "4"});
    // A mistake on the command line ends with status 2, and the exact comparison of the error text
    // below leaves no room for a third line or for a complaint about f.png, which this test does
    // not create.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "quor: error: \"--thread\" is not an option of quor render; did you mean "
                     "--threads?\nquor: \"quor help\" shows the usage\n");
    // Help that was asked for is a success: it goes to standard output, and the text is exactly
    // what UsageText returns.
    RunResult help = RunQuor({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, quor::UsageText());
}

}  // namespace
