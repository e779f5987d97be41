// Image files in and out: bad inputs and outputs, channel layouts and bit
// depths, EXR and TIFF round trips, unassociated alpha, padded host rows.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include "cli_fixture.h"

namespace {

namespace fs = std::filesystem;
using quortest::Image;
using quortest::MakeImage;
using quortest::ReadImage;
using quortest::RunQuor;
using quortest::RunResult;
using quortest::TempDir;
using quortest::WriteImage;

// Wider than 120 pixels, so the plug-in treats it as a real frame and not
// as a thumbnail.
constexpr int kWidth = 128, kHeight = 6;

// A frame of 4 channels whose alpha varies, so that copies show it.
Image ForegroundWithAlpha() {
    return MakeImage(kWidth, kHeight, 4, [](int x, int y, int c) {
        return c == 3 ? (x * 2 + y * 40) % 256 : (x * 7 + y * 13 + c * 50) % 256;
    });
}

// A file of one channel named "A", as mattes are often stored: alpha x * 2.
void WriteAlphaOnly(const std::string& path) {
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out) << OIIO::geterror();
    OIIO::ImageSpec spec(kWidth, kHeight, 1, OIIO::TypeDesc::FLOAT);
    spec.channelnames = {"A"};
    spec.alpha_channel = 0;
    std::vector<float> values(size_t(kWidth) * kHeight);
    for (size_t i = 0; i < values.size(); ++i) values[i] = float(i % kWidth * 2) / 255.0f;
    ASSERT_TRUE(out->open(path, spec)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, values.data())) << out->geterror();
    ASSERT_TRUE(out->close()) << out->geterror();
}

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteImage(dir.Path("fg.png"), quortest::KeyFrame(kWidth, kHeight));
        WriteImage(dir.Path("bg.png"), MakeImage(kWidth, kHeight, 3, [](int x, int, int c) {
                       return c == 1 ? 100 + x : 60;
                   }));
    }
    RunResult Render(const std::string& fg, const std::string& out,
                     std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"render", "--fg", fg, "--bg", dir.Path("bg.png"),
                                         "--out", out};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunQuor(args);
    }
    // Nothing but the given files is in the directory: no output, no partial file.
    void ExpectOnly(std::vector<std::string> names) const {
        std::sort(names.begin(), names.end());
        EXPECT_EQ(dir.Files(), names);
    }
    TempDir dir;
};

TEST_F(FilesTest, BadInputsAreRefusedNamingTheFileAndNothingIsWritten) {
    quortest::WriteText(dir.Path("garbage.png"), "this is not an image at all");
    {
        // A real file cut short: the header reads, the pixels do not. (An
        // OpenEXR file: OpenImageIO 2.4 leaks a message on a cut PNG, which
        // the sanitizer build would report.)
        WriteImage(dir.Path("whole.exr"), MakeImage(kWidth, 64, 3, [](int x, int y, int c) {
                       return (x * 31 + y * 17 + c * 89) % 256;
                   }));
        std::string bytes = quortest::ReadText(dir.Path("whole.exr"));
        quortest::WriteText(dir.Path("cut.exr"), bytes.substr(0, bytes.size() / 2));
        fs::remove(dir.Path("whole.exr"));
    }
    fs::create_directory(dir.Path("folder.png"));
    WriteAlphaOnly(dir.Path("alpha.exr"));
    WriteImage(dir.Path("seq.0001.png"), quortest::KeyFrame(kWidth, kHeight));
    WriteImage(dir.Path("seq.0002.png"), quortest::KeyFrame(kWidth / 2, kHeight));
    const std::vector<std::string> inputs = {"alpha.exr", "bg.png",      "cut.exr",
                                             "fg.png",    "folder.png",  "garbage.png",
                                             "seq.0001.png", "seq.0002.png"};

    struct Case {
        std::string fg, bg, out;
        std::string message;
    } cases[] = {
        {"none.png", "bg.png", "out.png", "none.png: no such file"},
        {"fg.png", "nobg.png", "out.png", "nobg.png: no such file"},
        {"garbage.png", "bg.png", "out.png", "garbage.png: not a readable image"},
        {"cut.exr", "bg.png", "out.png", "cut.exr: cannot read its pixels"},
        {"folder.png", "bg.png", "out.png", "folder.png: is a directory"},
        {"alpha.exr", "bg.png", "out.png", "alpha.exr: holds alpha only, no colour; the foreground"},
        {"fg.png", "alpha.exr", "out.png", "alpha.exr: holds alpha only, no colour; the background"},
        {"none.#.png", "bg.png", "out.#.png", "none.#.png: no file matches this sequence"},
        {"seq.#.png", "bg.png", "out.#.png",
         "seq.0002.png is 64x6 but " + dir.Path("seq.0001.png") +
             " is 128x6: all frames of a sequence must have one size"},
        {"fg.png", "bg.png", "fg.png", "fg.png is also an input"},
        {"fg.png", "bg.png", "./bg.png", "bg.png is also an input"},
        {"fg.png", "bg.png", "fg.png/out.png", "cannot make the directory " + dir.Path("fg.png")},
        {"fg.png", "bg.png", "out.nosuchformat", "out.nosuchformat: no image format writes"},
    };
    const std::string fgBefore = quortest::ReadText(dir.Path("fg.png"));
    for (const Case& c : cases) {
        std::string out = c.out.rfind("./", 0) == 0 ? dir.path() + "/sub/.." + c.out.substr(1)
                                                    : dir.Path(c.out);
        if (c.out.rfind("./", 0) == 0) fs::create_directory(dir.Path("sub"));
        RunResult r = RunQuor({"render", "--fg", dir.Path(c.fg), "--bg", dir.Path(c.bg), "--out",
                               out, "--set", "Show=Composite"});
        EXPECT_EQ(r.status, 1) << c.fg << " -> " << c.out;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.fg << "\n" << r.err;
        fs::remove(dir.Path("sub"));
        ExpectOnly(inputs);
    }
    EXPECT_EQ(quortest::ReadText(dir.Path("fg.png")), fgBefore);
}

TEST_F(FilesTest, OutputsThatAreInputsUnderOtherNamesAreRefused) {
    fs::create_symlink(dir.Path("fg.png"), dir.Path("link.png"));
    fs::create_hard_link(dir.Path("bg.png"), dir.Path("hard.png"));
    const std::string fgBefore = quortest::ReadText(dir.Path("fg.png"));
    for (const char* out : {"link.png", "hard.png"}) {
        RunResult r = Render(dir.Path("fg.png"), dir.Path(out));
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_NE(r.err.find(std::string(out) + " is also an input"), std::string::npos) << r.err;
    }
    EXPECT_EQ(quortest::ReadText(dir.Path("fg.png")), fgBefore);
}

// Permissions do not bind root, so as root (in CI) quor runs as nobody.
TEST_F(FilesTest, UnreadableInputIsRefused) {
    const bool asRoot = geteuid() == 0;
    if (asRoot && !quortest::CanRunAsNobody())
        GTEST_SKIP() << "as root this needs setpriv to run quor as an unprivileged user";
    chmod(dir.Path("bg.png").c_str(), 0);
    if (asRoot) {
        chmod(dir.path().c_str(), 0777);   // only the input's own permission is in the way
        chmod(dir.Path("fg.png").c_str(), 0644);
    }
    const std::vector<std::string> args = {"render", "--fg", dir.Path("fg.png"), "--bg",
                                           dir.Path("bg.png"), "--out", dir.Path("out.png")};
    RunResult r = asRoot ? quortest::RunQuorAsNobody(args) : RunQuor(args);
    chmod(dir.Path("bg.png").c_str(), 0644);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bg.png: cannot be read"), std::string::npos) << r.err;
    ExpectOnly({"bg.png", "fg.png"});
}

TEST_F(FilesTest, SuccessLeavesOnlyTheFinishedOutput) {
    RunResult r = Render(dir.Path("fg.png"), dir.Path("out.png"), {"--set", "Show=Composite"});
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectOnly({"bg.png", "fg.png", "out.png"});
    Image out = ReadImage(dir.Path("out.png"));
    EXPECT_EQ(out.width, kWidth);
    EXPECT_EQ(out.height, kHeight);
    EXPECT_EQ(out.channels, 4);
}

TEST_F(FilesTest, ChannelLayoutsAndDepthsBecomeEightBitAlphaRedGreenBlue) {
    // The "Foreground" view copies the host frame, alpha included.
    auto value = [](int x, int y, int c) { return (x * 5 + y * 29 + c * 71) % 256; };
    struct Case {
        const char* name;
        int channels;
        OIIO::TypeDesc format;
        std::function<int(int, int, int)> expected;   // RGBA of the output
    } cases[] = {
        {"grey.png", 1, OIIO::TypeDesc::UINT8,
         [&](int x, int y, int c) { return c == 3 ? 255 : value(x, y, 0); }},
        {"grey_alpha.png", 2, OIIO::TypeDesc::UINT8,
         [&](int x, int y, int c) { return c == 3 ? value(x, y, 1) : value(x, y, 0); }},
        {"rgb.png", 3, OIIO::TypeDesc::UINT8,
         [&](int x, int y, int c) { return c == 3 ? 255 : value(x, y, c); }},
        {"rgba.png", 4, OIIO::TypeDesc::UINT8, value},
        {"rgba16.png", 4, OIIO::TypeDesc::UINT16, value},
        {"rgb16.tif", 3, OIIO::TypeDesc::UINT16,
         [&](int x, int y, int c) { return c == 3 ? 255 : value(x, y, c); }},
        {"rgbafloat.exr", 4, OIIO::TypeDesc::FLOAT, value},
    };
    for (const Case& c : cases) {
        WriteImage(dir.Path(c.name), MakeImage(kWidth, kHeight, c.channels, value), c.format);
        // The OpenEXR file's values are display values, not the linear ones its format implies.
        std::vector<std::string> extra = {"--set", "Show=Foreground"};
        if (std::string(c.name).find(".exr") != std::string::npos)
            extra.insert(extra.end(), {"--colorspace-in", "sRGB"});
        RunResult r = Render(dir.Path(c.name), dir.Path("out.png"), extra);
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(ReadImage(dir.Path("out.png")).pixels,
                  MakeImage(kWidth, kHeight, 4, c.expected).pixels)
            << c.name;
    }
}

TEST_F(FilesTest, ExrAndTiffRoundTripKeepingAlphaUnassociated) {
    const Image fg = ForegroundWithAlpha();
    for (const char* ext : {"exr", "tif", "png"}) {
        const std::string in = dir.Path(std::string("in.") + ext);
        const std::string out = dir.Path(std::string("out.") + ext);
        WriteImage(in, fg, std::string(ext) == "exr" ? OIIO::TypeDesc::HALF : OIIO::TypeDesc::UINT8);
        // The OpenEXR file's values are display values, not the linear ones its format implies.
        std::vector<std::string> extra = {"--set", "Show=Foreground"};
        if (std::string(ext) == "exr") extra.insert(extra.end(), {"--colorspace-in", "sRGB"});
        RunResult r = Render(in, out, extra);
        ASSERT_EQ(r.status, 0) << ext << ": " << r.err;
        // Colour comes back as it went in, not divided or multiplied by alpha.
        EXPECT_EQ(ReadImage(out), fg) << ext;

        auto file = OIIO::ImageInput::open(out);
        ASSERT_TRUE(file) << OIIO::geterror();
        const OIIO::ImageSpec& spec = file->spec();
        EXPECT_EQ(spec.alpha_channel, 3) << ext;
        EXPECT_EQ(spec.channel_name(3), "A") << ext;
        // TIFF can say that its alpha is unassociated; PNG's always is; OpenEXR
        // has no way to say it.
        if (std::string(ext) == "tif") {
            EXPECT_EQ(spec.get_int_attribute("tiff:UnassociatedAlpha"), 1);
        }
    }
}

TEST_F(FilesTest, FormatsWithoutAlphaGetTheColour) {
    RunResult r = Render(dir.Path("fg.png"), dir.Path("out.jpg"), {"--set", "Show=Background"});
    ASSERT_EQ(r.status, 0) << r.err;
    Image out = ReadImage(dir.Path("out.jpg"));
    EXPECT_EQ(out.channels, 3);
    EXPECT_EQ(out.width, kWidth);
}

// The views that work pixel by pixel do not see the invisible pixels; the
// composite and the smoothed shadows do (the plug-in lays its images over
// whole rows, so its backing plate grid and ratio map span them), so they
// are left out here: the plug-in's values, without a preset.
TEST_F(FilesTest, PaddedHostRowsGiveTheSameOutput) {
    WriteImage(dir.Path("key.png"), MakeImage(kWidth, kHeight, 4, [](int x, int, int c) {
                   return c == 3 ? (x < 20 ? 255 : 0) : 0;
               }));
    for (const char* show : {"Separ. FG on BG", "Transparency", "Shadows", "Background"}) {
        std::vector<std::string> base = {"--key-in", dir.Path("key.png"), "--set",
                                         std::string("Show=") + show, "--set", "Crop=false",
                                         "--set", "Key Out=KeyIn plus FG", "--preset", "none"};
        ASSERT_EQ(Render(dir.Path("fg.png"), dir.Path("plain.png"), base).status, 0) << show;
        for (const char* pad : {"1", "13"}) {
            std::vector<std::string> padded = base;
            padded.insert(padded.end(), {"--row-pad", pad});
            RunResult r = Render(dir.Path("fg.png"), dir.Path("padded.png"), padded);
            ASSERT_EQ(r.status, 0) << show << " pad " << pad << ": " << r.err;
            EXPECT_EQ(ReadImage(dir.Path("padded.png")), ReadImage(dir.Path("plain.png")))
                << show << " pad " << pad;
        }
    }
    RunResult bad = Render(dir.Path("fg.png"), dir.Path("padded.png"), {"--row-pad", "-1"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--row-pad -1"), std::string::npos) << bad.err;
}

TEST_F(FilesTest, KeyInContributesItsFileAlpha) {
    // "KeyIn minus FG" writes k - m into the output alpha: on the backing,
    // where the matte m is 0, that is the Key In alpha itself.
    const int backing[3] = {40, 60, 200};
    WriteImage(dir.Path("flat.png"), MakeImage(kWidth, kHeight, 3, [&](int, int, int c) {
                   return backing[c];
               }));
    WriteImage(dir.Path("key_alpha.png"), MakeImage(kWidth, kHeight, 4, [](int x, int, int c) {
                   return c == 3 ? x * 2 : 0;
               }));
    WriteImage(dir.Path("key_rgb.png"), MakeImage(kWidth, kHeight, 3, [](int, int, int) { return 0; }));
    WriteAlphaOnly(dir.Path("key_alpha_only.exr"));
    const std::vector<std::string> settings = {"--set", "Show=Composite", "--set", "Crop=false",
                                               "--set", "Key Out=KeyIn minus FG", "--set",
                                               "Chroma Color=[40,60,200]"};
    struct Case {
        const char* key;
        std::function<int(int)> alpha;
    } cases[] = {
        {"key_alpha.png", [](int x) { return x * 2; }},
        {"key_rgb.png", [](int) { return 255; }},   // no alpha: opaque
        {"key_alpha_only.exr", [](int x) { return x * 2; }},   // alpha alone: black with that alpha
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = settings;
        args.insert(args.end(), {"--key-in", dir.Path(c.key)});
        RunResult r = Render(dir.Path("flat.png"), dir.Path("out.png"), args);
        ASSERT_EQ(r.status, 0) << r.err;
        Image out = ReadImage(dir.Path("out.png"));
        ASSERT_EQ(out.channels, 4);
        for (int x = 0; x < kWidth; x += 9)
            EXPECT_EQ(out.At(x, kHeight / 2)[3], c.alpha(x)) << c.key << " x " << x;
    }
}

}  // namespace
