// The background correction of one row of pixels, shared by the background
// correction stage and by the pass that runs the first stages of the
// composite together.
#pragma once
#include <cstdint>
#include "imaging/bgr.h"
#include "render/keyer_settings.h"
#include "imaging/simd.h"
#include "stages/colour_correction.h"

// What one job of the correction reads from the settings.
struct BackgroundCorrection {
    Bgr target;   // "BG CC Color"
    int mode;     // 0 none … 5 blend
    double strength;
    double brightness;
};

inline BackgroundCorrection BackgroundCorrectionOf(const CKeyerSettings& s) {
    return BackgroundCorrection{Bgr::FromRgb(s.bgCcColor), s.bgCcMode, s.bgCcStrength,
                                s.bgCcBrightness};
}

// The correction changes something: Brightness only through its brightness,
// the other modes through their strength or their brightness.
inline bool CorrectionEffective(const CKeyerSettings& s) {
    if (s.bgCcMode == 0) return false;
    return s.bgCcBrightness != 0.0 || (s.bgCcMode != 1 && s.bgCcStrength != 0.0);
}

namespace background_correction_detail {

// The mode is a template argument so that the colour operation's choice of
// mode leaves the pixel loop. Two pixels at a time, one in each lane of the
// two-colour form of the colour operation (the same bits as the scalar
// form); an odd last pixel alone.
template <int kMode>
inline void CorrectRow(const uint8_t* b, int32_t bStep, uint8_t* t, int32_t tStep, int32_t width,
                       const BackgroundCorrection& p) {
    const Bgr target = p.target;
    const double strength = p.strength;
    const double brightness = p.brightness;
    int32_t x = 0;
    for (; x + 1 < width; x += 2, b += 2 * bStep, t += 2 * tStep) {
        const uint8_t* b1 = b + bStep;
        uint8_t* t1 = t + tStep;
        F64x2 blue = FromBytes(b[2], b1[2]);
        F64x2 green = FromBytes(b[1], b1[1]);
        F64x2 red = FromBytes(b[0], b1[0]);
        CorrectColour(blue, green, red, target[0], target[1], target[2], kMode, strength,
                      brightness);
        ToBytes(red, &t[0], &t1[0]);
        ToBytes(green, &t[1], &t1[1]);
        ToBytes(blue, &t[2], &t1[2]);
    }
    if (x < width) {
        Bgr c = Bgr::FromPixel(b);
        CorrectColour(c[0], c[1], c[2], target[0], target[1], target[2], kMode, strength,
                      brightness);
        c.ToPixel(t);
    }
}

}  // namespace background_correction_detail

// `width` pixels of the background from b into t (each pointer steps by its
// image's pixelStep): each pixel corrected as (blue, green, red) and its
// components truncated to bytes.
inline void CorrectBackgroundRow(const uint8_t* b, int32_t bStep, uint8_t* t, int32_t tStep,
                                 int32_t width, const BackgroundCorrection& p) {
    using background_correction_detail::CorrectRow;
    switch (p.mode) {
    case 1: CorrectRow<1>(b, bStep, t, tStep, width, p); break;
    case 2: CorrectRow<2>(b, bStep, t, tStep, width, p); break;
    case 3: CorrectRow<3>(b, bStep, t, tStep, width, p); break;
    case 4: CorrectRow<4>(b, bStep, t, tStep, width, p); break;
    case 5: CorrectRow<5>(b, bStep, t, tStep, width, p); break;
    default: CorrectRow<0>(b, bStep, t, tStep, width, p); break;
    }
}
