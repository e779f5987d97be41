// Per-frame shadow and light levels from the settings and the base
// separation colour, and that colour as bytes for the sequence record.
// ShadowLightRatio and ClampColour are inline in the header.
#include "stages/shadow_light.h"

#include <cmath>
#include "imaging/bgr.h"
#include "render/keyer.h"

bool CKeyer::ComputeStageLevels(StageLevels* levels) const {
    const CKeyerSettings& s = settings;
    const Bgr c = Bgr::FromRgb(baseSettings.sepChroma);

    levels->reflectionSum = s.reflBrightness * 765.0;
    levels->shadowLevel = std::floor(c[dominantChannel] * s.shadowChroma + 0.5);
    const double weakest = c[weakestChannel];
    levels->lightLevel = std::floor(weakest + (255.0 - weakest) * s.lightChroma + 0.5);

    const double m = (c[0] + c[2] + c[1]) / 3.0;
    if (m < 1e-8) return false;   // a black backing has no brightness to compare with

    const double sum = 3.0 * m;
    levels->shadowSum = sum * s.shadowBrightness;
    levels->lightSum = sum + (765.0 - sum) * s.lightBrightness;
    const Bgr shadow = Bgr::FromRgb(s.fgShadowColor), light = Bgr::FromRgb(s.fgLightColor);
    for (int k = 0; k < 3; ++k) {
        levels->shadowTint[k] = shadow[k] / m;
        levels->lightTint[k] = light[k] / m;
    }
    return true;
}

// Truncation toward zero; the colour is always a byte value already, the
// clamp only keeps a damaged value from becoming undefined.
static uint8_t TruncateToByte(double x) {
    if (!(x > 0.0)) return 0;
    if (x >= 255.0) return 255;
    return static_cast<uint8_t>(x);
}

void CKeyer::GetChromaBytes(uint8_t* red, uint8_t* green, uint8_t* blue) const {
    *red = TruncateToByte(baseSettings.sepChroma[kRed]);
    *green = TruncateToByte(baseSettings.sepChroma[kGreen]);
    *blue = TruncateToByte(baseSettings.sepChroma[kBlue]);
}
