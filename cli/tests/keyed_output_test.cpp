// Output without --bg: the keyed foreground over black with the finished
// matte as alpha, read back through OpenImageIO in every alpha mode; the
// matte on its own; deeper inputs and outputs; colour-space tags.
#include <cmath>

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include "cli_fixture.h"

namespace {

using quortest::Image;
using quortest::MakeImage;
using quortest::ReadImage;
using quortest::RunQuor;
using quortest::RunResult;
using quortest::TempDir;
using quortest::WriteImage;

constexpr int kWidth = 128, kHeight = 24;

// Backing on the left, a subject on the right whose edge fades over `soft`
// pixels into the backing, so that the matte takes many values in between.
Image SoftShot(const int backing[3], int soft = 60) {
    return MakeImage(kWidth, kHeight, 3, [=](int x, int y, int c) {
        const double cover = std::min(1.0, std::max(0.0, (x - 30) / double(soft)));
        const int subject[3] = {200, 120 + y, 80};
        return int(subject[c] * cover + backing[c] * (1 - cover));
    });
}

// Float pixels as OpenImageIO reads them: straight files premultiplied,
// unless `raw`.
struct Pixels {
    int width = 0, height = 0, channels = 0;
    std::vector<float> values;
    std::string colorspace, format;
    float At(int x, int y, int c) const {
        return values[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(c)];
    }
};

Pixels ReadFloats(const std::string& path, bool raw = false) {
    Pixels p;
    OIIO::ImageSpec config;
    if (raw) config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) {
        ADD_FAILURE() << path << ": " << OIIO::geterror();
        return p;
    }
    const OIIO::ImageSpec& spec = in->spec();
    p.width = spec.width;
    p.height = spec.height;
    p.channels = spec.nchannels;
    p.colorspace = spec.get_string_attribute("colorspace");
    p.format = spec.format.c_str();
    p.values.resize(size_t(p.width) * size_t(p.height) * size_t(p.channels));
    EXPECT_TRUE(in->read_image(0, 0, 0, p.channels, OIIO::TypeDesc::FLOAT, p.values.data()));
    return p;
}

class KeyedOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        const int blue[3] = {40, 60, 200};
        WriteImage(dir.Path("fg.png"), SoftShot(blue));
        WriteImage(dir.Path("black.png"), MakeImage(kWidth, kHeight, 3, [](int, int, int) { return 0; }));
    }
    RunResult Render(const std::string& fg, const std::string& out,
                     std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"render", "--fg", dir.Path(fg), "--out", dir.Path(out)};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunQuor(args);
    }
    TempDir dir;
};

TEST_F(KeyedOutputTest, WithoutBackgroundTheAssociatedColourAndTheFinishedMatteReadBack) {
    // The reference: "Composite" over an explicit black background, and the
    // "Key Out" alpha, which is the finished matte with no edge softening.
    const std::vector<std::string> values = {"--set", "Chroma Color=40,60,200", "--set",
                                             "Transp. Edge (pixel)=0"};
    std::vector<std::string> reference = values;
    reference.insert(reference.end(), {"--bg", dir.Path("black.png"), "--set", "Key Out=FG minus KeyIn"});
    ASSERT_EQ(Render("fg.png", "ref.png", reference).status, 0);
    const Image ref = ReadImage(dir.Path("ref.png"));
    int partial = 0;
    for (int x = 0; x < kWidth; ++x) partial += ref.At(x, 5)[3] > 0 && ref.At(x, 5)[3] < 255;
    ASSERT_GT(partial, 3) << "the fixture should have a soft edge";

    struct Case {
        const char* out;
        const char* alpha;   // --alpha, or "" for the format's own
        bool raw;            // read without OpenImageIO's premultiplication
        bool straightStored; // the file holds colour divided by alpha
    } cases[] = {
        {"out.png", "", false, true},             {"out.tif", "", false, false},
        {"out.exr", "", false, false},            {"straight.tif", "straight", false, true},
        {"associated.png", "associated", true, false}, {"straight.exr", "straight", true, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = values;
        if (*c.alpha) args.insert(args.end(), {"--alpha", c.alpha});
        RunResult r = Render("fg.png", c.out, args);
        ASSERT_EQ(r.status, 0) << c.out << ": " << r.err;
        const Pixels p = ReadFloats(dir.Path(c.out), c.raw);
        ASSERT_EQ(p.channels, 4) << c.out;
        double worst = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const double a = ref.At(x, y)[3] / 255.0;
                EXPECT_NEAR(p.At(x, y, 3), a, 0.5 / 255) << c.out << " at " << x << "," << y;
                for (int ch = 0; ch < 3; ++ch) {
                    double associated = ref.At(x, y)[ch] / 255.0;
                    double expected = c.straightStored && c.raw
                                          ? (a > 0 ? std::min(1.0, associated / a) : 0.0)
                                          : associated;
                    worst = std::max(worst, std::fabs(p.At(x, y, ch) - expected));
                }
            }
        // Straight 8-bit colour premultiplied again is off by at most a step;
        // OpenEXR holds halves.
        const bool exr = std::string(c.out).find(".exr") != std::string::npos;
        EXPECT_LE(worst, c.straightStored && !c.raw ? 1.01 / 255 : exr ? 1.0 / 1024 : 0.02 / 255)
            << c.out;
    }
    // A file without alpha holds the foreground over black, as the
    // associated colour does, whatever --alpha says.
    for (const char* alpha : {"", "straight"}) {
        std::vector<std::string> args = values;
        if (*alpha) args.insert(args.end(), {"--alpha", alpha});
        RunResult r = Render("fg.png", "out.ppm", args);
        ASSERT_EQ(r.status, 0) << r.err;
        const Image ppm = ReadImage(dir.Path("out.ppm"));
        ASSERT_EQ(ppm.channels, 3);
        int worst = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    worst = std::max(worst, std::abs(ppm.At(x, y)[ch] - ref.At(x, y)[ch]));
        EXPECT_EQ(worst, 0) << "--alpha " << alpha;
    }
    RunResult bad = Render("fg.png", "x.png", {"--bg", dir.Path("black.png"), "--alpha", "straight"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("only a keyed foreground (no --bg)"), std::string::npos) << bad.err;
}

// The finished matte as the "Transparency" view encodes it: matte m as
// (0, 255 - m, 255 - m), the backing as (0, 0, b).
std::vector<int> DecodeTransparency(const Image& view) {
    std::vector<int> matte;
    for (int y = 0; y < view.height; ++y)
        for (int x = 0; x < view.width; ++x) {
            const uint8_t* p = view.At(x, y);
            matte.push_back(p[1] == p[2] ? 255 - p[1] : 0);
        }
    return matte;
}

std::vector<int> OneChannel(const Image& image, int channel) {
    std::vector<int> values;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) values.push_back(image.At(x, y)[channel]);
    return values;
}

TEST_F(KeyedOutputTest, MatteOutIsTheSoftenedMatteWithOrWithoutBackground) {
    // With the blue preset's edge softening the finished matte of a hard
    // edge differs from the "Key Out" alpha, which is taken before it.
    const int blue[3] = {40, 60, 200};
    WriteImage(dir.Path("fg.png"), SoftShot(blue, 1));
    const std::vector<std::string> values = {"--set", "Chroma Color=40,60,200", "--preset", "blue"};
    std::vector<std::string> view = values;
    view.insert(view.end(), {"--bg", dir.Path("black.png"), "--set", "Show=Transparency"});
    ASSERT_EQ(Render("fg.png", "view.png", view).status, 0);
    const std::vector<int> finished = DecodeTransparency(ReadImage(dir.Path("view.png")));
    std::vector<std::string> keyOut = values;
    keyOut.insert(keyOut.end(), {"--bg", dir.Path("black.png"), "--set", "Key Out=FG minus KeyIn"});
    ASSERT_EQ(Render("fg.png", "keyout.png", keyOut).status, 0);
    EXPECT_NE(OneChannel(ReadImage(dir.Path("keyout.png")), 3), finished);

    std::vector<std::string> withBg = values;
    withBg.insert(withBg.end(), {"--bg", dir.Path("black.png"), "--matte-out", dir.Path("m1.png")});
    std::vector<std::string> without = values;
    without.insert(without.end(), {"--matte-out", dir.Path("m2.tif"), "--verbose"});
    ASSERT_EQ(Render("fg.png", "withbg.png", withBg).status, 0);
    RunResult r = Render("fg.png", "keyed.png", without);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("wrote " + dir.Path("m2.tif")), std::string::npos) << r.err;
    for (const char* name : {"m1.png", "m2.tif"}) {
        const Image m = ReadImage(dir.Path(name));
        ASSERT_EQ(m.channels, 1) << name;
        EXPECT_EQ(OneChannel(m, 0), finished) << name;
    }
    EXPECT_EQ(OneChannel(ReadImage(dir.Path("keyed.png")), 3), finished);
    // With --bg the output's alpha stays the "Key Out" mode's: opaque for "None".
    for (int a : OneChannel(ReadImage(dir.Path("withbg.png")), 3)) ASSERT_EQ(a, 255);

    // With the crop on, the output outside it shows the foreground: matte 255.
    std::vector<std::string> cropped = values;
    cropped.insert(cropped.end(), {"--set", "Crop=true", "--set", "Crop Position=0,0", "--set",
                                   "Crop Size (pixel)=60", "--matte-out", dir.Path("m3.png")});
    ASSERT_EQ(Render("fg.png", "cropped.png", cropped).status, 0);
    const std::vector<int> crop = OneChannel(ReadImage(dir.Path("m3.png")), 0);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const size_t i = size_t(y) * kWidth + size_t(x);
            if (x >= 60) ASSERT_EQ(crop[i], 255) << x << "," << y;
            else ASSERT_EQ(crop[i], finished[i]) << x << "," << y;
        }

    // A matte name must follow the output's: a sequence needs a frame number.
    RunResult bad = Render("fg.png", "o.png", {"--matte-out", dir.Path("m.#.png")});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("has a frame number but the output has none"), std::string::npos);
}

TEST_F(KeyedOutputTest, AChromaColourWithoutBlueStillGivesTheExactMatte) {
    // Backing and opaque subject both show black in the "Transparency" view
    // when the refined colour's blue is 0; the matte must still tell them.
    const int green[3] = {0, 200, 0};
    WriteImage(dir.Path("green.png"), SoftShot(green));
    const std::vector<std::string> values = {"--set", "Chroma Color=0,200,0", "--set",
                                             "Transp. Edge (pixel)=0"};
    std::vector<std::string> reference = values;
    reference.insert(reference.end(), {"--bg", dir.Path("black.png"), "--set", "Key Out=FG minus KeyIn"});
    ASSERT_EQ(Render("green.png", "ref.png", reference).status, 0);
    std::vector<std::string> keyed = values;
    keyed.insert(keyed.end(), {"--matte-out", dir.Path("matte.png")});
    ASSERT_EQ(Render("green.png", "keyed.png", keyed).status, 0);
    const std::vector<int> expected = OneChannel(ReadImage(dir.Path("ref.png")), 3);
    EXPECT_EQ(OneChannel(ReadImage(dir.Path("matte.png")), 0), expected);
    EXPECT_EQ(expected.front(), 0);    // the backing on the left
    EXPECT_EQ(expected.back(), 255);   // the opaque subject on the right
}

TEST_F(KeyedOutputTest, DeepInputsWarnOnceAndDepthChoosesTheOutputsDepth) {
    const int blue[3] = {40, 60, 200};
    for (const char* name : {"deep.0001.png", "deep.0002.png"})
        WriteImage(dir.Path(name), SoftShot(blue), OIIO::TypeDesc::UINT16);
    const std::vector<std::string> values = {"--set", "Chroma Color=40,60,200"};
    std::vector<std::string> eight = values, sixteen = values;
    sixteen.insert(sixteen.end(), {"--depth", "16"});
    RunResult r8 = Render("deep.#.png", "o8.#.tif", eight);
    RunResult r16 = Render("deep.#.png", "o16.#.tif", sixteen);
    ASSERT_EQ(r8.status, 0) << r8.err;
    ASSERT_EQ(r16.status, 0) << r16.err;
    const std::string warning = "quor: warning: --fg " + dir.Path("deep.0001.png") +
                                " holds uint16 values; the plug-in keys 8 bits per channel";
    EXPECT_NE(r8.err.find(warning), std::string::npos) << r8.err;
    EXPECT_EQ(r8.err.find("warning", r8.err.find(warning) + warning.size()), std::string::npos)
        << "once: " << r8.err;
    EXPECT_EQ(Render("fg.png", "o.png", values).err.find("warning"), std::string::npos);

    // The 16-bit file holds the 8-bit results, converted (v * 257).
    for (const char* frame : {"0001", "0002"}) {
        const Pixels p8 = ReadFloats(dir.Path(std::string("o8.") + frame + ".tif"), true);
        const Pixels p16 = ReadFloats(dir.Path(std::string("o16.") + frame + ".tif"), true);
        EXPECT_EQ(p16.format, "uint16");
        ASSERT_EQ(p8.values.size(), p16.values.size());
        for (size_t i = 0; i < p8.values.size(); ++i)
            ASSERT_NEAR(p8.values[i], p16.values[i], 1e-6) << frame << " value " << i;
    }
    RunResult bad = Render("fg.png", "o.png", {"--depth", "12"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--depth 12: expected 8, 16, half or float"), std::string::npos) << bad.err;
}

TEST_F(KeyedOutputTest, OutputsCarryTheColourSpaceTheyAreIn) {
    // A linear shot keyed in display values and written back linear: the
    // copy view returns the values within the 8-bit sRGB steps. An OpenEXR
    // file is linear by its own label: the options change nothing; only
    // --colorspace-in sRGB keys its values as stored.
    Image linear = MakeImage(kWidth, kHeight, 3, [](int x, int, int c) { return (x * 2 + c * 40) % 256; });
    WriteImage(dir.Path("linear.exr"), linear, OIIO::TypeDesc::HALF);
    const std::vector<std::string> copy = {"--set", "Show=Foreground"};
    std::vector<std::string> convert = copy, asStored = copy;
    convert.insert(convert.end(), {"--colorspace-in", "linear", "--colorspace-out", "linear"});
    asStored.insert(asStored.end(), {"--colorspace-in", "sRGB"});
    ASSERT_EQ(Render("linear.exr", "back.exr", convert).status, 0);
    ASSERT_EQ(Render("linear.exr", "plain.exr", asStored).status, 0);
    ASSERT_EQ(Render("linear.exr", "own.exr", copy).status, 0);
    EXPECT_EQ(ReadFloats(dir.Path("own.exr")).values, ReadFloats(dir.Path("back.exr")).values);
    const Pixels in = ReadFloats(dir.Path("linear.exr")), back = ReadFloats(dir.Path("back.exr")),
                 plain = ReadFloats(dir.Path("plain.exr"));
    double worstBack = 0, worstPlain = 0;
    int darkDiffer = 0;
    for (int x = 0; x < kWidth; ++x)
        for (int c = 0; c < 3; ++c) {
            const double v = in.At(x, 0, c);
            worstBack = std::max(worstBack, std::fabs(back.At(x, 0, c) - v) / std::max(v, 0.05));
            worstPlain = std::max(worstPlain, std::fabs(plain.At(x, 0, c) - v));
            darkDiffer += v < 0.05 && back.At(x, 0, c) != plain.At(x, 0, c);
        }
    EXPECT_LE(worstBack, 0.05);          // relative: sRGB steps are finer in the darks
    EXPECT_LE(worstPlain, 0.5 / 255 + 0.001);
    EXPECT_GT(darkDiffer, 0) << "the darks should have been keyed in sRGB steps";
    EXPECT_EQ(back.colorspace, "linear");

    // A display-referred PNG keyed into OpenEXR keeps its tag.
    ASSERT_EQ(Render("fg.png", "keyed.exr", {"--set", "Chroma Color=40,60,200"}).status, 0);
    EXPECT_EQ(ReadFloats(dir.Path("keyed.exr")).colorspace, "sRGB");
    for (const char* option : {"--colorspace-in", "--colorspace-out"}) {
        RunResult bad = Render("fg.png", "o.png", {option, "nosuchspace"});
        EXPECT_EQ(bad.status, 2) << option;
        EXPECT_NE(bad.err.find(std::string(option) + " nosuchspace: no conversion"), std::string::npos)
            << bad.err;
        EXPECT_FALSE(quortest::FileExists(dir.Path("o.png")));
    }
}

// A linear OpenEXR plate whose pixels lie in a part of a larger frame, at
// 24 frames per second, keys as its sRGB conversion does and comes back
// linear, in its windows, at its rate; the Key In matte is never converted.
TEST_F(KeyedOutputTest, AnExrPlateKeysAsItsSrgbConversionAndComesBackInItsSpaceAndWindow) {
    const int blue[3] = {40, 60, 200};
    WriteImage(dir.Path("shot.png"), SoftShot(blue));
    WriteImage(dir.Path("bg.png"), MakeImage(kWidth, kHeight, 3, [](int x, int y, int c) {
                   return c == 0 ? 30 + x : c == 1 ? 100 + 4 * y : 60;
               }));
    WriteImage(dir.Path("keyin.png"), MakeImage(kWidth, kHeight, 1, [](int x, int, int) {
                   return x < 100 ? 255 : 90;
               }));
    auto linearCopy = [&](const std::string& from, const std::string& to, bool windowed) {
        OIIO::ImageBuf in(dir.Path(from)), out;
        ASSERT_TRUE(in.read(0, 0, true, OIIO::TypeDesc::FLOAT));
        out.reset(OIIO::ImageSpec(in.spec().width, in.spec().height, in.spec().nchannels,
                                  OIIO::TypeDesc::FLOAT));
        ASSERT_TRUE(OIIO::ImageBufAlgo::colorconvert(out, in, "sRGB", "linear")) << OIIO::geterror();
        if (windowed) {
            out.set_origin(400, 300);
            out.set_full(0, 2000, 0, 1500, 0, 1);
            const int rate[2] = {24, 1};
            out.specmod().attribute("FramesPerSecond", OIIO::TypeRational, rate);
        }
        out.set_write_format(OIIO::TypeDesc::HALF);
        ASSERT_TRUE(out.write(dir.Path(to))) << out.geterror();
    };
    linearCopy("shot.png", "plate.exr", true);
    linearCopy("bg.png", "bg.exr", false);
    const std::vector<std::string> values = {"--set", "Chroma Color=40,60,200"};
    std::vector<std::string> srgb = values, linear = values;
    srgb.insert(srgb.end(), {"--bg", dir.Path("bg.png"), "--key-in", dir.Path("keyin.png")});
    linear.insert(linear.end(), {"--bg", dir.Path("bg.exr"), "--key-in", dir.Path("keyin.png")});
    ASSERT_EQ(Render("shot.png", "srgb.png", srgb).status, 0);
    RunResult r = Render("plate.exr", "plate_out.exr", linear);
    ASSERT_EQ(r.status, 0) << r.err;

    auto in = OIIO::ImageInput::open(dir.Path("plate_out.exr"));
    ASSERT_TRUE(in);
    const OIIO::ImageSpec spec = in->spec();
    in->close();
    EXPECT_EQ(spec.x, 400);
    EXPECT_EQ(spec.y, 300);
    EXPECT_EQ(spec.width, kWidth);
    EXPECT_EQ(spec.full_width, 2000);
    EXPECT_EQ(spec.full_height, 1500);
    const OIIO::ParamValue* fps = spec.find_attribute("FramesPerSecond");
    ASSERT_TRUE(fps && fps->type() == OIIO::TypeRational);
    EXPECT_EQ(static_cast<const int*>(fps->data())[0], 24);
    EXPECT_EQ(spec.get_string_attribute("colorspace"), "Linear");

    // Back in sRGB, the plate's key is the sRGB shot's, within a step of
    // rounding; as stored it would be keyed on linear values cut to 8 bits.
    OIIO::ImageBuf keyed(dir.Path("plate_out.exr")), display;
    ASSERT_TRUE(OIIO::ImageBufAlgo::colorconvert(display, keyed, "linear", "sRGB"));
    const Image reference = ReadImage(dir.Path("srgb.png"));
    // (Compared where the output is opaque: OpenEXR's colour is associated.)
    int worst = 0, opaque = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            if (reference.At(x, y)[3] != 255) continue;
            ++opaque;
            for (int c = 0; c < 3; ++c) {
                const float v = display.getchannel(400 + x, 300 + y, 0, c);
                worst = std::max(worst, std::abs(int(std::lround(v * 255)) - reference.At(x, y)[c]));
            }
        }
    EXPECT_GT(opaque, kWidth * kHeight / 2);
    EXPECT_LE(worst, 1);
}

}  // namespace
