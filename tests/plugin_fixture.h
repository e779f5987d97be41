// Tests that drive the built plug-in file through the substitute host.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <string>

#include "host/param_index.h"
#include "subhost/substitute_host.h"

// Found by argument-dependent lookup, so they live beside PF_Pixel.
inline bool operator==(const PF_Pixel& a, const PF_Pixel& b) {
    return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}

inline std::ostream& operator<<(std::ostream& os, const PF_Pixel& p) {
    return os << "(a " << int(p.alpha) << ", r " << int(p.red) << ", g " << int(p.green) << ", b "
              << int(p.blue) << ")";
}

namespace plugintest {

using subhost::Frame;

inline PF_Pixel Px(uint8_t alpha, uint8_t red, uint8_t green, uint8_t blue) {
    return PF_Pixel{alpha, red, green, blue};
}

inline PF_Pixel At(const Frame& frame, int32_t x, int32_t y) {
    const uint8_t* p = frame.Pixel(x, y);
    return PF_Pixel{p[0], p[1], p[2], p[3]};
}

inline void Put(Frame& frame, int32_t x, int32_t y, const PF_Pixel& value) {
    uint8_t* p = frame.Pixel(x, y);
    p[0] = value.alpha;
    p[1] = value.red;
    p[2] = value.green;
    p[3] = value.blue;
}

// Fills the pixel slots [x0, x1) × [y0, y1), visible or not.
inline void FillRect(Frame& frame, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                     const PF_Pixel& value) {
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) Put(frame, x, y, value);
}

// Every pixel slot of the frame, also the invisible rest of each row.
inline void FillAllSlots(Frame& frame, const PF_Pixel& value) {
    FillRect(frame, 0, 0, frame.rowPixels, frame.height, value);
}

inline void FillVisible(Frame& frame, const PF_Pixel& value) {
    FillRect(frame, 0, 0, frame.width, frame.height, value);
}

// A plug-in loaded and set up through global, parameter and sequence set-up.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host.Load(QUOR_PLUGIN_PATH, &error)) << error;
        ASSERT_TRUE(host.StartSequence(&error)) << error;
        ASSERT_EQ(host.ParamCount(), kParamCount);
    }

    void SetPopup(int index, int32_t value) { host.Param(index).u.pd.value = value; }
    void SetShow(int32_t value) { SetPopup(kParamShow, value); }
    void SetSlider(int index, int32_t value) { host.Param(index).u.sd.value = value; }
    void SetCheckBox(int index, bool on) { host.Param(index).u.bd.value = on ? 1 : 0; }
    void SetColour(int index, uint8_t red, uint8_t green, uint8_t blue) {
        host.Param(index).u.cd.value = Px(255, red, green, blue);
    }
    // Whole pixels, as 16.16 fixed-point values.
    void SetPoint(int index, int32_t x, int32_t y) {
        host.Param(index).u.td.x_value = int32_t(uint32_t(x) << 16);
        host.Param(index).u.td.y_value = int32_t(uint32_t(y) << 16);
    }

    // One render; no path may leave a checkout unreturned.
    PF_Err RenderInto(Frame& output) {
        PF_Err err = host.Render(output);
        EXPECT_EQ(host.OutstandingCheckouts(), 0);
        EXPECT_EQ(host.BadCheckins(), 0);
        return err;
    }

    std::array<uint8_t, 16> Record() const {
        std::array<uint8_t, 16> bytes{};
        if (host.SequenceData()) std::memcpy(bytes.data(), host.SequenceData(), bytes.size());
        return bytes;
    }
    // Bytes 8 … 13: picked blue, green, red, then refined blue, green, red.
    std::array<int, 6> ChromaBytes() const {
        std::array<uint8_t, 16> r = Record();
        return {r[8], r[9], r[10], r[11], r[12], r[13]};
    }

    subhost::SubstituteHost host;
};

}  // namespace plugintest
