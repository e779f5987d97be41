// The substitute host itself: loading, the registered parameters, and the
// callbacks it answers, as the plug-in sees them.
#include <cstring>
#include <string>

#include "tests/plugin_fixture.h"

namespace plugintest {
namespace {

// Puts the host double itself under test, mostly by calling its callbacks directly. The first test
// builds its own host, which stays unloaded; the others use the fixture's `host`. Callback tests
// take a PF_InData from HostInData() and call through its function pointers, passing back its
// effect_ref as a plug-in does. Failures are arranged beforehand with the Fail… methods, and the
// chosen code must come back unchanged. Checks then read the host's counters and event list, which
// accumulate within a test, so the order of calls matters.
TEST(SubstituteHostLoad, MissingFileFailsWithAReason) {
    subhost::SubstituteHost host;
    std::string error;
    EXPECT_FALSE(host.Load("/nonexistent/AEQUOR.so", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(host.Loaded());
    error.clear();
    EXPECT_FALSE(host.StartSequence(&error));
    EXPECT_FALSE(error.empty());
}

using SubstituteHostTest = PluginTest;

TEST_F(SubstituteHostTest, KeepsTheRegisteredDefinitionsWithTheirTexts) {
    EXPECT_EQ(host.OutNumParams(), kParamCount);
    EXPECT_EQ(host.Definition(kParamInputLayer).param_type, PF_Param_LAYER);

    // Each row pairs a name with the index FindParam must return; the last row covers the miss,
    // which gives -1 and not an error.
    const struct {
        const char* name;
        int index;
    } names[] = {{"Background", kParamBackground}, {"Key In", kParamKeyIn},
                 {"Show", kParamShow},             {"FG Ligth Color", kParamFgLightColor},
                 {"FG CC Color", kParamFgCcColor}, {"No such parameter", -1}};
    for (const auto& n : names) EXPECT_EQ(host.FindParam(n.name), n.index) << n.name;

    // The choice lists and labels are the host's own copies: they outlive the
    // plug-in's set-up call.
    const PF_ParamDef& keyOut = host.Definition(kParamKeyOut);
    ASSERT_NE(keyOut.u.pd.namesptr, nullptr);
    EXPECT_STREQ(keyOut.u.pd.namesptr, "None|KeyIn plus FG|KeyIn minus FG|FG minus KeyIn");
    const PF_ParamDef& crop = host.Definition(kParamCrop);
    ASSERT_NE(crop.u.bd.nameptr, nullptr);
    EXPECT_STREQ(crop.u.bd.nameptr, "Crop");

    // Values follow the defaults until changed, and ResetParams restores them.
    EXPECT_EQ(host.Param(kParamShow).u.pd.value, 1);
    // The change in between gives ResetParams something to undo; without it the last check would
    // also hold for a reset that did nothing.
    SetShow(kShowComposite);
    host.ResetParams();
    EXPECT_EQ(host.Param(kParamShow).u.pd.value, 1);
}

TEST_F(SubstituteHostTest, FailingAddParamEndsParameterSetup) {
    // The position counts from zero: additions 0, 1 and 2 succeed and the fourth returns 77. With
    // the host's own layer at index 0, four parameters remain.
    host.FailAddParam(3, 77);
    EXPECT_EQ(host.ParamsSetup(), 77);
    EXPECT_EQ(host.OutNumParams(), 1 + 3);   // the own layer and the three added
    EXPECT_EQ(host.ParamCount(), 1 + 3);
    // Position -1 switches the failure off. The second set-up must end at exactly kParamCount, so
    // the four entries left from the failed run may not be counted again.
    host.FailAddParam(-1, 0);
    EXPECT_EQ(host.ParamsSetup(), PF_Err_NONE);
    EXPECT_EQ(host.ParamCount(), kParamCount);
}

TEST_F(SubstituteHostTest, CopyTakesTheOverlapOfTheVisibleAreas) {
    Frame source(5, 3, 2), dest(3, 4, 1);
    // The loop runs over rowPixels, so the two spare pixels of each row are filled too. Every slot
    // encodes its position, for example (2, 1) holds (2, 1, 3, 9), so a copy that used the wrong
    // row length would show.
    for (int32_t y = 0; y < source.height; ++y)
        for (int32_t x = 0; x < source.rowPixels; ++x)
            Put(source, x, y, Px(uint8_t(x), uint8_t(y), uint8_t(x + y), 9));
    // No source pixel can equal this filler, because their last component is 9; any 7 that remains
    // was not written.
    FillAllSlots(dest, Px(7, 7, 7, 7));
    PF_InData in = host.HostInData();
    PF_LayerDef from = source.Layer(), to = dest.Layer();
    EXPECT_EQ(in.utils->copy(in.effect_ref, &from, &to, nullptr, nullptr), PF_Err_NONE);
    for (int32_t y = 0; y < dest.height; ++y)
        for (int32_t x = 0; x < dest.rowPixels; ++x) {
            // The overlap is min(5, 3) columns by min(3, 4) rows. Column 3 of the destination is
            // its row padding and row 3 has no source, so both must keep the filler.
            const bool copied = x < 3 && y < 3;
            EXPECT_EQ(At(dest, x, y), copied ? At(source, x, y) : Px(7, 7, 7, 7))
                << x << "," << y;
        }

    host.FailCopy(13);
    EXPECT_EQ(in.utils->copy(in.effect_ref, &from, &to, nullptr, nullptr), 13);
}

// Frames whose fields do not describe their bytes are refused before the
// plug-in sees them, as output and as any layer; the copy callback refuses
// worlds whose rows are shorter than their width.
TEST_F(SubstituteHostTest, MalformedFramesAreRefused) {
    // Each case spoils one field of a sound 8 x 4 frame and leaves the rest alone, so each check
    // has to catch its case by itself. In case 3, for instance, 5 rows of 32 bytes need 160 bytes
    // but only 128 exist; in case 4, 2^29 pixels of four bytes make 2^31, one more than a signed
    // 32-bit integer holds.
    auto malformed = [](int which) {
        Frame f(8, 4);
        if (which == 0) f.width = 9;             // wider than its rows
        if (which == 1) f.bytes.resize(8 * 4 * 4 - 1);
        if (which == 2) f.height = 5;            // more rows than bytes
        if (which == 3) f.height = -1;
        if (which == 4) f.rowPixels = 1 << 29;   // row bytes beyond 32 bits
        return f;
    };
    for (int which = 0; which < 5; ++which) {
        for (int slot : {-1, 0, 1, 2}) {   // -1: the output
            SCOPED_TRACE(std::to_string(which) + " in slot " + std::to_string(slot));
            Frame good(8, 4), own(8, 4), bad = malformed(which);
            host.SetLayer(0, slot == 0 ? &bad : &own);
            host.SetLayer(1, slot == 1 ? &bad : &good);
            host.SetLayer(2, slot == 2 ? &bad : nullptr);
            Frame output(8, 4);
            // The total only means something as a difference here. If it is unchanged after the
            // render, the frame was refused before the plug-in checked out a parameter.
            const int checkouts = host.TotalCheckouts();
            EXPECT_EQ(host.Render(slot < 0 ? bad : output), PF_Err_BAD_CALLBACK_PARAM);
            EXPECT_NE(host.Message().find("malformed"), std::string::npos) << host.Message();
            EXPECT_EQ(host.TotalCheckouts(), checkouts);
        }
    }
    host.SetLayer(0, nullptr);
    host.SetLayer(1, nullptr);

    Frame source(5, 3), dest(5, 3);
    PF_InData in = host.HostInData();
    PF_LayerDef from = source.Layer(), to = dest.Layer();
    // Six pixels need 24 bytes, but the rows of this frame hold five pixels, 20 bytes.
    from.width = 6;
    EXPECT_EQ(in.utils->copy(in.effect_ref, &from, &to, nullptr, nullptr),
              PF_Err_BAD_CALLBACK_PARAM);
}

TEST_F(SubstituteHostTest, TextCallbacksStayInsideTheirBuffers) {
    PF_InData in = host.HostInData();
    const std::string longText(400, 'x');

    char message[300];
    // The text is all 'x', so a 'Z' marks a byte that was not written. The limits count characters
    // without the terminator, which is why the scans below start at the limit plus one.
    std::memset(message, 'Z', sizeof message);
    in.utils->ansi.sprintf(in.effect_ref, message, "%s", longText.c_str());
    EXPECT_EQ(std::strlen(message), size_t(PF_MAX_EFFECT_MSG_LEN));
    for (size_t i = PF_MAX_EFFECT_MSG_LEN + 1; i < sizeof message; ++i) ASSERT_EQ(message[i], 'Z');

    char name[40];
    std::memset(name, 'Z', sizeof name);
    EXPECT_EQ(in.utils->ansi.strcpy(in.effect_ref, name, longText.c_str()), name);
    EXPECT_EQ(std::strlen(name), size_t(PF_MAX_EFFECT_PARAM_NAME_LEN));
    for (size_t i = PF_MAX_EFFECT_PARAM_NAME_LEN + 1; i < sizeof name; ++i) ASSERT_EQ(name[i], 'Z');
}

TEST_F(SubstituteHostTest, CheckoutHandsOutValuesAndFramesAndCountsReturns) {
    // Four visible pixels and three spare ones per row: the layer must report width 4 but 7 * 4 =
    // 28 row bytes.
    Frame background(4, 2, 3);
    host.SetLayer(kParamBackground, &background);
    SetShow(kShowLights);
    PF_InData in = host.HostInData();

    PF_ParamDef show{}, layer{}, keyIn{};
    EXPECT_EQ(in.inter.checkout_param(in.effect_ref, kParamShow, 5, 2, 30, &show), PF_Err_NONE);
    EXPECT_EQ(show.u.pd.value, kShowLights);
    EXPECT_EQ(in.inter.checkout_param(in.effect_ref, kParamBackground, 5, 2, 30, &layer),
              PF_Err_NONE);
    // Comparing addresses shows that the layer refers to the frame's own pixels and not to a copy.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(layer.u.ld.data), background.bytes.data());
    EXPECT_EQ(layer.u.ld.rowbytes, 7 * 4);
    EXPECT_EQ(layer.u.ld.width, 4);
    EXPECT_EQ(in.inter.checkout_param(in.effect_ref, kParamKeyIn, 5, 2, 30, &keyIn), PF_Err_NONE);
    EXPECT_EQ(keyIn.u.ld.data, nullptr);   // no layer chosen
    // The layer without a frame counts as well, so it has to be checked in like the others.
    EXPECT_EQ(host.OutstandingCheckouts(), 3);

    ASSERT_EQ(host.CheckoutEvents().size(), 3u);
    EXPECT_EQ(host.CheckoutEvents()[1].index, kParamBackground);
    EXPECT_EQ(host.CheckoutEvents()[1].time, 5);
    EXPECT_EQ(host.CheckoutEvents()[1].timeStep, 2);
    EXPECT_EQ(host.CheckoutEvents()[1].timeScale, 30u);

    EXPECT_EQ(in.inter.checkin_param(in.effect_ref, &layer), PF_Err_NONE);
    // A second check-in of the same definition is refused and counted as bad, but must not lower
    // the outstanding count; otherwise the two remaining check-ins would not end at zero.
    EXPECT_EQ(in.inter.checkin_param(in.effect_ref, &layer), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(host.BadCheckins(), 1);
    EXPECT_EQ(in.inter.checkin_param(in.effect_ref, &show), PF_Err_NONE);
    EXPECT_EQ(in.inter.checkin_param(in.effect_ref, &keyIn), PF_Err_NONE);
    EXPECT_EQ(host.OutstandingCheckouts(), 0);
    EXPECT_EQ(host.TotalCheckouts(), 3);

    // Told to fail, or asked for a parameter that does not exist: an error,
    // and nothing to check in.
    PF_ParamDef failed{};
    host.FailCheckout(kParamKeyIn, 42);
    EXPECT_EQ(in.inter.checkout_param(in.effect_ref, kParamKeyIn, 0, 1, 1, &failed), 42);
    // kParamCount is one past the last valid index, the nearest one that must be refused.
    EXPECT_EQ(in.inter.checkout_param(in.effect_ref, kParamCount, 0, 1, 1, &failed),
              PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(host.OutstandingCheckouts(), 0);
    EXPECT_EQ(host.TotalCheckouts(), 3);
}

}  // namespace
}  // namespace plugintest
