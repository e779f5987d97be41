// quor.so driven as MLT drives it (dlopen, one instance, parameters by
// index, f0r_update2 with the background first), compared byte for byte with
// quor render of the same frames and the same values.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <OpenImageIO/imagebuf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <frei0r.h>
}

namespace {

namespace fs = std::filesystem;

// 8-bit RGBA, as frei0r's RGBA8888 holds it in memory.
struct Rgba {
    int width = 0, height = 0;
    std::vector<uint8_t> bytes;
};

// The stored bytes: colour as written, not multiplied by alpha on reading.
Rgba ReadRgba(const std::string& path) {
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    OIIO::ImageBuf image(path, 0, 0, nullptr, &config);
    Rgba out;
    if (!image.read(0, 0, true, OIIO::TypeDesc::UINT8)) {
        ADD_FAILURE() << path << ": " << image.geterror();
        return out;
    }
    const OIIO::ImageSpec& spec = image.spec();
    out.width = spec.width;
    out.height = spec.height;
    out.bytes.assign(size_t(out.width) * size_t(out.height) * 4, 255);
    std::vector<uint8_t> pixels(size_t(out.width) * size_t(out.height) * size_t(spec.nchannels));
    image.get_pixels(OIIO::ROI::All(), OIIO::TypeDesc::UINT8, pixels.data());
    for (size_t i = 0; i < size_t(out.width) * size_t(out.height); ++i)
        for (int c = 0; c < std::min(spec.nchannels, 4); ++c)
            out.bytes[i * 4 + size_t(c)] = pixels[i * size_t(spec.nchannels) + size_t(c)];
    return out;
}

int RunProgram(const std::vector<std::string>& args, std::string* err) {
    const std::string errFile = fs::temp_directory_path() / ("quor_frei0r_err_" +
                                                             std::to_string(getpid()));
    std::string command;
    for (const std::string& a : args) {
        std::string quoted = "'";
        for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += quoted + "' ";
    }
    command += ">/dev/null 2>'" + errFile + "'";
    const int status = std::system(command.c_str());
    std::ifstream in(errFile);
    err->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    fs::remove(errFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The frei0r functions of quor.so.
struct Frei0r {
    void* library = nullptr;
    int (*init)();
    void (*pluginInfo)(f0r_plugin_info_t*);
    void (*paramInfo)(f0r_param_info_t*, int);
    f0r_instance_t (*construct)(unsigned, unsigned);
    void (*destruct)(f0r_instance_t);
    void (*set)(f0r_instance_t, f0r_param_t, int);
    void (*get)(f0r_instance_t, f0r_param_t, int);
    void (*update2)(f0r_instance_t, double, const uint32_t*, const uint32_t*, const uint32_t*,
                    uint32_t*);

    template <typename F>
    void Find(F* f, const char* name) {
        *f = reinterpret_cast<F>(dlsym(library, name));
        ASSERT_NE(reinterpret_cast<void*>(*f), nullptr) << name;
    }
    void Load() {
        library = dlopen(QUOR_FREI0R_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        Find(&init, "f0r_init");
        Find(&pluginInfo, "f0r_get_plugin_info");
        Find(&paramInfo, "f0r_get_param_info");
        Find(&construct, "f0r_construct");
        Find(&destruct, "f0r_destruct");
        Find(&set, "f0r_set_param_value");
        Find(&get, "f0r_get_param_value");
        Find(&update2, "f0r_update2");
        ASSERT_EQ(init(), 1);
    }
    int Index(const std::string& name) {
        f0r_plugin_info_t info{};
        pluginInfo(&info);
        for (int i = 0; i < info.num_params; ++i) {
            f0r_param_info_t p{};
            paramInfo(&p, i);
            if (name == p.name) return i;
        }
        ADD_FAILURE() << "no frei0r parameter " << name;
        return -1;
    }
};

// "" when equal, else where the bytes first differ.
std::string FirstDifference(const Rgba& a, const Rgba& b) {
    if (a.bytes.size() != b.bytes.size()) return "sizes differ";
    for (size_t i = 0; i < a.bytes.size(); ++i) {
        if (a.bytes[i] != b.bytes[i]) {
            const size_t pixel = i / 4;
            return "pixel (" + std::to_string(pixel % size_t(a.width)) + ", " +
                   std::to_string(pixel / size_t(a.width)) + ") channel " +
                   std::to_string(i % 4) + ": " + std::to_string(a.bytes[i]) + " against " +
                   std::to_string(b.bytes[i]);
        }
    }
    return "";
}

// One frei0r value as an editor sets it.
struct Value {
    std::string name;
    int type;
    double x = 0, y = 0, z = 0;   // double or bool; position x, y; colour r, g, b
    std::string text;
};
Value Double(const char* name, double x) { return {name, F0R_PARAM_DOUBLE, x, 0, 0, ""}; }
Value Bool(const char* name, bool on) { return {name, F0R_PARAM_BOOL, on ? 1.0 : 0.0, 0, 0, ""}; }
Value Text(const char* name, const char* text) { return {name, F0R_PARAM_STRING, 0, 0, 0, text}; }
Value Colour(const char* name, int r, int g, int b) {
    return {name, F0R_PARAM_COLOR, r / 255.0, g / 255.0, b / 255.0, ""};
}
Value Position(const char* name, double x, double y) {
    return {name, F0R_PARAM_POSITION, x, y, 0, ""};
}

class MixerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(f0r.Load());
        fg = std::string(QUOR_SAMPLE_DIR) + "/fg.0001.png";
        bg = std::string(QUOR_SAMPLE_DIR) + "/bg.png";
        fgFrame = ReadRgba(fg);
        bgFrame = ReadRgba(bg);
        ASSERT_EQ(fgFrame.width, bgFrame.width);
        dir = fs::temp_directory_path() / ("quor_frei0r_test_" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    void Apply(f0r_instance_t instance, const Value& v) {
        const int index = f0r.Index(v.name);
        if (index < 0) return;
        f0r_param_info_t info{};
        f0r.paramInfo(&info, index);
        ASSERT_EQ(info.type, v.type) << v.name;
        double number = v.x;
        f0r_param_color_t colour{float(v.x), float(v.y), float(v.z)};
        f0r_param_position_t position{v.x, v.y};
        const char* text = v.text.c_str();
        switch (v.type) {
        case F0R_PARAM_COLOR: f0r.set(instance, &colour, index); break;
        case F0R_PARAM_POSITION: f0r.set(instance, &position, index); break;
        case F0R_PARAM_STRING: f0r.set(instance, &text, index); break;
        default: f0r.set(instance, &number, index); break;
        }
    }

    // Frames through one instance, in order; the outputs in frei0r's bytes.
    // The individual values count only with "Preset" none, which the tests
    // give unless they name a preset.
    std::vector<Rgba> Mix(const std::vector<Value>& values, const std::vector<Rgba>& fgs) {
        std::vector<Rgba> outs;
        f0r_instance_t instance =
            f0r.construct(unsigned(fgFrame.width), unsigned(fgFrame.height));
        EXPECT_NE(instance, nullptr);
        if (!instance) return outs;
        if (std::none_of(values.begin(), values.end(),
                         [](const Value& v) { return v.name == "Preset"; }))
            Apply(instance, Text("Preset", "none"));
        for (const Value& v : values) Apply(instance, v);
        for (size_t i = 0; i < fgs.size(); ++i) {
            Rgba out = fgs[i];
            f0r.update2(instance, double(i) / 25, reinterpret_cast<const uint32_t*>(
                                                       bgFrame.bytes.data()),
                        reinterpret_cast<const uint32_t*>(fgs[i].bytes.data()), nullptr,
                        reinterpret_cast<uint32_t*>(out.bytes.data()));
            outs.push_back(out);
        }
        f0r.destruct(instance);
        return outs;
    }
    Rgba MixOne(const std::vector<Value>& values) { return Mix(values, {fgFrame}).at(0); }

    Rgba QuorRender(const std::vector<std::string>& sets, const std::string& fgPath,
                    const std::vector<std::string>& extra = {}) {
        const std::string out = (dir / "quor.png").string();
        fs::remove(out);
        // quor picks the backing colour itself unless it is given: here it
        // is given as the plug-in's default, which the mixer starts from.
        std::vector<std::string> args = {QUOR_EXE, "render", "--fg", fgPath, "--bg", bg,
                                         "--preset", "none", "--set", "Chroma Color=86,112,200",
                                         "--out", out};
        for (const std::string& s : sets) {
            args.push_back("--set");
            args.push_back(s);
        }
        args.insert(args.end(), extra.begin(), extra.end());
        std::string err;
        EXPECT_EQ(RunProgram(args, &err), 0) << err;
        return ReadRgba(out);
    }

    Frei0r f0r;
    std::string fg, bg;
    Rgba fgFrame, bgFrame;
    fs::path dir;
};

// One row of the table below: the values an editor sets, and the --set
// arguments that give quor render the same values.
struct MixCase {
    std::vector<Value> values;
    std::vector<std::string> sets;
};

// Every value the editor gives maps to the value quor render is given: the
// sliders' 0 … 1 spans the valid range and rounds half up, so the cases use
// fractions whose exact products show the rule (0.25 of -255 … 255 is
// 127.5 steps above -255: -127).
const std::vector<MixCase>& MixCases() {
    static const std::vector<MixCase> cases = {
        {{}, {}},
        {{Text("Key Out", "KeyIn plus FG")}, {"Key Out=KeyIn plus FG"}},
        {{Text("Key Out", "4")}, {"Key Out=4"}},
        {{Colour("Chroma Color", 60, 90, 210)}, {"Chroma Color=60,90,210"}},
        {{Text("Show", "Foreground")}, {"Show=Foreground"}},
        {{Text("Show", "Background")}, {"Show=Background"}},
        {{Text("Show", "Separ. FG on BG")}, {"Show=Separ. FG on BG"}},
        {{Text("Show", "Separ. Black on Gray")}, {"Show=Separ. Black on Gray"}},
        {{Text("Show", "separ. black on bg")}, {"Show=Separ. Black on BG"}},
        {{Text("Show", "Separ. FG on Black")}, {"Show=Separ. FG on Black"}},
        {{Text("Show", "7")}, {"Show=Transparency"}},
        {{Text("Show", "Shadows")}, {"Show=Shadows"}},
        {{Text("Show", "Lights")}, {"Show=Lights"}},
        {{Text("Show", "Color Corrected BG")}, {"Show=Color Corrected BG"}},
        {{Text("Show", "Composite")}, {"Show=Composite"}},
        {{Bool("Crop", true)}, {"Crop=true"}},
        {{Bool("Crop", true), Position("Crop Position", 0.25, 0.5)},
         {"Crop=true", "Crop Position=[80,120]"}},
        {{Bool("Crop", true), Double("Crop Size (pixel)", 0.25)},
         {"Crop=true", "Crop Size (pixel)=130"}},
        {{Double("Separation Level", 0.7)}, {"Separation Level=20"}},
        {{Double("Sep. Deviation", 0.125)}, {"Sep. Deviation=12.5"}},
        {{Double("Sep. Red Shift", 0.25)}, {"Sep. Red Shift=-127"}},
        {{Double("Sep. Green Shift", 0.25)}, {"Sep. Green Shift=-127"}},
        {{Double("Sep. Blue Shift", 0.6)}, {"Sep. Blue Shift=51"}},
        {{Double("Transparency Threshold", 0.5)}, {"Transparency Threshold=50"}},
        {{Double("Transp. Strength", 0.25)}, {"Transp. Strength=37.5"}},
        {{Double("Transp. Edge (pixel)", 0.3)}, {"Transp. Edge (pixel)=3"}},
        {{Double("Transp. Red Shift", 0.45)}, {"Transp. Red Shift=-25"}},
        {{Double("Transp. Green Shift", 0.55)}, {"Transp. Green Shift=26"}},
        {{Double("Transp. Blue Shift", 0.4)}, {"Transp. Blue Shift=-51"}},
        {{Double("Shadow Chroma", 0.3)}, {"Shadow Chroma=30"}},
        {{Double("Shadow Brightness", 0.6)}, {"Shadow Brightness=60"}},
        {{Bool("Smooth BG Shadow", true)}, {"Smooth BG Shadow=true"}},
        {{Colour("FG Shadow Color", 40, 50, 60)}, {"FG Shadow Color=40,50,60"}},
        {{Double("Light Chroma", 0.5)}, {"Light Chroma=50"}},
        {{Double("Light Brightness", 0.25)}, {"Light Brightness=25"}},
        {{Colour("FG Ligth Color", 250, 120, 10)}, {"FG Ligth Color=250,120,10"}},
        {{Double("Reflection Chroma", 0.2)}, {"Reflection Chroma=20"}},
        {{Double("Refl. Brightness", 0.8)}, {"Refl. Brightness=80"}},
        {{Double("Refl. Strength", 0.5)}, {"Refl. Strength=50"}},
        {{Double("Refl.Suppress Red", 0.6)}, {"Refl.Suppress Red=51"}},
        {{Double("Refl.Suppress Green", 0.3)}, {"Refl.Suppress Green=-102"}},
        {{Double("Refl.Suppress Blue", 0.9)}, {"Refl.Suppress Blue=204"}},
        {{Text("BG Color Correction", "Desaturate"), Double("BG CC Strength", 0.75)},
         {"BG Color Correction=Desaturate", "BG CC Strength=75"}},
        {{Text("BG Color Correction", "Brightness"), Double("BG CC Brightness", 0.8)},
         {"BG Color Correction=Brightness", "BG CC Brightness=60"}},
        {{Text("BG Color Correction", "6"), Double("BG CC Strength", 0.5),
          Colour("BG CC Color", 200, 100, 50)},
         {"BG Color Correction=Blend", "BG CC Strength=50", "BG CC Color=200,100,50"}},
        {{Text("FG Color Correction", "Saturate"), Double("FG CC Strength", 0.4)},
         {"FG Color Correction=Saturate", "FG CC Strength=40"}},
        {{Text("FG Color Correction", "Brightness"), Double("FG CC Brightness", 0.1)},
         {"FG Color Correction=Brightness", "FG CC Brightness=-80"}},
        {{Text("FG Color Correction", "Hue"), Double("FG CC Strength", 1.0),
          Colour("FG CC Color", 0, 255, 128)},
         {"FG Color Correction=Hue", "FG CC Strength=100", "FG CC Color=0,255,128"}},
    };
    return cases;
}

// Every frei0r parameter but the mixer's own two appears in a case.
TEST_F(MixerTest, EveryParameterHasACase) {
    f0r_plugin_info_t info{};
    f0r.pluginInfo(&info);
    for (int i = 0; i < info.num_params; ++i) {
        f0r_param_info_t p{};
        f0r.paramInfo(&p, i);
        if (std::string(p.name) == "Sequence Data" || std::string(p.name) == "Preset") continue;
        bool covered = false;
        for (const MixCase& c : MixCases())
            for (const Value& v : c.values) covered = covered || v.name == p.name;
        EXPECT_TRUE(covered) << p.name;
    }
}

// One row per test, so that the rows run side by side.
class MixerCaseTest : public MixerTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(MixerCaseTest, GivesTheBytesOfQuorRender) {
    const MixCase& c = MixCases().at(GetParam());
    std::string what;
    for (const std::string& s : c.sets) what += s + "; ";
    SCOPED_TRACE(what);
    const Rgba mixed = MixOne(c.values);
    const Rgba rendered = QuorRender(c.sets, fg);
    EXPECT_EQ(FirstDifference(mixed, rendered), "");
    // The sample has no lights for the light colour to tint.
    const bool noEffect = c.sets.empty() || c.sets[0] == "Show=Composite" ||
                          c.sets[0].rfind("FG Ligth Color", 0) == 0;
    if (!noEffect) {
        EXPECT_FALSE(mixed.bytes == MixOne({}).bytes) << "the value changed nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryParameter, MixerCaseTest,
                         ::testing::Range(size_t(0), MixCases().size()));

TEST_F(MixerTest, DescribesItselfAsAMixerOfTheRegisteredParameters) {
    f0r_plugin_info_t info{};
    f0r.pluginInfo(&info);
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_MIXER2);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    // 40 parameters less the two layers, the sequence-data file and the preset.
    ASSERT_EQ(info.num_params, 40);
    const struct {
        int index;
        const char* name;
        int type;
    } expected[] = {
        {0, "Key Out", F0R_PARAM_STRING},        {1, "Chroma Color", F0R_PARAM_COLOR},
        {2, "Show", F0R_PARAM_STRING},           {3, "Crop", F0R_PARAM_BOOL},
        {4, "Crop Position", F0R_PARAM_POSITION}, {5, "Crop Size (pixel)", F0R_PARAM_DOUBLE},
        {23, "FG Ligth Color", F0R_PARAM_COLOR}, {37, "FG CC Color", F0R_PARAM_COLOR},
        {38, "Sequence Data", F0R_PARAM_STRING}, {39, "Preset", F0R_PARAM_STRING},
    };
    for (const auto& e : expected) {
        f0r_param_info_t p{};
        f0r.paramInfo(&p, e.index);
        EXPECT_STREQ(p.name, e.name);
        EXPECT_EQ(p.type, e.type) << e.name;
        ASSERT_NE(p.explanation, nullptr);
    }
    f0r_param_info_t shift{};
    f0r.paramInfo(&shift, f0r.Index("Sep. Red Shift"));
    EXPECT_NE(std::strstr(shift.explanation, "-255 + floor(x * 510 + 0.5)"), nullptr)
        << shift.explanation;
    EXPECT_NE(std::strstr(shift.explanation, "used only with \"Preset\" none"), nullptr);
    // The mixer's own defaults, where they are not the plug-in's.
    f0r_param_info_t crop{};
    f0r.paramInfo(&crop, f0r.Index("Crop"));
    EXPECT_NE(std::strstr(crop.explanation, "default off"), nullptr) << crop.explanation;
}

// What an editor reads back is what it set; out-of-range and unknown values
// keep to the valid range or the value before.
TEST_F(MixerTest, ValuesReadBackAsSet) {
    f0r_instance_t instance = f0r.construct(unsigned(fgFrame.width), unsigned(fgFrame.height));
    ASSERT_NE(instance, nullptr);
    const int show = f0r.Index("Show"), level = f0r.Index("Separation Level"),
              crop = f0r.Index("Crop"), position = f0r.Index("Crop Position");
    char* text = nullptr;
    f0r.get(instance, &text, show);
    EXPECT_STREQ(text, "Composite");   // quor's default, not the plug-in's
    double x = -1;
    f0r.get(instance, &x, crop);
    EXPECT_EQ(x, 0.0);
    f0r.get(instance, &x, level);
    EXPECT_EQ(x, 0.5);   // 0 in -50 … 50
    f0r_param_position_t at{};
    f0r.get(instance, &at, position);
    EXPECT_DOUBLE_EQ(at.x, 40.0 / fgFrame.width);
    EXPECT_DOUBLE_EQ(at.y, 40.0 / fgFrame.height);

    const struct {
        double set, back;
    } sliders[] = {{0.7, 0.7}, {1.5, 1.0}, {-2, 0.0}, {0.004, 0.0}, {0.005, 0.01}};
    for (const auto& s : sliders) {
        double value = s.set;
        f0r.set(instance, &value, level);
        f0r.get(instance, &x, level);
        EXPECT_DOUBLE_EQ(x, s.back) << s.set;
    }
    for (const char* given : {"Lights", "no such view", "0", "12"}) {
        const char* value = given;
        f0r.set(instance, &value, show);
        f0r.get(instance, &text, show);
        EXPECT_STREQ(text, "Lights") << given;
    }
    f0r.destruct(instance);
}

// The chroma record refined by quor render on the shot's first frame, used
// for a later frame rendered first: the bytes of quor render with the same
// file. A file that is not a record passes the foreground through.
TEST_F(MixerTest, SequenceDataFileGivesTheRecordOfTheShot) {
    const std::string record = (dir / "shot.seq").string();
    const std::string frame3 = std::string(QUOR_SAMPLE_DIR) + "/fg.0003.png";
    const std::string chroma = "Chroma Color=60,90,210";
    QuorRender({chroma}, fg, {"--sequence-data", record});
    ASSERT_TRUE(fs::exists(record));
    const Rgba third = ReadRgba(frame3);
    // Frame 3 named alone is another shot to quor render's check of the record.
    const Rgba expected =
        QuorRender({chroma}, frame3, {"--sequence-data", record, "--other-shot"});

    const std::vector<Rgba> mixed =
        Mix({Text("Sequence Data", record.c_str()), Colour("Chroma Color", 60, 90, 210)},
            {third, fgFrame, third});
    EXPECT_TRUE(mixed[0].bytes == expected.bytes);
    EXPECT_TRUE(mixed[2].bytes == expected.bytes);
    // Without it the frame that comes first refines.
    EXPECT_TRUE(MixOne({Colour("Chroma Color", 60, 90, 210)}).bytes ==
                QuorRender({chroma}, fg).bytes);

    struct Bad {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> nonzero(16, 0);
    nonzero[3] = 1;
    for (const Bad& bad : {Bad{"short", std::vector<uint8_t>(15, 0)},
                           Bad{"long", std::vector<uint8_t>(17, 0)}, Bad{"reserved", nonzero}}) {
        SCOPED_TRACE(bad.name);
        const std::string path = (dir / bad.name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bad.bytes.data()), std::streamsize(bad.bytes.size()));
        EXPECT_TRUE(MixOne({Text("Sequence Data", path.c_str())}).bytes == fgFrame.bytes);
    }
    // A FIFO is never opened: it would hold the editor's render for ever.
    const std::string fifo = (dir / "fifo.seq").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(MixOne({Text("Sequence Data", fifo.c_str())}).bytes == fgFrame.bytes);
    // "Preset" auto with the file takes quor prime's values from the shot file beside it.
    const std::string primed = (dir / "primed.seq").string();
    {
        std::string err;
        ASSERT_EQ(RunProgram({QUOR_EXE, "prime", "--fg", fg, "--bg", bg, "--sequence-data", primed},
                             &err),
                  0)
            << err;
    }
    const std::string out = (dir / "auto.png").string();
    {
        std::string err;
        ASSERT_EQ(RunProgram({QUOR_EXE, "render", "--fg", fg, "--bg", bg, "--sequence-data", primed,
                              "--out", out},
                             &err),
                  0)
            << err;
    }
    EXPECT_TRUE(Mix({Text("Preset", "auto"), Text("Sequence Data", primed.c_str())}, {fgFrame})
                    .at(0)
                    .bytes == ReadRgba(out).bytes);
    const std::string missing = (dir / "missing.seq").string();
    EXPECT_TRUE(MixOne({Text("Sequence Data", missing.c_str())}).bytes == fgFrame.bytes);
}

// Editors render with several instances at once: each keeps its own record
// and gives the bytes it gives alone.
TEST_F(MixerTest, InstancesRenderInParallel) {
    const std::vector<Value> values = {Colour("Chroma Color", 60, 90, 210)};
    const Rgba alone = MixOne(values);
    std::vector<Rgba> results(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = Mix(values, {fgFrame, fgFrame}).at(1); });
    for (std::thread& t : threads) t.join();
    for (const Rgba& r : results) EXPECT_TRUE(r.bytes == alone.bytes);
}

// What the code in `run` writes on stderr.
std::string Stderr(const std::function<void()>& run) {
    const std::string path = fs::temp_directory_path() / ("quor_frei0r_stderr_" +
                                                          std::to_string(getpid()));
    std::fflush(stderr);
    const int saved = dup(2);
    std::FILE* file = std::fopen(path.c_str(), "w");
    dup2(fileno(file), 2);
    run();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fclose(file);
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(path);
    return text;
}

// "Preset": auto (the default) keys as quor render does with no values, on
// the first frame the instance renders; blue and green as --preset; with any
// preset but none the individual values are left aside.
TEST_F(MixerTest, PresetsKeyAsQuorRenderDoes) {
    auto render = [&](const std::vector<std::string>& args) {
        const std::string out = (dir / "preset.png").string();
        fs::remove(out);
        std::vector<std::string> all = {QUOR_EXE, "render", "--fg", fg, "--bg", bg, "--out", out};
        all.insert(all.end(), args.begin(), args.end());
        std::string err;
        EXPECT_EQ(RunProgram(all, &err), 0) << err;
        return ReadRgba(out);
    };
    const Rgba automatic = render({});
    EXPECT_TRUE(Mix({Text("Preset", "auto")}, {fgFrame}).at(0).bytes == automatic.bytes);
    EXPECT_TRUE(Mix({Text("Preset", "")}, {fgFrame}).at(0).bytes == automatic.bytes);
    const Rgba blue = render({"--preset", "blue"});
    EXPECT_TRUE(Mix({Text("Preset", "blue"), Double("Separation Level", 0.9)}, {fgFrame})
                    .at(0)
                    .bytes == blue.bytes);
    EXPECT_FALSE(MixOne({Double("Separation Level", 0.9)}).bytes == blue.bytes)
        << "the fixture shows nothing";
    const std::string file = (dir / "mine.json").string();
    std::ofstream(file) << "{\"Chroma Color\": [86, 112, 200], \"Separation Level\": 5}";
    EXPECT_TRUE(Mix({Text("Preset", file.c_str())}, {fgFrame}).at(0).bytes ==
                render({"--params", file}).bytes);

    // A frame without a backing along its border: one line on stderr.
    Rgba grey = fgFrame;
    std::fill(grey.bytes.begin(), grey.bytes.end(), uint8_t(128));
    const std::string said = Stderr([&] { Mix({Text("Preset", "auto")}, {grey, grey}); });
    EXPECT_NE(said.find("frei0r.quor: no backing colour found"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    // A preset that cannot be read passes the foreground through and says why.
    const std::string missing = Stderr([&] {
        EXPECT_TRUE(Mix({Text("Preset", "/no/such.json")}, {fgFrame}).at(0).bytes ==
                    fgFrame.bytes);
    });
    EXPECT_NE(missing.find("\"Preset\" /no/such.json"), std::string::npos) << missing;
}

}  // namespace
