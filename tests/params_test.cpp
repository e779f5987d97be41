// Parameter set-up: the 40 definitions the host receives, in order, and the
// early end on a failing add_param.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include "host/params.h"
#include "tests/fake_host_callbacks.h"

namespace {

// These values are private to the test and are not the host's type numbers: kCheck is 3 here, but
// Definition gives it param_type 4. Definition does the mapping, so reordering the enumerators
// changes nothing the host would see.
enum Kind { kLayer, kSlider, kFixed, kCheck, kColour, kPoint, kPopup };

// The parameters as the user sees them. Fixed-slider numbers are their raw
// 16.16 values.
struct Expected {
    const char* name;
    Kind kind;
    int32_t flags;
    // For kPoint this one number serves both coordinates, so 0x280000 means 40.0 across and 40.0
    // down. Colour rows leave it 0 and carry their default in colour instead.
    int32_t dephault;
    // The valid pair bounds what may be entered, the slider pair what dragging reaches. "Sep. Red
    // Shift" accepts -255 to 255 while its slider spans -127 to 127. Kinds without a range keep
    // zeros.
    int32_t validMin, validMax, sliderMin, sliderMax;
    // Number of decimals displayed. Definition reads it for kFixed rows alone.
    int16_t precision;
    // Alpha comes first, then red, green and blue: {255, 86, 112, 200} is an opaque blue.
    PF_Pixel colour;
    int16_t choices;
    // The choices of a popup, joined by bars, or the label beside a checkbox. It is null for the
    // other kinds.
    const char* text;
};

// Fills the colour column of rows that are not colours.
const PF_Pixel kNone = {0, 0, 0, 0};
// Shared by the background and foreground correction popups. Its five bars separate six choices,
// the count written in both rows.
const char kCorrections[] = "None|Brightness|Desaturate|Saturate|Hue|Blend";

// Row i is compared with the i-th definition added, so the order here is part of what is tested.
// Row i describes parameter i + 1, because parameter 0 is the effect's own layer. To read the
// fixed-slider values, divide by 65536: 0x4B0000 is 75, 0x640000 is 100 and 0x960000 is 150.
const Expected kExpected[40] = {
    {"Background", kLayer, 0x00, 0, 0, 0, 0, 0, 0, kNone, 0, nullptr},
    {"Key In", kLayer, 0x01, 0, 0, 0, 0, 0, 0, kNone, 0, nullptr},
    {"Key Out", kPopup, 0x10, 1, 0, 0, 0, 0, 0, kNone, 4,
     "None|KeyIn plus FG|KeyIn minus FG|FG minus KeyIn"},
    {"Chroma Color", kColour, 0x10, 0, 0, 0, 0, 0, 0, {255, 86, 112, 200}, 0, nullptr},
    {"Show", kPopup, 0x10, 1, 0, 0, 0, 0, 0, kNone, 11,
     "Foreground|Background|Separ. FG on BG|Separ. Black on Gray|Separ. Black on BG|"
     "Separ. FG on Black|Transparency|Shadows|Lights|Color Corrected BG|Composite"},
    {"Crop", kCheck, 0x30, 1, 0, 0, 0, 0, 0, kNone, 0, "Crop"},
    {"Crop Position", kPoint, 0x10, 0x280000, 0, 0, 0, 0, 0, kNone, 0, nullptr},
    {"Crop Size (pixel)", kSlider, 0x20, 200, 40, 400, 40, 200, 0, kNone, 0, nullptr},
    {"Separation Level", kSlider, 0x30, 0, -50, 50, -50, 50, 0, kNone, 0, nullptr},
    {"Sep. Deviation", kFixed, 0x20, 0, 0, 0x640000, 0, 0x640000, 2, kNone, 0, nullptr},
    {"Sep. Red Shift", kSlider, 0x20, 0, -255, 255, -127, 127, 0, kNone, 0, nullptr},
    {"Sep. Green Shift", kSlider, 0x20, 0, -255, 255, -127, 127, 0, kNone, 0, nullptr},
    {"Sep. Blue Shift", kSlider, 0x20, 0, -255, 255, -127, 127, 0, kNone, 0, nullptr},
    {"Transparency Threshold", kFixed, 0x30, 0x4B0000, 0, 0x640000, 0, 0x640000, 0, kNone, 0, nullptr},
    {"Transp. Strength", kFixed, 0x20, 0x640000, 0, 0x960000, 0, 0x640000, 2, kNone, 0, nullptr},
    {"Transp. Edge (pixel)", kSlider, 0x20, 0, 0, 10, 0, 10, 0, kNone, 0, nullptr},
    {"Transp. Red Shift", kSlider, 0x20, 0, -255, 255, -127, 127, 0, kNone, 0, nullptr},
    {"Transp. Green Shift", kSlider, 0x20, 0, -255, 255, -127, 127, 0, kNone, 0, nullptr},
    {"Transp. Blue Shift", kSlider, 0x20, 0, -255, 255, -127, 127, 0, kNone, 0, nullptr},
    {"Shadow Chroma", kFixed, 0x20, 0x500000, 0, 0x640000, 0, 0x640000, 2, kNone, 0, nullptr},
    {"Shadow Brightness", kFixed, 0x20, 0x500000, 0, 0x640000, 0, 0x640000, 2, kNone, 0, nullptr},
    {"Smooth BG Shadow", kCheck, 0x30, 0, 0, 0, 0, 0, 0, kNone, 0, "Smooth BG Shadow"},
    {"FG Shadow Color", kColour, 0x00, 0, 0, 0, 0, 0, 0, {255, 82, 82, 93}, 0, nullptr},
    {"Light Chroma", kFixed, 0x30, 0x640000, 0, 0x640000, 0, 0x640000, 2, kNone, 0, nullptr},
    {"Light Brightness", kFixed, 0x20, 0x640000, 0, 0x640000, 0, 0x640000, 2, kNone, 0, nullptr},
    {"FG Ligth Color", kColour, 0x00, 0, 0, 0, 0, 0, 0, {255, 5, 5, 11}, 0, nullptr},
    {"Reflection Chroma", kFixed, 0x30, 0x4B0000, 0, 0x640000, 0, 0x640000, 2, kNone, 0, nullptr},
    {"Refl. Brightness", kFixed, 0x20, 0x230000, 0, 0x640000, 0, 0x640000, 2, kNone, 0, nullptr},
    {"Refl. Strength", kFixed, 0x20, 0x640000, 0, 0x640000, 0, 0x640000, 2, kNone, 0, nullptr},
    {"Refl.Suppress Red", kSlider, 0x20, 0, -255, 255, -127, 127, 0, kNone, 0, nullptr},
    {"Refl.Suppress Green", kSlider, 0x20, 0, -255, 255, -127, 127, 0, kNone, 0, nullptr},
    {"Refl.Suppress Blue", kSlider, 0x20, 0, -255, 255, -127, 127, 0, kNone, 0, nullptr},
    {"BG Color Correction", kPopup, 0x10, 1, 0, 0, 0, 0, 0, kNone, 6, kCorrections},
    {"BG CC Strength", kSlider, 0x20, 0, 0, 100, 0, 100, 0, kNone, 0, nullptr},
    {"BG CC Brightness", kSlider, 0x20, 0, -100, 100, -100, 100, 0, kNone, 0, nullptr},
    {"BG CC Color", kColour, 0x00, 0, 0, 0, 0, 0, 0, {255, 0, 0, 0}, 0, nullptr},
    {"FG Color Correction", kPopup, 0x10, 1, 0, 0, 0, 0, 0, kNone, 6, kCorrections},
    {"FG CC Strength", kSlider, 0x20, 0, 0, 100, 0, 100, 0, kNone, 0, nullptr},
    {"FG CC Brightness", kSlider, 0x20, 0, -100, 100, -100, 100, 0, kNone, 0, nullptr},
    {"FG CC Color", kColour, 0x00, 0, 0, 0, 0, 0, 0, {255, 0, 0, 0}, 0, nullptr},
};

// The definition the host should receive: all zero but what the row sets.
// Text pointers are compared as strings and copied over before the bytes are.
PF_ParamDef Definition(const Expected& e) {
    PF_ParamDef d;
    // The caller compares whole structures with memcmp, so padding and the union bytes a kind does
    // not use must be zero as well. Setting the members one by one would leave those bytes
    // undefined.
    std::memset(&d, 0, sizeof d);
    // The copy is unchecked, so a name in the table must fit the fixed array in PF_ParamDef. The
    // bytes behind its terminator stay zero and take part in the comparison.
    std::strcpy(d.name, e.name);
    d.flags = e.flags;
    // Each kind fills its own member of the union. The type numbers are written out, which pins
    // the values the host receives; 3 does not occur because no row needs that type.
    switch (e.kind) {
    case kLayer: d.param_type = 0; break;
    case kSlider:
        d.param_type = 1;
        d.u.sd.value = d.u.sd.dephault = e.dephault;
        d.u.sd.valid_min = e.validMin;
        d.u.sd.valid_max = e.validMax;
        d.u.sd.slider_min = e.sliderMin;
        d.u.sd.slider_max = e.sliderMax;
        break;
    case kFixed:
        d.param_type = 2;
        d.u.fd.value = d.u.fd.dephault = e.dephault;
        d.u.fd.valid_min = e.validMin;
        d.u.fd.valid_max = e.validMax;
        d.u.fd.slider_min = e.sliderMin;
        d.u.fd.slider_max = e.sliderMax;
        d.u.fd.precision = e.precision;
        d.u.fd.display_flags = 1;
        break;
    case kCheck:
        d.param_type = 4;
        d.u.bd.value = d.u.bd.dephault = e.dephault;
        // nameptr stays null here. The test compares the label as text first and then copies the
        // pointer over.
        break;
    case kColour:
        d.param_type = 5;
        d.u.cd.value = d.u.cd.dephault = e.colour;
        break;
    case kPoint:
        d.param_type = 6;
        d.u.td.x_value = d.u.td.y_value = e.dephault;
        d.u.td.x_dephault = d.u.td.y_dephault = e.dephault;
        d.u.td.restrict_bounds = 1;
        break;
    case kPopup:
        d.param_type = 7;
        // Popup choices count from 1, so this selects the first entry, such as "None" or
        // "Foreground".
        d.u.pd.value = 1;
        d.u.pd.dephault = 1;
        d.u.pd.num_choices = e.choices;
        break;
    }
    return d;
}

TEST(ParamSetup, RegistersEveryParameterAsTheUserSeesIt) {
    FakeHostCallbacks host;
    host.in.num_params = 1;   // the effect's own layer
    ASSERT_EQ(SetupParams(&host.in, &host.out), PF_Err_NONE);
    EXPECT_EQ(host.out.num_params, 41);
    // This must stop the test on a mismatch, since the loop below indexes 40 entries without
    // checking the size again.
    ASSERT_EQ(host.added.size(), 40u);

    for (int i = 0; i < 40; ++i) {
        const Expected& e = kExpected[i];
        SCOPED_TRACE(std::to_string(i + 1) + " " + e.name);
        EXPECT_EQ(host.addedAt[i], -1);   // appended
        PF_ParamDef got = host.added[i];
        // Not const: the text pointers are filled in below, just before the byte comparison.
        PF_ParamDef want = Definition(e);
        EXPECT_STREQ(got.name, e.name);
        // The checks by field come before the memcmp because they name the member that differs,
        // while memcmp can only tell that something does.
        EXPECT_EQ(got.param_type, want.param_type);
        EXPECT_EQ(got.flags, e.flags);
        if (e.kind == kSlider) {
            EXPECT_EQ(got.u.sd.dephault, e.dephault);
            EXPECT_EQ(got.u.sd.valid_min, e.validMin);
            EXPECT_EQ(got.u.sd.valid_max, e.validMax);
            EXPECT_EQ(got.u.sd.slider_min, e.sliderMin);
            EXPECT_EQ(got.u.sd.slider_max, e.sliderMax);
        }
        // valid_min and slider_min have no line of their own here; the byte comparison at the end
        // covers them.
        if (e.kind == kFixed) {
            EXPECT_EQ(got.u.fd.dephault, e.dephault);
            EXPECT_EQ(got.u.fd.valid_max, e.validMax);
            EXPECT_EQ(got.u.fd.slider_max, e.sliderMax);
            EXPECT_EQ(got.u.fd.precision, e.precision);
            EXPECT_EQ(got.u.fd.display_flags, 1);
        }
        if (e.kind == kPopup) {
            ASSERT_NE(got.u.pd.namesptr, nullptr);
            EXPECT_STREQ(got.u.pd.namesptr, e.text);
            EXPECT_EQ(got.u.pd.num_choices, e.choices);
            // Equal strings may sit at different addresses. With the text already compared, taking
            // over the pointer keeps memcmp from failing on the address alone.
            want.u.pd.namesptr = got.u.pd.namesptr;
        }
        if (e.kind == kCheck) {
            ASSERT_NE(got.u.bd.nameptr, nullptr);
            EXPECT_STREQ(got.u.bd.nameptr, e.text);
            want.u.bd.nameptr = got.u.bd.nameptr;
        }
        // Every other byte, the unused members and texts included, is zero.
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
    }
}

TEST(ParamSetup, EntryRangesReachBeyondTheSliders) {
    FakeHostCallbacks host;
    host.in.num_params = 1;
    ASSERT_EQ(SetupParams(&host.in, &host.out), PF_Err_NONE);
    // Positions in added count from 0, so 7 is "Crop Size (pixel)", and 13 and 14 below are
    // "Transparency Threshold" and "Transp. Strength". Inserting a parameter before them shifts
    // these numbers.
    const PF_ParamDef& cropSize = host.added[7];
    EXPECT_EQ(cropSize.u.sd.valid_max, 400);
    EXPECT_EQ(cropSize.u.sd.slider_max, 200);
    const PF_ParamDef& strength = host.added[14];
    EXPECT_EQ(strength.u.fd.valid_max, 150 << 16);
    EXPECT_EQ(strength.u.fd.slider_max, 100 << 16);
    // Only "Transparency Threshold" shows no decimals.
    int withoutDecimals = 0;
    for (const PF_ParamDef& d : host.added) {
        // The type has to be tested first: u is a union, and in another kind the bytes of
        // fd.precision belong to something else or are simply zero.
        if (d.param_type == PF_Param_FIX_SLIDER && d.u.fd.precision == 0) ++withoutDecimals;
    }
    EXPECT_EQ(withoutDecimals, 1);
    // The count alone would accept any single slider without decimals; this ties it to the right
    // one.
    EXPECT_EQ(host.added[13].u.fd.precision, 0);
}

// The count reported after a failure is the host's starting count plus the calls that succeeded.
// With {12, 3}, calls 0 to 11 succeed and call 12 fails: 13 calls were made and num_params is 3 +
// 12 = 15.
TEST(ParamSetup, FailingAddParamEndsSetUpWithItsResult) {
    const struct {
        int failFrom;   // 0-based add_param call
        int32_t hostCount;
    } cases[] = {{0, 1}, {5, 1}, {39, 1}, {12, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failFrom);
        // A new host for each case, so that calls and added definitions start from nothing.
        FakeHostCallbacks host;
        host.in.num_params = c.hostCount;
        host.failFromCall = c.failFrom;
        host.failWith = PF_Err_OUT_OF_MEMORY;
        EXPECT_EQ(SetupParams(&host.in, &host.out), PF_Err_OUT_OF_MEMORY);
        EXPECT_EQ(host.addCalls, c.failFrom + 1);   // nothing is tried after the failure
        EXPECT_EQ(host.out.num_params, c.hostCount + c.failFrom);
    }
}

TEST(ParamSetup, TableRowsSitAtTheirIndices) {
    for (int i = 0; i < kEffectParamCount; ++i) {
        // A row's stored index must be its position plus one, as index 0 belongs to the effect's
        // own layer. Moving a row without renumbering it fails here, with its name in the message.
        EXPECT_EQ(kParamTable[i].index, i + 1) << kParamTable[i].name;
    }
    // A list has one choice more than it has bars: none gives 1, and the two in "a|b|c" give 3.
    EXPECT_EQ(PopupChoiceCount("None"), 1);
    EXPECT_EQ(PopupChoiceCount("a|b|c"), 3);
}

}  // namespace
