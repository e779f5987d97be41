// Quor.ofx loaded by the project's own OpenFX host, as a host loads it,
// against quor render of the same frames and values: both contexts, every
// depth and image layout, frames out of order, two instances at once, the
// render scale, the sequence record and the buttons, the parameter listing.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <OpenImageIO/imagebuf.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ofx/images.h"
#include "ofx/params.h"
#include "subhost/auto_settings.h"
#include "subhost/substitute_host.h"
#include "tools/ofxhost/ofx_host.h"

namespace {

namespace fs = std::filesystem;
using ofxhost::Depth;
using ofxhost::Frame;
using ofxhost::Layout;

// Host times count from 0 and sample files from 1, so fg[0] holds fg.0001.png and time 4 is the
// last one with an image.
const int kFrames = 5;   // the sample's fg.0001 … fg.0005

// The stored bytes as a host frame (alpha 255 for files without alpha).
Frame ReadPng(const std::string& path) {
    // Asks the reader for colour as stored. Without it, colour is multiplied by alpha on reading,
    // and translucent pixels would no longer compare byte for byte.
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    OIIO::ImageBuf image(path, 0, 0, nullptr, &config);
    Frame out;
    // The forced read converts to 8 bits at once. A failure is recorded without ending the test,
    // and the caller gets an empty frame.
    if (!image.read(0, 0, true, OIIO::TypeDesc::UINT8)) {
        ADD_FAILURE() << path << ": " << image.geterror();
        return out;
    }
    const OIIO::ImageSpec& spec = image.spec();
    out = Frame(spec.width, spec.height);
    std::vector<uint8_t> pixels(size_t(spec.width) * size_t(spec.height) * size_t(spec.nchannels));
    image.get_pixels(OIIO::ROI::All(), OIIO::TypeDesc::UINT8, pixels.data());
    for (int y = 0; y < spec.height; ++y)
        for (int x = 0; x < spec.width; ++x) {
            // Pixels are interleaved without row padding: with 4 channels and width 320, pixel (2,
            // 1) starts at byte (320 + 2) × 4 = 1288.
            const uint8_t* p = &pixels[(size_t(y) * size_t(spec.width) + size_t(x)) *
                                       size_t(spec.nchannels)];
            uint8_t* q = out.Pixel(x, y);
            // Frames keep alpha first and then red, green, blue, while the file has alpha last.
            // Colour is taken from the first three channels, so a sample needs at least three.
            q[0] = spec.nchannels >= 4 ? p[3] : 255;
            q[1] = p[0];
            q[2] = p[1];
            q[3] = p[2];
        }
    return out;
}

std::string Sample(const std::string& name) { return std::string(QUOR_SAMPLE_DIR) + "/" + name; }

// The number is padded to four digits: frame 1 gives fg.0001.png, the name that the pattern
// fg.#.png stands for on quor's command line.
std::string FgFile(int frame) {
    char name[32];
    std::snprintf(name, sizeof name, "fg.%04d.png", frame);
    return Sample(name);
}

// Runs quor with `args`; its standard output in *out.
int RunQuor(const std::vector<std::string>& args, std::string* out) {
    // The process id keeps test processes running side by side apart. Two threads of one process
    // would share this file, so quor must be run from one thread at a time.
    const fs::path outFile = fs::temp_directory_path() / ("quor_ofx_out_" + std::to_string(getpid()));
    std::string command = std::string("'") + QUOR_EXE + "' ";
    for (const std::string& a : args) {
        std::string quoted = "'";
        // A single quote cannot be escaped inside single quotes, so the quoting is closed, an
        // escaped quote added and the quoting opened again: it's becomes 'it'\''s'. Spaces, as in
        // "Chroma Color=30,55,165", and the # of the patterns need the quotes too.
        for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += quoted + "' ";
    }
    // Standard error joins the same file, so callers find the picked colour and error texts
    // whichever stream they went to. The order matters: with 2>&1 first, standard error would
    // still go to the terminal.
    command += ">'" + outFile.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(outFile);
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    fs::remove(outFile);
    // A command that did not exit normally gives -1, which cannot be mistaken for the success code
    // 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The plug-in and the sample frames are loaded once and shared by the tests, which only read them.
// What a test changes is its own: the instances it makes and its scratch directory.
class OfxTest : public ::testing::Test {
protected:
    // The result of loading is kept instead of asserted here, so that SetUp can fail each test
    // with the loader's own message.
    static void SetUpTestSuite() {
        plugin = new ofxhost::Plugin;
        std::string error;
        loaded = plugin->Load(QUOR_OFX_BINARY, &error);
        loadError = error;
        for (int f = 1; f <= kFrames; ++f) fg.push_back(ReadPng(FgFile(f)));
        bg = ReadPng(Sample("bg.png"));
        keyIn = ReadPng(Sample("holdout.png"));
    }
    // Instances are made from *plugin, so they must be gone by now. The tests hold them in local
    // unique_ptrs, which sees to that.
    static void TearDownTestSuite() { delete plugin; }

    void SetUp() override {
        ASSERT_TRUE(loaded) << loadError;
        // Process id and test name together give each test a directory of its own. It is emptied
        // first, since an earlier process with the same id may have left frames that would be read
        // as new ones.
        dir = fs::temp_directory_path() / ("quor_ofx_test_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // quor render's frames for `args` (the --out pattern is added).
    std::vector<Frame> QuorFrames(std::vector<std::string> args, std::string* printed = nullptr) {
        // The subcommand has to come before the options. quor replaces the # of the output pattern
        // with the four-digit frame number, which the loop below spells out again as quor.0001.png
        // and so on.
        args.insert(args.begin(), "render");
        args.push_back("--out");
        args.push_back((dir / "quor.#.png").string());
        std::string out;
        // EXPECT because a function that returns a value cannot use ASSERT. After a failed run the
        // missing files add failures of their own in ReadPng.
        EXPECT_EQ(RunQuor(args, &out), 0) << out;
        if (printed) *printed = out;
        std::vector<Frame> frames;
        for (int f = 1; f <= kFrames; ++f) {
            char name[32];
            std::snprintf(name, sizeof name, "quor.%04d.png", f);
            // The frames are read into memory before returning, so a second call in the same test
            // may overwrite the files without changing the first result.
            frames.push_back(ReadPng((dir / name).string()));
        }
        return frames;
    }

    // The instance comes back with its clips set but not yet created. The caller sets parameter
    // values and the image format, then calls Create, and only then renders or presses buttons.
    static std::unique_ptr<ofxhost::Instance> Make(const std::string& context, bool withBg,
                                                   bool withKeyIn) {
        auto instance = std::make_unique<ofxhost::Instance>(*plugin, context);
        instance->SetClip("Source", fg);
        // Background and Key In are single stills, repeated so that they have an image at every
        // time the Source has one.
        if (withBg) instance->SetClip("Background", std::vector<Frame>(fg.size(), bg));
        if (withKeyIn) instance->SetClip("KeyIn", std::vector<Frame>(fg.size(), keyIn));
        return instance;
    }

    // ASSERT leaves only this helper, not the test that called it: the failure is recorded and the
    // test goes on.
    static void Set(ofxhost::Instance& instance, const std::string& name, const std::string& value) {
        std::string error;
        ASSERT_TRUE(instance.SetParam(name, value, &error)) << error;
    }

    // Renders `order` and compares each frame with `expected`.
    static void ExpectFrames(ofxhost::Instance& instance, const std::vector<int>& order,
                             const std::vector<Frame>& expected, const std::string& what) {
        // The numbers are host times from 0, so time 3 is compared with quor.0004.png. A failed
        // render or a wrong width ends the helper, while a frame with other bytes is reported and
        // the rest are still compared.
        for (int f : order) {
            Frame out;
            std::string error;
            ASSERT_TRUE(instance.Render(f, &out, &error)) << what << ": " << error;
            ASSERT_EQ(out.width, expected[size_t(f)].width) << what;
            // The comparison is exact, with no tolerance. Comparing inside EXPECT_TRUE reports the
            // frame number instead of printing pixel data.
            EXPECT_TRUE(out.bytes == expected[size_t(f)].bytes)
                << what << ": frame " << f << " differs from quor render's";
        }
    }

    static ofxhost::Plugin* plugin;
    static bool loaded;
    static std::string loadError;
    static std::vector<Frame> fg;
    static Frame bg, keyIn;
    fs::path dir;
};

ofxhost::Plugin* OfxTest::plugin = nullptr;
bool OfxTest::loaded = false;
std::string OfxTest::loadError;
std::vector<Frame> OfxTest::fg;
Frame OfxTest::bg, OfxTest::keyIn;

// The colour quor render picked: "quor: chroma colour R, G, B picked from …".
std::string PickedColour(const std::string& printed, int rgb[3]) {
    // An empty result means that no colour was printed or that it could not be parsed, and callers
    // check for it before using rgb. Twelve digits are ample to get the same byte back: 30 becomes
    // 0.117647058824, and times 255 that rounds to 30.
    const size_t at = printed.find("chroma colour ");
    if (at == std::string::npos ||
        std::sscanf(printed.c_str() + at, "chroma colour %d, %d, %d", &rgb[0], &rgb[1], &rgb[2]) != 3)
        return "";
    char text[96];
    std::snprintf(text, sizeof text, "%.12g,%.12g,%.12g", rgb[0] / 255.0, rgb[1] / 255.0,
                  rgb[2] / 255.0);
    return text;
}

// Components to bytes, by hand: shorts and floats rounded to the nearest of
// 256 levels, floats clipped, premultiplied colour divided by alpha, rows
// bottom-up in memory whatever the sign of the row bytes.
TEST(OfxImages, ComponentsRoundToBytesAndRowsRunBottomUp) {
    // One byte step is 65535 / 255 = 257. The middle pair sits on either side of a rounding edge:
    // 32767 / 257 = 127.498 gives 127 and 32768 / 257 = 127.502 gives 128.
    const struct {
        uint16_t value;
        uint8_t byte;
    } shorts[] = {{0, 0}, {257, 1}, {32767, 127}, {32768, 128}, {32896, 128}, {65535, 255}};
    for (const auto& c : shorts) EXPECT_EQ(quor_ofx::ByteFromShort(c.value), c.byte) << c.value;
    // 0.5 × 255 = 127.5 rounds up to 128, and 0.498 × 255 = 126.99 gives 127. Not-a-number has to
    // become 0, because converting it to an integer is undefined.
    const struct {
        float value;
        uint8_t byte;
    } floats[] = {{0.5f, 128}, {0.498f, 127}, {-0.2f, 0}, {1.7f, 255}, {std::nanf(""), 0}, {1.0f, 255}};
    for (const auto& c : floats) EXPECT_EQ(quor_ofx::ByteFromFloat(c.value), c.byte) << c.value;

    // Two rows of one premultiplied byte pixel: bottom (100, 50, 0, 128),
    // top (10, 20, 30, 255); memory top row first, so row bytes are negative.
    uint8_t memory[8] = {10, 20, 30, 255, 100, 50, 0, 128};
    quor_ofx::ImageView view;
    // The data pointer addresses the bottom row, the one at the lower y bound, and each step up
    // moves 4 bytes back in memory. The bounds start away from zero to show that the size comes
    // from differences: 6 − 5 = 1 wide, −1 − (−3) = 2 high.
    view.data = memory + 4;
    view.bounds = {5, -3, 6, -1};
    view.rowBytes = -4;
    view.premultiplied = true;
    subhost::Frame frame;
    quor_ofx::ReadImage(view, &frame);
    ASSERT_EQ(frame.width, 1);
    ASSERT_EQ(frame.height, 2);
    const uint8_t* top = frame.Pixel(0, 0);
    const uint8_t* bottom = frame.Pixel(0, 1);
    // Row 0 of a frame is the top one, and alpha moves from last to first. With alpha 255 the
    // division leaves the colour as it was.
    EXPECT_EQ(std::vector<int>(top, top + 4), (std::vector<int>{255, 10, 20, 30}));
    // 100 × 255 / 128 = 199.2, 50 × 255 / 128 = 99.6.
    EXPECT_EQ(std::vector<int>(bottom, bottom + 4), (std::vector<int>{128, 199, 100, 0}));

    // Written back as shorts, bottom-up with positive row bytes.
    uint16_t shortsOut[8] = {};
    quor_ofx::ImageView out;
    out.data = shortsOut;
    out.bounds = {0, 0, 1, 2};
    // Four components of two bytes each make 8 bytes a row, so the bottom row fills the first four
    // shorts and the top row the last four.
    out.rowBytes = 8;
    out.depth = quor_ofx::Depth::kShort;
    const uint8_t matte[2] = {7, 9};   // top, bottom
    quor_ofx::WriteImage(frame, matte, out);
    // Alpha comes from the matte, not from the frame's own 128 and 255, and the colour is written
    // without multiplying it. Each byte is widened by 257, which takes 255 exactly to 65535.
    EXPECT_EQ(std::vector<int>(shortsOut, shortsOut + 8),
              (std::vector<int>{199 * 257, 100 * 257, 0, 9 * 257, 10 * 257, 20 * 257, 30 * 257,
                                7 * 257}));
}

TEST_F(OfxTest, ListsBothContextsAndEveryRegisteredParameter) {
    // The substitute host runs the plug-in's own set-up calls, global set-up before parameters.
    // Its definitions are the reference, so the OpenFX listing is checked against the plug-in and
    // not against a copied table.
    subhost::SubstituteHost host;
    std::string error;
    ASSERT_TRUE(host.Load(QUOR_PLUGIN_PATH, &error)) << error;
    ASSERT_EQ(host.GlobalSetup(), PF_Err_NONE);
    ASSERT_EQ(host.ParamsSetup(), PF_Err_NONE);
    for (const char* context : {kOfxImageEffectContextGeneral, kOfxImageEffectContextFilter}) {
        ofxhost::Effect* d = plugin->ContextDescriptor(context);
        ASSERT_NE(d, nullptr) << context;
        const bool general = std::string(context) == kOfxImageEffectContextGeneral;
        std::vector<std::string> clips;
        for (const auto& c : d->clips) clips.push_back(c->name);
        const std::vector<std::string> want =
            general ? std::vector<std::string>{"Source", "Background", "KeyIn", "Output"}
                    : std::vector<std::string>{"Source", "Output"};
        EXPECT_EQ(clips, want);
        int listed = 0;
        // Parameter 0 is the effect's input layer in this plug-in interface, so the listing starts
        // at 1. Other layer parameters are skipped as well, since OpenFX has clips for images.
        for (int i = 1; i < host.ParamCount(); ++i) {
            const PF_ParamDef& def = host.Definition(i);
            const std::string name = def.name;
            if (def.param_type == PF_Param_LAYER) continue;
            ++listed;
            // ScriptName turns the displayed name into an identifier: "Sep. Red Shift" is found as
            // sep_red_shift. The label must still be the displayed name, unchanged.
            ofxhost::Param* p = d->params.Find(quor_ofx::ScriptName(name));
            ASSERT_NE(p, nullptr) << name;
            EXPECT_EQ(p->values["OfxPropLabel"].s, std::vector<std::string>{name});
            EXPECT_EQ(p->values["OfxParamPropScriptName"].s[0], p->name);
            const std::vector<int>& di = p->values["OfxParamPropDefault"].i;
            const std::vector<double>& dd = p->values["OfxParamPropDefault"].d;
            switch (def.param_type) {
            case PF_Param_SLIDER:
                EXPECT_EQ(p->type, kOfxParamTypeInteger) << name;
                EXPECT_EQ(p->values["OfxParamPropMin"].i[0], def.u.sd.valid_min) << name;
                EXPECT_EQ(p->values["OfxParamPropMax"].i[0], def.u.sd.valid_max) << name;
                EXPECT_EQ(p->values["OfxParamPropDisplayMax"].i[0], def.u.sd.slider_max) << name;
                EXPECT_EQ(di[0], def.u.sd.dephault) << name;
                break;
            case PF_Param_FIX_SLIDER:
                EXPECT_EQ(p->type, kOfxParamTypeDouble) << name;
                // Fixed sliders hold 16.16 numbers, so 60.5 is stored as 3964928. Dividing by
                // 65536, a power of two, is exact in a double, which is why these can be compared
                // for equality.
                EXPECT_EQ(p->values["OfxParamPropMax"].d[0], def.u.fd.valid_max / 65536.0) << name;
                EXPECT_EQ(p->values["OfxParamPropDisplayMax"].d[0], def.u.fd.slider_max / 65536.0);
                EXPECT_EQ(dd[0], def.u.fd.dephault / 65536.0) << name;
                break;
            case PF_Param_CHECKBOX:
                EXPECT_EQ(p->type, kOfxParamTypeBoolean) << name;
                // Crop is an exception: the OpenFX parameter starts switched off whatever the
                // plug-in's own default is.
                EXPECT_EQ(di[0], name == "Crop" ? 0 : def.u.bd.dephault) << name;
                break;
            case PF_Param_COLOR:
                EXPECT_EQ(p->type, kOfxParamTypeRGB) << name;
                EXPECT_EQ(dd[0], def.u.cd.dephault.red / 255.0) << name;
                break;
            case PF_Param_POINT: EXPECT_EQ(p->type, kOfxParamTypeDouble2D) << name; break;
            case PF_Param_POPUP: {
                EXPECT_EQ(p->type, kOfxParamTypeChoice) << name;
                const std::vector<std::string>& options = p->values["OfxParamPropChoiceOption"].s;
                ASSERT_EQ(int(options.size()), def.u.pd.num_choices) << name;
                // Popup values count from 1 and choice options from 0, hence the − 1. Show does
                // not follow the plug-in's default but starts at option 10, Composite, which is
                // popup value 11.
                EXPECT_EQ(di[0], name == "Show" ? 10 : def.u.pd.dephault - 1) << name;
                if (name == "Show") {
                    EXPECT_EQ(options[10], "Composite");
                }
                break;
            }
            }
            // Its group is a group parameter.
            const std::string parent = p->values["OfxParamPropParent"].s[0];
            ofxhost::Param* group = d->params.Find(parent);
            ASSERT_NE(group, nullptr) << name;
            EXPECT_EQ(group->type, kOfxParamTypeGroup);
        }
        // Counted anew for each context, so a parameter added to or dropped from the plug-in has
        // to be acknowledged here.
        EXPECT_EQ(listed, 38);
        ofxhost::Param* record = d->params.Find("sequence_record");
        ASSERT_NE(record, nullptr);
        // The record is saved with the project but hidden from the user, who changes it through
        // the two buttons checked below.
        EXPECT_EQ(record->values["OfxParamPropSecret"].i[0], 1);
        EXPECT_EQ(d->params.Find("pick_chroma_color")->type, kOfxParamTypePushButton);
        EXPECT_EQ(d->params.Find("set_up_sequence")->type, kOfxParamTypePushButton);
    }
    const std::string json = plugin->Json();
    EXPECT_NE(json.find("\"FG Ligth Color\""), std::string::npos);
    EXPECT_NE(json.find("\"refl_suppress_red\""), std::string::npos);
    EXPECT_NE(json.find("\"crop_size_pixel\""), std::string::npos);
}

// Without a background both contexts key over black with the finished matte
// as alpha, at every depth and image layout, in any frame order.
TEST_F(OfxTest, KeyedOverBlackIsQuorRenderAtEveryDepthAndLayout) {
    // No colour is given, so quor picks one and prints it. That colour is then set on the
    // instances, otherwise the two sides could key with different colours.
    std::string printed;
    const std::vector<Frame> expected =
        QuorFrames({"--fg", Sample("fg.#.png"), "--preset", "none", "--alpha", "associated"},
                   &printed);
    int rgb[3];
    const std::string chroma = PickedColour(printed, rgb);
    ASSERT_FALSE(chroma.empty()) << printed;
    const struct {
        const char* context;
        Depth depth;
        Layout layout;
    } cases[] = {
        {kOfxImageEffectContextFilter, Depth::kByte, Layout::kBottomUp},
        {kOfxImageEffectContextFilter, Depth::kShort, Layout::kTopDown},
        {kOfxImageEffectContextFilter, Depth::kFloat, Layout::kOffset},
        {kOfxImageEffectContextGeneral, Depth::kByte, Layout::kTopDown},
        {kOfxImageEffectContextGeneral, Depth::kFloat, Layout::kBottomUp},
    };
    for (const auto& c : cases) {
        // A new instance for each case, so nothing remembered from one depth or layout can help or
        // spoil the next.
        auto instance = Make(c.context, false, false);
        Set(*instance, "chroma_color", chroma);
        instance->SetImages(c.depth, c.layout, 1);
        std::string error;
        ASSERT_TRUE(instance->Create(&error)) << error;
        // Time 3 comes before 0 so that a result depending on the frame rendered before it would
        // show as a difference.
        ExpectFrames(*instance, {3, 0, 4, 1, 2}, expected,
                     std::string(c.context) + " " + ofxhost::DepthName(c.depth) + " " +
                         ofxhost::LayoutName(c.layout));
    }
}

// Over a background, with Key In and values of their own, two instances on
// two threads at once, each in its own frame order.
TEST_F(OfxTest, GeneralWithBackgroundAndKeyInIsQuorRenderOnTwoThreads) {
    // Rendered before the thread starts, because RunQuor's output file is shared by the whole
    // process. Afterwards both threads only read these frames.
    const std::vector<Frame> expected = QuorFrames(
        {"--fg", Sample("fg.#.png"), "--bg", Sample("bg.png"), "--key-in", Sample("holdout.png"),
         "--preset", "none", "--set", "Chroma Color=30,55,165", "--set",
         "Transparency Threshold=60.5", "--set", "Key Out=KeyIn plus FG", "--set",
         "Smooth BG Shadow=true", "--set", "Sep. Red Shift=-40"});
    auto run = [&](std::vector<int> order, Depth depth) {
        auto instance = Make(kOfxImageEffectContextGeneral, true, true);
        // The same colour as on quor's command line in the 0 to 1 range: 30 / 255, 55 / 255 and
        // 165 / 255. Choices are set by index, so "KeyIn plus FG" is option 1.
        Set(*instance, "chroma_color", "0.1176470588235,0.2156862745098,0.6470588235294");
        Set(*instance, "transparency_threshold", "60.5");
        Set(*instance, "key_out", "1");
        Set(*instance, "smooth_bg_shadow", "1");
        Set(*instance, "sep_red_shift", "-40");
        instance->SetImages(depth, Layout::kOffset, 1);
        std::string error;
        ASSERT_TRUE(instance->Create(&error)) << error;
        ExpectFrames(*instance, order, expected, ofxhost::DepthName(depth));
    };
    std::thread other(run, std::vector<int>{4, 3, 2, 1, 0}, Depth::kShort);
    run({1, 3, 0, 2, 4}, Depth::kByte);
    // Must be reached before the function ends: the thread uses run's captured frames by
    // reference, and destroying an unjoined thread ends the program. A failed ASSERT inside run
    // leaves only the lambda, so it cannot skip this.
    other.join();
}

// A host's proxy mode: render scale 1/2 is quor render --downsample 1/2.
TEST_F(OfxTest, RenderScaleIsTheDownsampleFactor) {
    const std::vector<Frame> expected =
        QuorFrames({"--fg", Sample("fg.#.png"), "--bg", Sample("bg.png"), "--preset", "none",
                    "--set", "Chroma Color=30,55,165", "--downsample", "1/2"});
    auto instance = Make(kOfxImageEffectContextGeneral, true, false);
    Set(*instance, "chroma_color", "0.1176470588235,0.2156862745098,0.6470588235294");
    // The last argument is the render scale. At 0.5 the 320x240 sample renders at 160x120, and
    // ExpectFrames checks the width before the bytes.
    instance->SetImages(Depth::kByte, Layout::kBottomUp, 0.5);
    std::string error;
    ASSERT_TRUE(instance->Create(&error)) << error;
    ExpectFrames(*instance, {2, 4}, expected, "render scale 0.5");
}

// Values a saved project holds outside their range are clamped and
// reported once.
TEST_F(OfxTest, OutOfRangeValuesAreClampedAndReportedOnce) {
    const std::vector<Frame> expected = QuorFrames(
        {"--fg", Sample("fg.#.png"), "--bg", Sample("bg.png"), "--preset", "none", "--set",
         "Chroma Color=30,55,165", "--set", "Transparency Threshold=100", "--set",
         "Sep. Red Shift=-255", "--set", "Show=Composite"});
    auto instance = Make(kOfxImageEffectContextGeneral, true, false);
    Set(*instance, "chroma_color", "0.1176470588235,0.2156862745098,0.6470588235294");
    // 400 is to render as 100, −999 as −255, and option 57 as Composite, the values given to quor
    // above.
    Set(*instance, "transparency_threshold", "400");
    Set(*instance, "sep_red_shift", "-999");
    Set(*instance, "show", "57");
    std::string error;
    ASSERT_TRUE(instance->Create(&error)) << error;
    // Two frames are rendered on purpose: with one, a warning repeated for each frame would go
    // unnoticed.
    ExpectFrames(*instance, {0, 1}, expected, "clamped");
    const std::vector<std::string> messages = instance->Messages();
    ASSERT_EQ(messages.size(), 1u);
    // rfind with position 0 can match only at the start, so this checks that the message begins
    // with its type. One message has to name all three parameters.
    EXPECT_EQ(messages[0].rfind(kOfxMessageWarning, 0), 0u) << messages[0];
    for (const char* name : {"\"Transparency Threshold\"", "\"Sep. Red Shift\"", "\"Show\""})
        EXPECT_NE(messages[0].find(name), std::string::npos) << messages[0];
}

// Frames the keyer cannot take fail the render with a message, never a
// crash: a Background of another size, a time without a Source image.
TEST_F(OfxTest, InputsOfOtherSizesAndMissingFramesFailWithAMessage) {
    auto instance = Make(kOfxImageEffectContextGeneral, false, false);
    instance->SetClip("Background", std::vector<Frame>(fg.size(), Frame(64, 48)));
    std::string error;
    // Creating the instance succeeds, since the sizes are only found not to match when a frame is
    // rendered.
    ASSERT_TRUE(instance->Create(&error)) << error;
    Frame out;
    EXPECT_FALSE(instance->Render(1, &out, &error));
    EXPECT_NE(error.find("the Background clip is 64x48, the Source 320x240"), std::string::npos)
        << error;
    auto filter = Make(kOfxImageEffectContextFilter, false, false);
    ASSERT_TRUE(filter->Create(&error)) << error;
    // The clip has images at times 0 to 4, so time 7 has none.
    EXPECT_FALSE(filter->Render(7, &out, &error));
    EXPECT_NE(error.find("Source clip has no image"), std::string::npos) << error;
}

// "Set Up Sequence" stores the record the clip's first frame leaves, the
// bytes quor prime writes; frames render the same before and after, and a
// record refined for another colour is not used.
TEST_F(OfxTest, SequenceRecordComesFromTheFirstFrame) {
    const std::string file = (dir / "shot.seq").string();
    std::string out;
    ASSERT_EQ(RunQuor({"prime", "--fg", Sample("fg.#.png"), "--preset", "none", "--set",
                       "Chroma Color=30,55,165", "--sequence-data", file},
                      &out),
              0)
        << out;
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 16u);
    std::string hex;
    // The byte is taken as unsigned, because a negative char would be widened and print as
    // ffffffxx. With two digits for each byte, 05 included, the 16 bytes make 32 characters.
    for (unsigned char b : bytes) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    const std::vector<Frame> expected =
        QuorFrames({"--fg", Sample("fg.#.png"), "--preset", "none", "--set",
                    "Chroma Color=30,55,165", "--alpha", "associated"});

    auto instance = Make(kOfxImageEffectContextFilter, false, false);
    Set(*instance, "chroma_color", "0.1176470588235,0.2156862745098,0.6470588235294");
    // A record refined for another colour: ignored.
    Set(*instance, "sequence_record", "00000000000000000102030405060000");
    std::string error;
    ASSERT_TRUE(instance->Create(&error)) << error;
    // Matching frames show that the foreign record had no influence. The check after it shows that
    // rendering leaves the stored text alone; only the button may replace it.
    ExpectFrames(*instance, {3}, expected, "before the set-up");
    EXPECT_EQ(instance->ParamText("sequence_record"), "00000000000000000102030405060000")
        << "a render stored the record";
    // Pressed at time 3, yet the record must equal the one quor prime wrote from the first frame,
    // so the current time must not matter.
    ASSERT_TRUE(instance->UserEdited("set_up_sequence", 3, &error)) << error;
    EXPECT_EQ(instance->ParamText("sequence_record"), hex);
    ExpectFrames(*instance, {4, 3, 0}, expected, "after the set-up");

    // Set up while a copy view shows: the same record.
    auto copying = Make(kOfxImageEffectContextFilter, false, false);
    Set(*copying, "chroma_color", "0.1176470588235,0.2156862745098,0.6470588235294");
    // Option 0 of Show is a copy view. The record must not depend on the view being shown, nor on
    // time 2, at which the button is pressed.
    Set(*copying, "show", "0");
    ASSERT_TRUE(copying->Create(&error)) << error;
    ASSERT_TRUE(copying->UserEdited("set_up_sequence", 2, &error)) << error;
    EXPECT_EQ(copying->ParamText("sequence_record"), hex);
}

// "Pick Chroma Color" picks quor render's colour from the current frame,
// applies the automatic settings for it and sets the sequence up.
TEST_F(OfxTest, PickButtonPicksQuorRendersColourAndTheAutomaticSettings) {
    std::string printed;
    // Only the printed colour is wanted here, so the frames are dropped.
    QuorFrames({"--fg", Sample("fg.#.png"), "--preset", "none", "--alpha", "associated"},
               &printed);
    int rgb[3];
    ASSERT_FALSE(PickedColour(printed, rgb).empty()) << printed;

    // The automatic settings the substitute host chooses for that colour.
    subhost::SubstituteHost host;
    std::string error;
    ASSERT_TRUE(host.Load(QUOR_PLUGIN_PATH, &error) && host.StartSequence(&error)) << error;
    PF_Pixel& chroma = host.Param(host.FindParam("Chroma Color")).u.cd.value;
    chroma.red = uint8_t(rgb[0]);
    chroma.green = uint8_t(rgb[1]);
    chroma.blue = uint8_t(rgb[2]);
    // Popup value 11 is option 10, Composite. With Crop off as well, the host starts from the
    // defaults of the OpenFX parameters, so both sides choose settings from the same state.
    host.Param(host.FindParam("Show")).u.pd.value = 11;
    host.Param(host.FindParam("Crop")).u.bd.value = 0;
    subhost::AutoChoice choice;
    ASSERT_TRUE(subhost::ChooseAutoSettings(host, fg[0], &choice, &error)) << error;
    // With no chosen values the comparison loop below would pass without checking anything.
    ASSERT_FALSE(choice.values.empty());

    auto instance = Make(kOfxImageEffectContextFilter, false, false);
    ASSERT_TRUE(instance->Create(&error)) << error;
    // Pressed at time 0, so the button sees fg[0], the frame the expected settings were chosen
    // from.
    ASSERT_TRUE(instance->UserEdited("pick_chroma_color", 0, &error)) << error;
    double picked[3];
    ASSERT_EQ(std::sscanf(instance->ParamText("chroma_color").c_str(), "%lf,%lf,%lf", &picked[0],
                          &picked[1], &picked[2]),
              3);
    // Adding 0.5 rounds to the nearest byte. Truncating alone could turn 29.9999 into 29.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(int(picked[k] * 255 + 0.5), rgb[k]) << k;
    for (const subhost::ChosenValue& c : choice.values) {
        const std::string text = instance->ParamText(quor_ofx::ScriptName(c.name));
        const PF_ParamDef& v = c.value;
        switch (v.param_type) {
        case PF_Param_SLIDER: EXPECT_EQ(text, std::to_string(v.u.sd.value)) << c.name; break;
        case PF_Param_FIX_SLIDER:
            // The text must parse back to exactly the same double, so the parameter may not lose
            // digits when it is stored or printed.
            EXPECT_EQ(std::stod(text), v.u.fd.value / 65536.0) << c.name;
            break;
        case PF_Param_CHECKBOX: EXPECT_EQ(text, v.u.bd.value ? "1" : "0") << c.name; break;
        case PF_Param_POPUP: EXPECT_EQ(text, std::to_string(v.u.pd.value - 1)) << c.name; break;
        default: break;
        }
    }
    EXPECT_EQ(instance->ParamText("sequence_record").size(), 32u);
    // The chosen values must lie within the parameter ranges, or the render or button would have
    // left a clamping warning.
    EXPECT_TRUE(instance->Messages().empty());

    // Picked on the shot's first frame, the frames are quor render's with
    // its own choice of values.
    const std::vector<Frame> expected =
        QuorFrames({"--fg", Sample("fg.#.png"), "--alpha", "associated"});
    ExpectFrames(*instance, {2, 0, 4}, expected, "picked on the first frame");
}

}  // namespace
