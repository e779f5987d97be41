// The automatic choice of settings, through the plug-in file: what it sets,
// that it leaves the host as it found it, and that it refuses what it
// cannot key.
#include "subhost/auto_settings.h"

#include <cstring>

#include "plugin_fixture.h"

namespace plugintest {
namespace {

// A backing of `backing` with a grey square and a skin-coloured square.
Frame Plate(const PF_Pixel& backing, int width = 96, int height = 64) {
    Frame frame(width, height);
    FillVisible(frame, backing);
    // With the default 96 × 64 frame the grey square spans columns 24 to 48 and the skin-coloured
    // one 48 to 72, both from row 16 to 48, so they share an edge and backing stays on every side.
    FillRect(frame, width / 4, height / 4, width / 2, height * 3 / 4, Px(255, 128, 128, 128));
    FillRect(frame, width / 2, height / 4, width * 3 / 4, height * 3 / 4, Px(255, 224, 172, 140));
    return frame;
}

class AutoSettingsTest : public PluginTest {
protected:
    // A failed choice is reported but does not stop the test, as an ASSERT cannot be used in a
    // function that returns a value; callers check the result before relying on it.
    subhost::AutoChoice Choose(const Frame& frame) {
        subhost::AutoChoice choice;
        std::string error;
        EXPECT_TRUE(subhost::ChooseAutoSettings(host, frame, &choice, &error)) << error;
        return choice;
    }
};

TEST_F(AutoSettingsTest, SetsTheSameParametersForBlueAndGreenAndLeavesTheHostAsItWas) {
    struct Case {
        PF_Pixel backing;
        const char* name;
    };
    const Case cases[] = {{Px(255, 30, 60, 200), "blue"}, {Px(255, 50, 190, 60), "green"}};
    std::vector<std::string> names;
    for (const Case& c : cases) {
        SetColour(kParamChromaColor, c.backing.red, c.backing.green, c.backing.blue);
        Frame frame = Plate(c.backing);
        // Copies, because Param() returns a reference to the current value. They are taken after
        // the chroma colour is set, so that change does not count as one made by the choice.
        std::vector<PF_ParamDef> before;
        for (int i = 0; i < host.ParamCount(); ++i) before.push_back(host.Param(i));
        const auto record = Record();

        const subhost::AutoChoice choice = Choose(frame);
        EXPECT_EQ(choice.backing, c.name);
        // With no values the loops below would pass without checking anything.
        ASSERT_FALSE(choice.values.empty());
        std::vector<std::string> these;
        for (const subhost::ChosenValue& v : choice.values) {
            these.push_back(v.name);
            EXPECT_EQ(host.FindParam(v.name), v.index);
            EXPECT_EQ(v.value.param_type, host.Definition(v.index).param_type) << v.name;
        }
        // The blue case sets the reference list; the green case must then give the same names in
        // the same order.
        if (names.empty()) names = these;
        EXPECT_EQ(these, names) << c.name;

        for (int i = 0; i < host.ParamCount(); ++i)
            EXPECT_EQ(std::memcmp(&before[size_t(i)], &host.Param(i), sizeof(PF_ParamDef)), 0)
                << "parameter " << i << " changed";
        EXPECT_EQ(Record(), record);

        // Applying comes after the unchanged-host checks, since it is meant to alter the
        // parameters.
        subhost::ApplyAutoChoice(choice, host);
        for (const subhost::ChosenValue& v : choice.values)
            EXPECT_EQ(std::memcmp(&v.value, &host.Param(v.index), sizeof(PF_ParamDef)), 0);
        // Keeps the values applied for blue out of the green case.
        host.ResetParams();
    }
}

TEST_F(AutoSettingsTest, TheSameFrameGivesTheSameValues) {
    SetColour(kParamChromaColor, 30, 60, 200);
    Frame frame = Plate(Px(255, 30, 60, 200));
    const subhost::AutoChoice a = Choose(frame);
    const subhost::AutoChoice b = Choose(frame);
    // The loop indexes both lists by the length of the first.
    ASSERT_EQ(a.values.size(), b.values.size());
    for (size_t i = 0; i < a.values.size(); ++i)
        EXPECT_EQ(subhost::ChosenValueText(a.values[i]), subhost::ChosenValueText(b.values[i]))
            << a.values[i].name;
}

TEST_F(AutoSettingsTest, RefusesWhatItCannotKey) {
    subhost::AutoChoice choice;
    std::string error;
    SetColour(kParamChromaColor, 200, 40, 40);   // a red backing
    EXPECT_FALSE(subhost::ChooseAutoSettings(host, Plate(Px(255, 200, 40, 40)), &choice, &error));
    EXPECT_NE(error.find("neither blue nor green"), std::string::npos) << error;

    // A blue key colour again, so the empty frame is what causes the refusal.
    SetColour(kParamChromaColor, 30, 60, 200);
    // Otherwise the message from the red backing would satisfy the last check.
    error.clear();
    EXPECT_FALSE(subhost::ChooseAutoSettings(host, Frame(), &choice, &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace plugintest
