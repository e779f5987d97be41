// Levels under which a pixel's shadow and light ratio is easy to read off:
// against a pure blue base colour of 200 the ratio is blue / 200 below 200
// and 1 above, and with a light level L (0 … 255) a pixel whose blue is at
// least 200 and whose red exceeds L has the ratio 2 − L / red.
#pragma once
#include "render/keyer.h"
#include "tests/stage_fixture.h"

inline void UseReadableRatios(CKeyer& keyer, int lightLevel = 255) {
    SetChroma(keyer, 0, 0, 200);   // dominant blue, middle green, weakest red
    keyer.settings.shadowChroma = 1.0;      // shadow level 200
    keyer.settings.shadowBrightness = 0.0;  // the sum test never darkens
    keyer.settings.lightChroma = lightLevel / 255.0;
    keyer.settings.lightBrightness = 1.0;   // the sum test never brightens
}
