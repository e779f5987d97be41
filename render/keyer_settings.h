// The settings record the keying stages read: every value already in the
// unit the arithmetic wants. Colour triples are stored red, green, blue.
#pragma once
#include <cstdint>
#include "platform/object.h"

class CKeyerSettings : public CObject {
public:
    CKeyerSettings();
    CKeyerSettings(const CKeyerSettings&) = default;
    CKeyerSettings& operator=(const CKeyerSettings&) = default;

    double bgCcColor[3];        // 0 … 255
    double bgCcStrength;        // fraction
    double bgCcBrightness;      // fraction
    int32_t bgCcMode;           // 0 none, 1 brightness, 2 desaturate, 3 saturate, 4 hue, 5 blend
    double sepChroma[3];        // 0 … 255
    double sepLevel;            // −50 … 50
    double sepDeviation;        // fraction
    double transpChroma[3];     // 0 … 1
    double transpStrength;      // fraction, up to 1.5
    double transpThreshold;     // fraction
    double fgShadowColor[3];    // 0 … 255
    double shadowChroma;
    double shadowBrightness;
    double fgLightColor[3];     // 0 … 255
    double lightChroma;
    double lightBrightness;
    double reflSuppress[3];     // 0 … 255
    double reflChroma;
    double reflBrightness;
    double reflStrength;
    double chromaRatio[3];      // 0 … 1, component / sum of the base chroma colour
    double fgCcColor[3];        // 0 … 255
    double fgCcStrength;
    double fgCcBrightness;
    int32_t fgCcMode;
    double transpEdge;          // pixels
};

// Indices into the stored red, green, blue triples.
enum { kRed = 0, kGreen = 1, kBlue = 2 };
