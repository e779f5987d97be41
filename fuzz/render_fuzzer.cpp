// The plug-in's render through the substitute host, as a host may call it:
// any parameter values (inside and outside their ranges), frame geometry
// (sizes, row padding, a Background or Key In of other sizes, downsample,
// quality, crop) and pixels. A render must end without a fault and check
// every layer in again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "subhost/substitute_host.h"

namespace {

subhost::SubstituteHost* g_host = nullptr;

// Bytes of the input, taken in order; zeros once it runs out.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    int32_t Int() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
        return int32_t(v);
    }
    // Mostly small values near the valid ones, sometimes anything.
    int32_t Value(int32_t typical) {
        const uint8_t how = Byte();
        if (how < 160) return int32_t(how % 16) - 2 + typical;
        return Int();
    }
    void Fill(subhost::Frame& frame) {
        for (uint8_t& b : frame.bytes) b = Byte();
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// A 16.16 value from its integer part (wrapping) and a fraction byte.
int32_t Fixed(int32_t whole, uint8_t fraction) {
    return int32_t((uint32_t(whole) << 16) | (uint32_t(fraction) << 8));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_host = new subhost::SubstituteHost;
    std::string error;
    if (!g_host->Load(QUOR_PLUGIN_PATH, &error) || !g_host->StartSequence(&error)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    subhost::SubstituteHost& host = *g_host;
    Reader in(data, size);
    host.ResetParams();

    const int32_t width = 1 + in.Byte() % 160, height = 1 + in.Byte() % 40;
    const int32_t pad = in.Byte() % 5;
    const uint8_t layers = in.Byte();
    // The Background and Key In mostly match the output, sometimes not.
    auto side = [&](int32_t own) { return (in.Byte() & 7) == 0 ? 1 + in.Byte() % 160 : own; };
    const int32_t bgWidth = side(width), bgHeight = side(height);
    const int32_t bgPad = (in.Byte() & 3) == 0 ? in.Byte() % 5 : pad;
    const int32_t keyWidth = side(width), keyHeight = side(height);
    host.SetQuality(in.Byte() & 1);
    const int32_t num = 1 + in.Byte() % 8;
    const uint32_t den = in.Byte() % 9;   // 0 too: a host may send anything
    host.SetDownsample(num, den, 1 + in.Byte() % 8, in.Byte() % 9);

    for (int index = 1; index < host.ParamCount(); ++index) {
        PF_ParamDef& p = host.Param(index);
        switch (p.param_type) {
            case PF_Param_POPUP: p.u.pd.value = in.Value(1 + in.Byte() % 11); break;
            case PF_Param_SLIDER: p.u.sd.value = in.Value(p.u.sd.value); break;
            case PF_Param_FIX_SLIDER:
                p.u.fd.value = Fixed(in.Value(p.u.fd.value >> 16), in.Byte());
                break;
            case PF_Param_CHECKBOX: p.u.bd.value = in.Value(0); break;
            case PF_Param_COLOR:
                p.u.cd.value.red = in.Byte();
                p.u.cd.value.green = in.Byte();
                p.u.cd.value.blue = in.Byte();
                break;
            case PF_Param_POINT:
                p.u.td.x_value = Fixed(in.Value(width / 2), in.Byte());
                p.u.td.y_value = Fixed(in.Value(height / 2), in.Byte());
                break;
            default: break;
        }
    }

    subhost::Frame own(width, height, pad), bg(bgWidth, bgHeight, bgPad),
        keyIn(keyWidth, keyHeight, pad), output(width, height, pad);
    in.Fill(own);
    in.Fill(bg);
    in.Fill(keyIn);
    host.SetLayer(0, &own);
    host.SetLayer(1, (layers & 1) ? &bg : nullptr);
    host.SetLayer(2, (layers & 2) ? &keyIn : nullptr);
    host.ClearOutFlags();
    host.Render(output);
    if (host.OutstandingCheckouts() != 0 || host.BadCheckins() != 0) std::abort();
    host.SetLayer(0, nullptr);
    host.SetLayer(1, nullptr);
    host.SetLayer(2, nullptr);
    return 0;
}
