// Inputs and names that once gave a wrong result with exit 0 or hung: wide
// frame padding, frames beyond the plug-in's image size, cut files, files
// whose channel count suggests an alpha they do not declare, huge claimed
// sizes, and inputs that are not regular files.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include "cli_fixture.h"

namespace {

namespace fs = std::filesystem;
using quortest::MakeImage;
using quortest::RunProgram;
using quortest::RunQuor;
using quortest::RunResult;
using quortest::TempDir;

constexpr int kWidth = 128, kHeight = 8;

class InputLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        quortest::WriteImage(dir.Path("fg.png"), quortest::KeyFrame(kWidth, kHeight));
        quortest::WriteImage(dir.Path("bg.png"), quortest::KeyFrame(kWidth, kHeight, 40));
    }
    RunResult Render(const std::string& fg, const std::string& out,
                     std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"render", "--fg", fg, "--bg", fg, "--out", out,
                                         "--set", "Crop=false", "--set",
                                         "Chroma Color=[40,60,200]"};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunQuor(args);
    }
    TempDir dir;
};

// 32 digits of padding are within the limit and every frame gets its own
// name; wider padding, padding that would wrap, and names beyond the
// file-name limit are refused while planning, at once.
TEST_F(InputLimitsTest, FramePaddingIsHonouredOrRefused) {
    RunResult r = Render(dir.Path("fg.png"), dir.Path("out.########.png"), {"--frames", "1-5"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (int f = 1; f <= 5; ++f)
        EXPECT_TRUE(quortest::FileExists(dir.Path("out." + std::string(31, '0') +
                                                  std::to_string(f) + ".png")))
            << f;

    const struct {
        std::string out, message;
    } refused[] = {
        {"out.%033d.png", "a frame number has at most 32 digits"},
        {"out.%02147483648d.png", "a frame number has at most 32 digits"},
        {"out.%018446744073709551617d.png", "a frame number has at most 32 digits"},
        {std::string(240, 'n') + ".#####.png", "the file names would be longer than 255 bytes"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.out);
        const auto start = std::chrono::steady_clock::now();
        r = Render(dir.Path("fg.png"), dir.Path(c.out), {"--frames", "1-3"});
        // A padding taken at its word would build a string of gigabytes; the
        // bound is loose enough for a sanitizer build on a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(dir.Files().size(), 7u);   // fg, bg and the five frames
}

// Files the plug-in cannot hold (65536 pixel slots per row, counting the
// row padding, or 65536 rows) and files over --max-pixels are refused while
// planning, with the limit in the message.
TEST_F(InputLimitsTest, FramesBeyondTheLimitsAreRefusedWithTheLimit) {
    quortest::WriteImage(dir.Path("wide.png"), MakeImage(65536, 1, 3, [](int, int, int) {
                             return 0;
                         }));
    quortest::WriteImage(dir.Path("edge.png"), MakeImage(65535, 1, 3, [](int, int, int) {
                             return 0;
                         }));
    const struct {
        std::string fg;
        std::vector<std::string> extra;
        std::string message;
    } cases[] = {
        {"wide.png", {}, "wide.png: is 65536x1; the plug-in keys frames of at most 65535 pixels"},
        {"edge.png", {"--row-pad", "1"}, "counting the 1 pixels of --row-pad"},
        {"fg.png", {"--max-pixels", "1000"},
         "fg.png: is 128x8 = 1024 pixels, more than the limit of 1000 (--max-pixels)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fg);
        RunResult r = Render(dir.Path(c.fg), dir.Path("out.png"), c.extra);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(quortest::FileExists(dir.Path("out.png")));
    }
    RunResult r = Render(dir.Path("edge.png"), dir.Path("out.png"));
    EXPECT_EQ(r.status, 0) << r.err;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

uint32_t Crc32(const std::string& bytes) {
    uint32_t crc = 0xffffffffu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string BigEndian(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string PngChunk(const std::string& type, const std::string& data) {
    return BigEndian(uint32_t(data.size())) + type + data + BigEndian(Crc32(type + data));
}

// A PNG of 69 bytes that claims 20 000 x 20 000 pixels is refused from its
// header, before any memory is taken for it.
TEST_F(InputLimitsTest, HugeClaimedSizeIsRefusedBeforeDecoding) {
    const std::string header = BigEndian(20000) + BigEndian(20000) + std::string("\x08\x02\0\0\0", 5);
    const std::string deflated("\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01", 10);   // one zero byte
    quortest::WriteText(dir.Path("huge.png"), "\x89PNG\r\n\x1a\n" + PngChunk("IHDR", header) +
                                                  PngChunk("IDAT", deflated) + PngChunk("IEND", ""));
    RunResult r = Render(dir.Path("huge.png"), dir.Path("out.png"));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("huge.png: is 20000x20000 = 400000000 pixels, more than the limit of "
                         "35389440"),
              std::string::npos)
        << r.err;
}

// Cut files fail their frame, also where the reader decodes the missing
// part as grey and reports success; the message says what is wrong, and
// only quor's own line is printed.
TEST_F(InputLimitsTest, CutFilesFailTheFrame) {
    for (const char* format : {"jpg", "tif", "dpx", "exr", "png"}) {
        SCOPED_TRACE(format);
        const std::string whole = dir.Path(std::string("whole.") + format);
        const std::string cut = dir.Path(std::string("cut.") + format);
        quortest::WriteImage(whole, MakeImage(256, 256, 3, [](int x, int y, int c) {
                                 return (x * 37 + y * 91 + c * 53 + (x * y) % 7) % 256;
                             }));
        const std::string bytes = quortest::ReadText(whole);
        quortest::WriteText(cut, bytes.substr(0, bytes.size() / 2));
        RunResult r = Render(cut, dir.Path("out.png"));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(cut + ": cannot read its pixels: "), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("unknown error"), std::string::npos) << r.err;
        for (const std::string& line : Lines(r.err))   // only quor's own lines
            EXPECT_EQ(line.rfind("quor: ", 0), 0u) << line;
        EXPECT_FALSE(quortest::FileExists(dir.Path("out.png")));
    }
}

// A file of two channels named R and G declares no alpha: it counts as
// opaque, and G stays colour.
TEST_F(InputLimitsTest, TwoChannelFileWithoutDeclaredAlphaIsOpaque) {
    const std::string path = dir.Path("rg.exr");
    {
        auto out = OIIO::ImageOutput::create(path);
        ASSERT_TRUE(out);
        OIIO::ImageSpec spec(kWidth, kHeight, 2, OIIO::TypeDesc::FLOAT);
        spec.channelnames = {"R", "G"};
        spec.alpha_channel = -1;
        std::vector<float> pixels(size_t(kWidth) * kHeight * 2);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = i % 2 ? 0.25f : 0.75f;
        ASSERT_TRUE(out->open(path, spec));
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
        ASSERT_TRUE(out->close());
    }
    RunResult r = Render(path, dir.Path("out.png"), {"--set", "Show=Foreground"});
    ASSERT_EQ(r.status, 0) << r.err;
    const quortest::Image image = quortest::ReadImage(dir.Path("out.png"));
    ASSERT_EQ(image.channels, 4);
    EXPECT_EQ(image.At(5, 3)[3], 255);                   // opaque
    EXPECT_EQ(image.At(5, 3)[1], 64);                    // G is green
}

// A FIFO or a device as an input is refused at once instead of blocking the
// reader for ever.
TEST_F(InputLimitsTest, InputsThatAreNotRegularFilesAreRefused) {
    ASSERT_EQ(mkfifo(dir.Path("pipe.png").c_str(), 0644), 0);
    for (const std::string& input : {dir.Path("pipe.png"), std::string("/dev/zero")}) {
        SCOPED_TRACE(input);
        RunResult r = RunProgram("/usr/bin/timeout",
                                 {"20", QUOR_EXE, "render", "--fg", input, "--bg",
                                  dir.Path("bg.png"), "--out", dir.Path("out.png")});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(input + ": is not a regular file"), std::string::npos) << r.err;
    }
}

}  // namespace

namespace {

// Messages about presets and values: a preset may start with a UTF-8
// byte-order mark; a directory given as a preset is named as one; a huge
// value is echoed cut to a few dozen characters with its length.
TEST_F(InputLimitsTest, PresetAndValueMessages) {
    quortest::WriteText(dir.Path("bom.json"), "\xEF\xBB\xBF{\"Crop\": false}");
    RunResult r = Render(dir.Path("fg.png"), dir.Path("out.png"), {"--params", dir.Path("bom.json")});
    EXPECT_EQ(r.status, 0) << r.err;

    const std::string huge(100000, 'x');   // an argument holds at most 128 KiB
    quortest::WriteText(dir.Path("huge.json"), "{\"Show\": \"" + std::string(4 << 20, 'x') + "\"}");
    const struct {
        std::vector<std::string> extra;
        std::string message;
    } cases[] = {
        {{"--params", dir.path()}, dir.path() + ": is a directory, not a preset file"},
        {{"--params", dir.Path("huge.json")},
         "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx... (4194306 bytes)"},
        {{"--set", "Show=" + huge}, "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx... (100002 bytes)"},
        {{"--set", huge + "=1"}, "unknown parameter \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx... "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        r = Render(dir.Path("fg.png"), dir.Path("out2.png"), c.extra);
        EXPECT_EQ(r.status, 2) << r.err.substr(0, 300);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err.substr(0, 300);
        EXPECT_LT(r.err.size(), 600u);
    }
}

}  // namespace
