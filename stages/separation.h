// The separation of one pixel, shared by the separation stage and by the
// pass that runs the first stages of the composite together.
#pragma once
#include <cmath>
#include <cstdint>
#include "imaging/bgr.h"

class CKeyer;
class CKeyerSettings;

// What one job of the separation reads from the settings and the engine.
struct SeparationParams {
    Bgr c;              // separation chroma
    double cLength;
    double level;       // L; the dominance test runs only while L < 50
    double threshold;   // T, cosine of the deviation cone
    int dom, mid, weak;
};

// The parameters from a job's copy of the settings and the engine's channel
// ranks. False when the separation chroma is black (length below 1e-8):
// nothing can be keyed against it, and no pixel may be written.
bool SeparationParamsOf(const CKeyerSettings& settings, const CKeyer& keyer,
                        SeparationParams* params);

// 0 (backing) or 1 (foreground) for the pixel v (blue, green, red): backing
// when the dominant channel survives the removal of the chroma colour, when
// the pixel lies inside the deviation cone, or when it is black. The
// dominance test is fixed per job (L < 50) and chosen by the template
// argument rather than per pixel.
template <bool kDominanceTest>
inline uint8_t SeparatePixel(const Bgr& v, const SeparationParams& k) {
    const Bgr& c = k.c;
    if (kDominanceTest) {
        // E weighs the chroma colour by how far the pixel is from black and
        // from white: 0 at both ends, 0.75 half way.
        const double sum = v[0] + v[1] + v[2];
        const double e = sum * (765.0 - sum) * 5.126233499935922e-6;
        const double d[3] = {v[0] - c[0] * e, v[1] - c[1] * e, v[2] - c[2] * e};
        if (d[k.dom] >= k.level && d[k.dom] > d[k.mid] && d[k.dom] > d[k.weak]) return 0;
    }
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (n < 1e-8) return 0;   // a black pixel stays backing
    const double cosine = (v[0] * c[0] + v[1] * c[1] + v[2] * c[2]) / (n * k.cLength);
    return cosine < k.threshold ? 1 : 0;
}
