// What quor render starts from: its own two defaults, the backing colour
// picked from the first frame, the preset chosen by that colour, presets
// written back as files, and the version.
#include <gtest/gtest.h>

#include "cli/values/chroma_pick.h"
#include "cli_fixture.h"
#include "cli/values/json.h"
#include "subhost/substitute_host.h"

namespace {

using quortest::Image;
using quortest::MakeImage;
using quortest::ReadImage;
using quortest::RunQuor;
using quortest::RunResult;
using quortest::TempDir;
using quortest::WriteImage;

// Makes small synthetic shots and checks what quor chooses by itself when the command line leaves
// something out. Shot draws the frames; one test converts them with AsFrame and calls the colour
// picker directly, while the others run quor as a child process and judge it by exit status,
// printed text and output files. DefaultsTest gives its tests a fresh directory with a background
// in it, and Render to build the command. The main pattern is to render twice, once leaving the
// choice to quor and once with the values spelt out or read from a written preset, and to demand
// the same result.
constexpr int kWidth = 160, kHeight = 120;

// A flat backing with a subject in the middle of `subjectShare` of each side.
Image Shot(const int backing[3], double subjectShare = 0.5) {
    // With the default share of 0.5 the margins are 40 and 30 pixels, so the subject covers x 40
    // to 119 and y 30 to 89 and the border is all backing. A share of 0.9 leaves a backing rim of
    // only 8 and 6 pixels, and 1.0 leaves none.
    return MakeImage(kWidth, kHeight, 3, [=](int x, int y, int c) {
        const double mx = kWidth * (1 - subjectShare) / 2, my = kHeight * (1 - subjectShare) / 2;
        const bool subject = x >= mx && x < kWidth - mx && y >= my && y < kHeight - my;
        // A subject of skin tones with a little texture; the backing with grain.
        if (subject) return (c == 0 ? 190 : c == 1 ? 130 : 100) + (x * 7 + y * 3) % 9;
        // The remainder runs from 0 to 6, so the grain is -3 to 3 and averages out to about zero.
        // That is why the picked colour can be expected within 1 of the backing. Backing values
        // must stay within 3 to 252, or the grain would leave the 8-bit range.
        return backing[c] + (x * 5 + y * 11 + c) % 7 - 3;
    });
}

// The picker takes a Frame, whose pixels hold alpha first and then red, green and blue, so the
// channels of the image move up by one. The image must have at least three channels, because a
// fourth is ignored but a missing one would be read past the pixel.
subhost::Frame AsFrame(const Image& image) {
    subhost::Frame frame(image.width, image.height);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            uint8_t* p = frame.Pixel(x, y);
            // Fully opaque, since the test images carry no alpha of their own.
            p[0] = 255;
            for (int c = 0; c < 3; ++c) p[1 + c] = image.At(x, y)[c];
        }
    return frame;
}

TEST(ChromaPickTest, TheBackingAlongTheBorderIsPickedOrTheFrameRefused) {
    const int blue[3] = {34, 62, 186}, green[3] = {60, 170, 70}, grey[3] = {120, 120, 120},
              dark[3] = {10, 14, 40}, red[3] = {190, 40, 30};
    struct Case {
        const char* what;
        Image image;
        bool found;
        int expected[3];   // about the backing's mean, within the grain
    } cases[] = {
        {"blue", Shot(blue), true, {34, 62, 186}},
        {"green", Shot(green), true, {60, 170, 70}},
        // Most of the border is subject, but the rest still a fifth of it.
        {"close-up", Shot(blue, 0.9), true, {34, 62, 186}},
        {"subject over the whole border", Shot(blue, 1.0), false, {}},
        {"grey backing", Shot(grey), false, {}},
        // Subjects are red and skin-coloured; a red backing must be given.
        {"red backing", Shot(red), false, {}},
        {"too dark to have a hue", Shot(dark), false, {}},
    };
    for (const Case& c : cases) {
        quor::Rgb picked;
        ASSERT_EQ(quor::PickBackingColour(AsFrame(c.image), &picked), c.found) << c.what;
        // Refused cases have no expected colour; their zeros are placeholders and must not be
        // compared.
        if (!c.found) continue;
        EXPECT_NEAR(picked.red, c.expected[0], 1) << c.what;
        EXPECT_NEAR(picked.green, c.expected[1], 1) << c.what;
        EXPECT_NEAR(picked.blue, c.expected[2], 1) << c.what;
    }
    // Ties go to blue, then green, as the plug-in ranks the channels.
    EXPECT_STREQ(quor::DominantChannelName({10, 200, 200}), "blue");
    // Red equals green at 200 here and green wins; in the next line red is one higher, and that is
    // enough to make it dominant.
    EXPECT_STREQ(quor::DominantChannelName({200, 200, 10}), "green");
    EXPECT_STREQ(quor::DominantChannelName({201, 200, 10}), "red");
}

// GoogleTest builds a new fixture object for each test, so every test starts with an empty
// directory and files from one cannot affect another.
class DefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Red falls with x from 200 to 41 and green rises with y from 60 to 179, so a background
        // that is shifted or flipped gives different pixels, and no value leaves 0 to 255.
        WriteImage(dir.Path("bg.png"), MakeImage(kWidth, kHeight, 3, [](int x, int y, int c) {
                       return c == 0 ? 200 - x : c == 1 ? 60 + y : 90;
                   }));
    }
    RunResult Render(const std::string& fg, const std::string& out,
                     std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"render", "--fg", dir.Path(fg), "--bg",
                                         dir.Path("bg.png"), "--out", dir.Path(out)};
        // The extra options go after the three files, so a test that passes none runs the bare
        // command.
        args.insert(args.end(), extra.begin(), extra.end());
        return RunQuor(args);
    }
    TempDir dir;
};

TEST_F(DefaultsTest, TheFilesAloneKeyWithThePickedColourAndItsPreset) {
    const int blue[3] = {34, 62, 186}, green[3] = {60, 170, 70};
    struct Case {
        const char* name;
        const int* backing;
        const char* preset;   // as printed
    } cases[] = {
        {"blue", blue, "; automatic choice for a blue backing"},
        {"green", green, "; automatic choice for a green backing"},
    };
    for (const Case& c : cases) {
        const std::string fg = std::string(c.name) + ".png";
        WriteImage(dir.Path(fg), Shot(c.backing));
        RunResult r = Render(fg, "out.png");
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        // Searching for the whole phrase up to the line end ties together the file the colour came
        // from and the preset chosen for it.
        EXPECT_NE(r.err.find("picked from " + dir.Path(fg) + c.preset + "\n"), std::string::npos)
            << c.name << ": " << r.err;
        // Keyed as "Composite" over whole frames: the backing shows the new
        // background (a corner, far from the subject, without shadow or spill).
        const Image out = ReadImage(dir.Path("out.png")), bg = ReadImage(dir.Path("bg.png"));
        // At (2, 2) the background is 198, 62, 90. The blue shot has about 34, 62, 186 there, so
        // its green channel would match even if the foreground were shown; red and blue tell the
        // two apart.
        for (int c3 = 0; c3 < 3; ++c3)
            EXPECT_NEAR(out.At(2, 2)[c3], bg.At(2, 2)[c3], 3) << c.name;

        // The same as the values spelt out: the printed colour and the
        // automatic choice asked for.
        const size_t at = r.err.find("chroma colour ") + 14;
        std::string colour = r.err.substr(at, r.err.find(" picked") - at);
        const std::vector<std::string> spelt = {"--set", "Show=Composite", "--set", "Crop=false",
                                                "--set", "Chroma Color=" + colour, "--preset",
                                                "auto"};
        ASSERT_EQ(Render(fg, "spelt.png", spelt).status, 0) << c.name;
        // No tolerance here: the printed colour has to be exactly the one that was used, or the
        // two renders could differ.
        EXPECT_EQ(ReadImage(dir.Path("spelt.png")), out) << c.name;
    }
}

TEST_F(DefaultsTest, AFrameWithoutBackingIsRefusedAskingForTheColour) {
    const int grey[3] = {120, 120, 120};
    WriteImage(dir.Path("grey.png"), Shot(grey));
    RunResult r = Render("grey.png", "out.png");
    // Status 1 stands for a shot that cannot be rendered; a mistake in the command line gives 2,
    // as the unknown preset at the end shows.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(dir.Path("grey.png") +
                         ": no backing colour found along the frame's border; give it with "
                         "--set \"Chroma Color=R,G,B\""),
              std::string::npos)
        << r.err;
    // This has to be checked before the next render, which writes to the same out.png.
    EXPECT_FALSE(quortest::FileExists(dir.Path("out.png")));

    // Given the colour, it keys, with the preset of the colour's backing
    // where there is one; the copy views need none.
    const int red[3] = {190, 40, 30};
    WriteImage(dir.Path("red.png"), Shot(red));
    RunResult given = Render("red.png", "out.png", {"--set", "Chroma Color=190,40,30"});
    EXPECT_EQ(given.status, 0) << given.err;
    // The whole of stderr is compared, so any additional message fails the test. A colour that was
    // given is printed without "picked from".
    EXPECT_EQ(given.err, "quor: chroma colour 190, 40, 30; no preset for a red backing\n");
    // The frame is grey, yet the blue preset is chosen: the choice follows the given colour and
    // not the pixels.
    given = Render("grey.png", "out.png", {"--set", "Chroma Color=50,60,200"});
    EXPECT_EQ(given.err, "quor: chroma colour 50, 60, 200; automatic choice for a blue backing\n");
    EXPECT_EQ(Render("grey.png", "copy.png", {"--set", "Show=Foreground"}).status, 0);
}

TEST_F(DefaultsTest, APresetWrittenByQuorRendersTheSameBytes) {
    const int green[3] = {60, 170, 70};
    WriteImage(dir.Path("fg.png"), Shot(green));
    const std::vector<std::string> options = {"--preset", "green", "--set", "Transp. Edge (pixel)=3",
                                              "--set", "Refl.Suppress Red=-12.0"};
    for (bool withChroma : {false, true}) {
        // Copied afresh in each round, so the chroma colour is added to this round's options and
        // not to the shared list.
        std::vector<std::string> given = options;
        // The hex form of 60, 170, 70, the mean of the green backing.
        if (withChroma) given.insert(given.end(), {"--set", "Chroma Color=#3caa46"});
        std::vector<std::string> args = {"preset"};
        args.insert(args.end(), given.begin(), given.end());
        RunResult written = RunQuor(args);
        ASSERT_EQ(written.status, 0) << written.err;
        quortest::WriteText(dir.Path("written.json"), written.out);

        // Every parameter but the two layers, and "Chroma Color" only when given.
        quor::JsonValue preset;
        std::string error;
        ASSERT_TRUE(quor::ParseJson(written.out, &preset, &error)) << error;
        // The chroma colour is the one member that differs: 37 without it, 38 with it. A new
        // plug-in parameter changes both counts.
        EXPECT_EQ(preset.members.size(), withChroma ? 38u : 37u);
        EXPECT_EQ(written.out.find("\"Chroma Color\"") != std::string::npos, withChroma);
        EXPECT_NE(written.out.find("\"Transp. Edge (pixel)\": 3,"), std::string::npos);
        // This parameter was not set on the command line, so its presence shows that the file also
        // holds values the user did not mention.
        EXPECT_NE(written.out.find("\"Sep. Deviation\": 2,"), std::string::npos);

        RunResult direct = Render("fg.png", "direct.png", given);
        // In the round without a chroma colour the file does not name one, so both renders have to
        // pick it from fg.png; in the other round the file supplies it.
        RunResult fromFile = Render("fg.png", "file.png", {"--params", dir.Path("written.json")});
        ASSERT_EQ(direct.status, 0) << direct.err;
        ASSERT_EQ(fromFile.status, 0) << fromFile.err;
        // Compares the files byte for byte, not the decoded pixels, so the PNG encoding has to
        // agree as well.
        EXPECT_EQ(quortest::ReadText(dir.Path("file.png")), quortest::ReadText(dir.Path("direct.png")))
            << (withChroma ? "with" : "without") << " chroma colour";
    }
}

TEST_F(DefaultsTest, QuorPresetWithTheShotWritesTheValuesTheBareCommandUses) {
    const int blue[3] = {34, 62, 186};
    WriteImage(dir.Path("fg.png"), Shot(blue));
    RunResult bare = Render("fg.png", "bare.png", {"-v"});
    ASSERT_EQ(bare.status, 0) << bare.err;
    // -v names every value chosen.
    for (const char* name : {"Separation Level", "Sep. Deviation", "Transparency Threshold",
                             "Transp. Strength", "Shadow Chroma", "Refl. Strength"})
        EXPECT_NE(bare.err.find(std::string("\"") + name + "\" = "), std::string::npos)
            << name << ": " << bare.err;

    // The picked colour and the chosen values render the same bytes from
    // the written file.
    RunResult written = RunQuor({"preset", "--fg", dir.Path("fg.png")});
    ASSERT_EQ(written.status, 0) << written.err;
    // The message about the choice goes to stderr, which keeps stdout pure JSON that can be saved
    // as it is and read back with --params.
    EXPECT_NE(written.err.find("automatic choice for a blue backing"), std::string::npos)
        << written.err;
    EXPECT_NE(written.out.find("\"Chroma Color\": "), std::string::npos) << written.out;
    quortest::WriteText(dir.Path("chosen.json"), written.out);
    RunResult fromFile = Render("fg.png", "file.png", {"--params", dir.Path("chosen.json")});
    ASSERT_EQ(fromFile.status, 0) << fromFile.err;
    EXPECT_EQ(quortest::ReadText(dir.Path("file.png")), quortest::ReadText(dir.Path("bare.png")));
}

TEST(QuorDefaultsTest, HelpParamsAndVersionSayWhatQuorStartsFrom) {
    RunResult help = RunQuor({"--help"});
    // The expected text contains a line break, so rewrapping the help breaks this check even when
    // the words stay the same.
    EXPECT_NE(help.out.find("\"Show\" = \"Composite\" and\n\"Crop\" off"), std::string::npos)
        << help.out;
    RunResult table = RunQuor({"params"});
    EXPECT_NE(table.out.find("\"Show\" = \"Composite\" (the plug-in's default: \"Foreground\")"),
              std::string::npos)
        << table.out;
    RunResult json = RunQuor({"params", "--json"});
    EXPECT_NE(json.out.find("\"name\": \"Crop\", \"type\": \"checkbox\", \"default\": true, "
                            "\"quor_default\": false"),
              std::string::npos);
    for (const char* flag : {"--version", "-V"}) {
        RunResult version = RunQuor({flag});
        EXPECT_EQ(version.status, 0) << flag;
        // rfind with position 0 can match only at the very start, so this is a "starts with" test;
        // the library version that follows is left open.
        EXPECT_EQ(version.out.rfind("quor 1.0 (OpenImageIO ", 0), 0u) << version.out;
    }
    // This test never creates f.png, so the message about the preset shows that the preset name is
    // judged before the foreground is missed.
    RunResult unknown = RunQuor({"render", "--fg", "f.png", "--out", "o.png", "--preset", "purple"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("--preset purple: neither a preset of quor (blue, green, or none) "
                               "nor a file"),
              std::string::npos)
        << unknown.err;
}

}  // namespace
