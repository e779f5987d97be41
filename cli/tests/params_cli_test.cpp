// quor params / about, and parameter values through presets and --set as
// the plug-in receives them.
#include <filesystem>

#include <gtest/gtest.h>

#include "cli_fixture.h"
#include "cli/options.h"
#include "cli/plugin_path.h"
#include "cli/values/json.h"
#include "cli/values/value_sources.h"
#include "subhost/substitute_host.h"

namespace {

using quortest::RunQuor;
using quortest::RunResult;
using quortest::TempDir;

// The result points into `object`, so it holds only while that value lives unchanged. An absent
// name gives null, which Text turns into a word of its own.
const quor::JsonValue* Member(const quor::JsonValue& object, const std::string& name) {
    for (const auto& m : object.members)
        if (m.first == name) return &m.second;
    return nullptr;
}

// Keeps an absent member apart from a member whose value is JSON null: the Background row below
// has the default "null" but the range "(missing)".
std::string Text(const quor::JsonValue* v) { return v ? quor::JsonWrite(*v) : "(missing)"; }

// The raw value that --dry-run reports for a parameter: "  N "NAME" = … (raw R)".
std::string RawOf(const std::string& output, const std::string& name) {
    // The closing quote and the equals sign belong to the key, so looking for "Crop" does not stop
    // at "Crop Position".
    const std::string key = "\"" + name + "\" = ";
    size_t at = output.find(key);
    if (at == std::string::npos) return "(not listed)";
    // The search starts at the parameter's own row. The 5 skipped below is the length of "(raw ",
    // so "(raw 255,10,20,30)" gives "255,10,20,30". Raw values hold no closing bracket, which is
    // why the first one ends the value.
    size_t raw = output.find("(raw ", at);
    size_t end = output.find(')', raw);
    return output.substr(raw + 5, end - raw - 5);
}

TEST(ParamsCommandTest, JsonListsWhatThePluginRegisters) {
    RunResult r = RunQuor({"params", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    quor::JsonValue list;
    std::string error;
    ASSERT_TRUE(quor::ParseJson(r.out, &list, &error)) << error;
    ASSERT_EQ(list.kind, quor::JsonValue::kArray);
    // An ASSERT, because the fixed indices further down, up to 36, would read past the end of a
    // shorter list.
    ASSERT_EQ(list.items.size(), 40u);
    for (size_t i = 0; i < list.items.size(); ++i)
        EXPECT_EQ(Text(Member(list.items[i], "index")), std::to_string(i + 1));

    // Rows of the effect's parameter table, written out by hand.
    struct Row {
        // Counts from 1, as the "index" member does, while `list.items` counts from 0.
        int index;
        const char* name;
        const char* type;
        // This and the two ranges are JSON text in the spacing that JsonWrite uses, with a blank
        // after each comma; "[1,4]" would not match.
        const char* dflt;
        const char* valid;
        const char* slider;
    } rows[] = {
        {1, "Background", "layer", "null", "(missing)", "(missing)"},
        {3, "Key Out", "popup", "1", "[1, 4]", "(missing)"},
        {4, "Chroma Color", "color", "[86, 112, 200]", "[0, 255]", "(missing)"},
        {6, "Crop", "checkbox", "true", "(missing)", "(missing)"},
        {7, "Crop Position", "point", "[40, 40]", "(missing)", "(missing)"},
        {8, "Crop Size (pixel)", "slider", "200", "[40, 400]", "[40, 200]"},
        {11, "Sep. Red Shift", "slider", "0", "[-255, 255]", "[-127, 127]"},
        {14, "Transparency Threshold", "fixed slider", "75", "[0, 100]", "[0, 100]"},
        {15, "Transp. Strength", "fixed slider", "100", "[0, 150]", "[0, 100]"},
        {22, "Smooth BG Shadow", "checkbox", "false", "(missing)", "(missing)"},
        {26, "FG Ligth Color", "color", "[5, 5, 11]", "[0, 255]", "(missing)"},
        {35, "BG CC Brightness", "slider", "0", "[-100, 100]", "[-100, 100]"},
    };
    for (const Row& row : rows) {
        const quor::JsonValue& p = list.items[size_t(row.index - 1)];
        // Text returns a string value with its quotes, so the expected name and type are quoted
        // the same way.
        EXPECT_EQ(Text(Member(p, "name")), quor::JsonQuote(row.name));
        EXPECT_EQ(Text(Member(p, "type")), quor::JsonQuote(row.type)) << row.name;
        EXPECT_EQ(Text(Member(p, "default")), row.dflt) << row.name;
        EXPECT_EQ(Text(Member(p, "valid_range")), row.valid) << row.name;
        EXPECT_EQ(Text(Member(p, "slider_range")), row.slider) << row.name;
    }
    // Item 13 is parameter 14, "Transparency Threshold", and item 14 is parameter 15, "Transp.
    // Strength": two fixed sliders that differ in their decimals.
    EXPECT_EQ(Text(Member(list.items[13], "precision")), "0");
    EXPECT_EQ(Text(Member(list.items[14], "precision")), "2");
    // The order matters as much as the words, because a popup's value is the position of its
    // choice counted from 1: "Transparency" is the seventh and "Composite" the eleventh, the raw
    // values 7 and 11 expected further down.
    EXPECT_EQ(Text(Member(list.items[4], "choices")),
              "[\"Foreground\", \"Background\", \"Separ. FG on BG\", \"Separ. Black on Gray\", "
              "\"Separ. Black on BG\", \"Separ. FG on Black\", \"Transparency\", \"Shadows\", "
              "\"Lights\", \"Color Corrected BG\", \"Composite\"]");
    // "Blend" is sixth here, in line with the raw value 6 that the value tests expect for "blend".
    EXPECT_EQ(Text(Member(list.items[36], "choices")),
              "[\"None\", \"Brightness\", \"Desaturate\", \"Saturate\", \"Hue\", \"Blend\"]");

    // The table names the same 40 parameters.
    RunResult table = RunQuor({"params"});
    ASSERT_EQ(table.status, 0) << table.err;
    // The name is looked for anywhere in the output, so the layout of the table is free to change.
    for (const quor::JsonValue& p : list.items)
        EXPECT_NE(table.out.find(Member(p, "name")->text), std::string::npos);
}

TEST(ParamsCommandTest, ChoicesAndAboutComeFromThePlugin) {
    RunResult choices = RunQuor({"params", "--choices", "Key Out"});
    ASSERT_EQ(choices.status, 0) << choices.err;
    EXPECT_EQ(choices.out, "None\nKeyIn plus FG\nKeyIn minus FG\nFG minus KeyIn\n");
    // Crop is a checkbox and has no choices to print, which is answered as a mistake on the
    // command line, status 2.
    EXPECT_EQ(RunQuor({"params", "--choices", "Crop"}).status, 2);

    RunResult about = RunQuor({"about"});
    ASSERT_EQ(about.status, 0) << about.err;
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // output begins with the name and version.
    EXPECT_EQ(about.out.rfind("Quor for AE, v1.0\n", 0), 0u) << about.out;
    EXPECT_NE(about.out.find("Chromakey with shadows, color corrections\n"
                             "and natural color spill replacements."),
              std::string::npos)
        << about.out;
}

// The steps build on one another: first a tree with no plug-in, then the same tree with it
// installed, then a --plugin path that must win over the installed one.
TEST(PluginLocationTest, BesideQuorOrWhereInstallationPutsIt) {
    namespace fs = std::filesystem;
    const fs::path plugin = QUOR_PLUGIN_PATH;
    TempDir tree;
    fs::create_directories(tree.Path("bin"));
    fs::create_directories(tree.Path("lib/quor"));
    // A copy of the program is run, since the places it searches are expected to follow from where
    // the program file lies, here the bin directory of the new tree.
    fs::copy_file(QUOR_EXE, tree.Path("bin/quor"));
    fs::permissions(tree.Path("bin/quor"), fs::perms::owner_exec, fs::perm_options::add);

    // With no plug-in in the tree the error has to name both directories searched. The status is
    // 1, not the 2 of a mistyped command line.
    RunResult none = quortest::RunProgram(tree.Path("bin/quor"), {"about"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("neither in " + tree.Path("bin") + " nor in " + tree.Path("lib/quor")),
              std::string::npos)
        << none.err;

    // As `cmake --install` lays it out: bin/quor and lib/quor/AEQUOR.so.
    fs::copy_file(plugin, fs::path(tree.Path("lib/quor")) / plugin.filename());
    RunResult installed = quortest::RunProgram(tree.Path("bin/quor"), {"about"});
    EXPECT_EQ(installed.status, 0) << installed.err;
    EXPECT_EQ(installed.out.rfind("Quor for AE", 0), 0u);

    // --plugin chooses another file.
    RunResult chosen = quortest::RunProgram(tree.Path("bin/quor"), {"about", "--plugin", tree.Path("none.so")});
    EXPECT_EQ(chosen.status, 1);
    EXPECT_NE(chosen.err.find("--plugin " + tree.Path("none.so") + ": no such file"), std::string::npos);
}

// The plug-in loaded in this process, its values applied as quor render
// applies a command line's.
class PluginValues {
public:
    // The order is load, start the sequence, read the parameters, and Apply needs the result of
    // all three. A constructor cannot use ASSERT, so a failed load is reported here and the
    // construction goes on.
    PluginValues() {
        std::string error;
        EXPECT_TRUE(quor::LoadPlugin(QUOR_PLUGIN_PATH, &m_host, &error)) << error;
        EXPECT_TRUE(m_host.StartSequence(&error)) << error;
        m_params = quor::ReadParams(m_host);
    }
    // Preset files go in through `sources`, while the --set values are read from the options
    // themselves. The same host serves every call, which spares the tests a process and a fresh
    // load for each of their many cases.
    bool Apply(const quor::Options& o, std::string* error) {
        quor::ValueSources sources;
        sources.presetFiles = o.presets;
        // ApplyValues wants a place for this result; the tests here do not look at it.
        bool chromaNamed = false;
        return quor::ApplyValues(o, sources, m_params, &m_host, &chromaNamed, error);
    }

private:
    subhost::SubstituteHost m_host;
    std::vector<quor::ParamInfo> m_params;
};

class ValuesTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 128, kHeight = 6;
    void SetUp() override {
        // Wider than 120 pixels: narrower outputs are thumbnails, which the
        // "Background" view shows as the foreground.
        quortest::WriteImage(dir.Path("fg.png"), quortest::KeyFrame(kWidth, kHeight));
        // A flat grey, so that a copy of the background can be told from the foreground and its
        // expected image is a constant.
        quortest::WriteImage(dir.Path("bg.png"),
                             quortest::MakeImage(kWidth, kHeight, 3, [](int, int, int) { return 128; }));
    }
    // Builds the argument list and runs nothing; the caller hands it to RunQuor. `extra` goes
    // last, after the inputs and the output.
    std::vector<std::string> Render(std::vector<std::string> extra) const {
        std::vector<std::string> args = {"render", "--fg", dir.Path("fg.png"), "--bg",
                                         dir.Path("bg.png"), "--out", dir.Path("out.png")};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    TempDir dir;
};

// One value in both spellings with the one raw value they must share. For a fixed point number,
// 50.5 * 65536 gives 3309568. Rounding goes down after adding a half: 0.0000077 * 65536 is about
// 0.505, which becomes 1, and -0.00001 * 65536 is about -0.655, which becomes -1.
struct ValueCase {
    const char* name;
    const char* json;   // as a preset writes it
    const char* set;    // as --set writes it
    const char* raw;    // what the plug-in receives
};

// Expected raw values by hand: popups 1-based, checkboxes 0/1, colours
// alpha,red,green,blue, 16.16 values as floor(v * 65536 + 0.5).
const ValueCase kValueGroups[][8] = {
    {
        {"Show", "\"Transparency\"", "Transparency", "7"},
        {"Crop", "false", "false", "0"},
        {"Chroma Color", "[10, 20, 30]", "[10,20,30]", "255,10,20,30"},
        {"Crop Position", "[12.25, -0.00001]", "12.25,-0.00001", "802816,-1"},
        {"Separation Level", "-50", "-50", "-50"},
        {"Sep. Deviation", "50.5", "50.5", "3309568"},
        {"Shadow Chroma", "33.3333", "33.3333", "2184531"},
        {"Crop Size (pixel)", "400", "400", "400"},   // past the slider, inside the valid range
    },
    {
        {"Show", "11", "11", "11"},
        {"Smooth BG Shadow", "true", "true", "1"},
        {"FG Shadow Color", "\"#0A14ff\"", "#0A14ff", "255,10,20,255"},
        {"Crop Position", "[-1.5, 0.00001]", "[-1.5, 0.00001]", "-98304,1"},
        {"BG Color Correction", "\"blend\"", "blend", "6"},   // choice text in any case
        {"Transp. Strength", "150", "150", "9830400"},
        {"Light Chroma", "0.0000077", "0.0000077", "1"},
        {"Refl.Suppress Blue", "255", "255", "255"},
    },
};

TEST_F(ValuesTest, EveryTypeReachesThePluginThroughPresetsAndSet) {
    // Show and Crop Position are in both groups with different values. A preset may give a name
    // only once, so each group gets a file and a pair of runs of its own.
    for (const auto& group : kValueGroups) {
        std::string preset = "{";
        std::vector<std::string> sets = {"--dry-run"};
        for (const ValueCase& c : group) {
            // The text is "{" alone before the first member, so a size above 1 means that a comma
            // is due.
            preset += std::string(preset.size() > 1 ? ", " : "") + quor::JsonQuote(c.name) + ": " +
                      c.json;
            sets.push_back("--set");
            sets.push_back(std::string(c.name) + "=" + c.set);
        }
        quortest::WriteText(dir.Path("p.json"), preset + "}");
        // --dry-run makes quor list the values it would use, which is the listing RawOf reads.
        RunResult viaJson = RunQuor(Render({"--dry-run", "--params", dir.Path("p.json")}));
        RunResult viaSet = RunQuor(Render(sets));
        ASSERT_EQ(viaJson.status, 0) << viaJson.err;
        ASSERT_EQ(viaSet.status, 0) << viaSet.err;
        for (const ValueCase& c : group) {
            EXPECT_EQ(RawOf(viaJson.out, c.name), c.raw) << c.name << " = " << c.json;
            EXPECT_EQ(RawOf(viaSet.out, c.name), c.raw) << c.name << " = " << c.set;
        }
        // Parameters not named keep their defaults.
        EXPECT_EQ(RawOf(viaJson.out, "Transparency Threshold"), "4915200");
        // The default of Key Out is choice 1, as in the parameter table. For Transparency
        // Threshold above it is 75, so 75 * 65536 = 4915200.
        EXPECT_EQ(RawOf(viaSet.out, "Key Out"), "1");
    }
}

TEST_F(ValuesTest, SetOverridesPresetsAndLaterPresetsOverrideEarlier) {
    quortest::WriteText(dir.Path("a.json"), R"({"Show": "Lights", "Crop": false})");
    quortest::WriteText(dir.Path("b.json"), R"({"Show": "Shadows"})");
    // --set comes first on the command line and still wins, so the kind of source decides and not
    // its place. Among presets the order does count: a.json asks for "Lights", choice 9, and
    // b.json for "Shadows", choice 8, and 8 is expected.
    RunResult r = RunQuor(Render({"--dry-run", "--set", "Crop=true", "--params", dir.Path("a.json"),
                                  "--params", dir.Path("b.json")}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(RawOf(r.out, "Show"), "8");
    EXPECT_EQ(RawOf(r.out, "Crop"), "1");
}

TEST_F(ValuesTest, BundledPresetIsAccepted) {
    RunResult r = RunQuor(Render({"--dry-run", "--params", QUOR_SAMPLE_PRESET}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(RawOf(r.out, "Show"), "11");
    // Crop is on by default, so a raw 0 can only come from the preset file.
    EXPECT_EQ(RawOf(r.out, "Crop"), "0");
}

// The other value tests read the --dry-run listing; this one checks that the value also steers the
// pixels.
TEST_F(ValuesTest, ValuesChooseWhatIsRendered) {
    // The two copy views show which value the plug-in received.
    quortest::WriteText(dir.Path("p.json"), R"({"Show": "Background"})");
    ASSERT_EQ(RunQuor(Render({"--params", dir.Path("p.json")})).status, 0);
    // The expected image has four channels with alpha 255, though both inputs were made with
    // three. The whole pixel buffer is compared, so size, colour and alpha all have to be right.
    EXPECT_EQ(quortest::ReadImage(dir.Path("out.png")).pixels,
              quortest::MakeImage(kWidth, kHeight, 4, [](int, int, int c) { return c == 3 ? 255 : 128; })
                  .pixels);
    // The preset still asks for "Background", choice 2, and --set asks for choice 1, "Foreground".
    // The output changes from grey to the foreground's pixels, so the override holds in a real
    // render too.
    ASSERT_EQ(RunQuor(Render({"--params", dir.Path("p.json"), "--set", "Show=1"})).status, 0);
    const quortest::Image fg = quortest::KeyFrame(kWidth, kHeight);
    EXPECT_EQ(quortest::ReadImage(dir.Path("out.png")).pixels,
              quortest::MakeImage(kWidth, kHeight, 4, [&](int x, int y, int c) {
                  return c == 3 ? 255 : fg.At(x, y)[c];
              }).pixels);
}

TEST_F(ValuesTest, RefusesBadValuesBeforeRenderingNamingParameterAndRange) {
    // The range cases sit close to a limit: 150.01 against 150, 39 against 40, 256 against 255. A
    // refused list is reported as it was understood, not as it was typed: "1,2" comes back as [1,
    // 2]. The point 40000 is too large for a signed 16.16 number, whose whole part ends at 32767.
    struct Refusal {
        const char* set;
        const char* message;   // a part of the message
    } refusals[] = {
        {"Transp. Strength=150.01", "\"Transp. Strength\": 150.01 is outside the valid range 0 to 150"},
        {"Sep. Deviation=-1", "\"Sep. Deviation\": -1 is outside the valid range 0 to 100"},
        {"Crop Size (pixel)=39", "\"Crop Size (pixel)\": 39 is outside the valid range 40 to 400"},
        {"Sep. Red Shift=256", "\"Sep. Red Shift\": 256 is outside the valid range -255 to 255"},
        {"Separation Level=1.5", "\"Separation Level\": expected an integer, valid range -50 to 50"},
        {"Transp. Edge (pixel)=wide", "\"Transp. Edge (pixel)\": expected an integer, valid range 0 to 10"},
        {"Sep. Deviation=lots", "\"Sep. Deviation\": expected a number, valid range 0 to 100"},
        {"Show=0", "\"Show\": 0 is outside the valid range 1 to 11 or one of \"Foreground\""},
        {"Show=Matte", "\"Show\": \"Matte\" is not one of its choices; valid: 1 to 11"},
        {"Key Out=[1]", "\"Key Out\": expected a choice, 1 to 4 or one of \"None\""},
        {"Crop=yes please", "\"Crop\": expected true or false"},
        {"Crop=1", "\"Crop\": expected true or false"},
        {"Chroma Color=[256,0,0]", "\"Chroma Color\": [256, 0, 0] is not a colour; valid: [r, g, b] with each 0 to 255"},
        {"Chroma Color=#12345", "\"Chroma Color\": \"#12345\" is not a colour"},
        {"BG CC Color=1,2", "\"BG CC Color\": [1, 2] is not a colour"},
        {"Crop Position=[1]", "\"Crop Position\": [1] is not a point; valid: [x, y] in pixels"},
        {"Crop Position=40000,0", "\"Crop Position\": [40000, 0] is not a point"},
        {"Crop Position=top", "\"Crop Position\": \"top\" is not a point"},
        {"Backing Color=1", "unknown parameter \"Backing Color\""},
        {"Background=bg.png", "\"Background\" is a layer: give its file with --bg"},
        {"Key In=k.png", "\"Key In\" is a layer: give its file with --key-in"},
        {"Show", "--set \"Show\": expected NAME=VALUE"},
    };
    // The values as quor render applies them, in this process.
    PluginValues plugin;
    for (const Refusal& c : refusals) {
        quor::Options o;
        // A single setting in otherwise default options, so no other value can cause the refusal.
        o.sets = {c.set};
        std::string error;
        EXPECT_FALSE(plugin.Apply(o, &error)) << c.set;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.set << "\n" << error;
    }
    // quor itself: the status, the message, and no output file.
    RunResult r = RunQuor(Render({"--set", refusals[0].set}));
    // The inputs exist and are readable, so the bad value alone stops the run. Its status is 2,
    // and the missing out.png shows that it stopped before anything was written.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(refusals[0].message), std::string::npos) << r.err;
    EXPECT_FALSE(quortest::FileExists(dir.Path("out.png")));
}

TEST_F(ValuesTest, RefusesBadPresetFilesNamingTheFile) {
    // Names are matched without regard to case, so "Show" and "show" count as the same parameter
    // given twice. A number in quotes is a string and is refused. Columns count from 1: in the
    // line with "tru", two blanks, the quoted name, the colon and a blank fill columns 1 to 10, so
    // the t is at 11.
    struct Refusal {
        const char* content;
        const char* message;
    } refusals[] = {
        {R"({"Crop": 1})", "p.json: \"Crop\": expected true or false"},
        {R"({"Show": "Lights", "show": 2})", "p.json: \"Show\" is given twice"},
        {R"({"Sep. Deviation": "50"})", "p.json: \"Sep. Deviation\": expected a number"},
        {"{\n  \"Show\": 3,\n  \"Crop\": tru\n}", "p.json: line 3, column 11: unexpected character 't'"},
        {R"({"Show": 3,})", "p.json: line 1, column 12: expected a member name"},
        {R"([{"Show": 3}])", "p.json: expected an object of parameter names and values"},
        {R"({"Bogus": 3})", "p.json: unknown parameter \"Bogus\""},
    };
    PluginValues plugin;
    for (const Refusal& c : refusals) {
        // Each case overwrites the same file, which is why all the messages can begin with
        // "p.json".
        quortest::WriteText(dir.Path("p.json"), c.content);
        quor::Options o;
        o.presets = {dir.Path("p.json")};
        std::string error;
        EXPECT_FALSE(plugin.Apply(o, &error)) << c.content;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.content << "\n" << error;
    }
    // The loop leaves the last case's text in the file, so the first case is written again before
    // quor itself is run on it.
    quortest::WriteText(dir.Path("p.json"), refusals[0].content);
    RunResult r = RunQuor(Render({"--params", dir.Path("p.json")}));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(refusals[0].message), std::string::npos) << r.err;
    EXPECT_FALSE(quortest::FileExists(dir.Path("out.png")));
    // A preset that cannot be read gets the same status 2 as one with bad contents, and the
    // message names the file.
    RunResult missing = RunQuor(Render({"--params", dir.Path("none.json")}));
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("none.json: cannot be read"), std::string::npos) << missing.err;
}

}  // namespace
