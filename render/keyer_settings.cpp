/*
 * Fills every field of a new settings record; the class gives them no initial values, so a field
 * added there must be set here too.
 */
#include "render/keyer_settings.h"

static void SetTriple(double triple[3], double value) {
    triple[0] = triple[1] = triple[2] = value;
}

CKeyerSettings::CKeyerSettings() {
    SetTriple(bgCcColor, 0.0);
    bgCcStrength = 0.0;
    bgCcBrightness = 0.0;
    // Mode 0 keeps BgCorrectionOn false, so a reset engine uses bg directly and allocates no
    // corrected image.
    bgCcMode = 0;
    SetTriple(sepChroma, 0.0);
    sepLevel = 0.0;
    sepDeviation = 0.0;
    SetTriple(transpChroma, 0.0);
    transpStrength = 1.0;
    transpThreshold = 0.75;
    SetTriple(fgShadowColor, 0.0);
    shadowChroma = 0.8;
    shadowBrightness = 0.8;
    SetTriple(fgLightColor, 0.0);
    lightChroma = 1.0;
    lightBrightness = 1.0;
    SetTriple(reflSuppress, 0.0);
    reflChroma = 0.75;
    reflBrightness = 0.35;
    reflStrength = 1.0;
    SetTriple(chromaRatio, 0.0);
    SetTriple(fgCcColor, 0.0);
    fgCcStrength = 0.0;
    fgCcBrightness = 0.0;
    fgCcMode = 0;
    transpEdge = 0.0;
}
