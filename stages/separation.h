// The separation of one pixel, shared by the separation stage and by the
// pass that runs the first stages of the composite together.
#pragma once
#include <cmath>
#include <cstdint>
#include "imaging/bgr.h"
#include "imaging/simd.h"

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

// Two pixels at once, one in each lane (blue, green, red as lanes of pixel
// pairs): lane by lane the operations of SeparatePixel in its order, so the
// same decisions. The result is a mask, true where the pixel is foreground.
template <bool kDominanceTest>
QUOR_LANES F64x2 SeparatePixels(F64x2 blue, F64x2 green, F64x2 red, const SeparationParams& k) {
    const F64x2 v[3] = {blue, green, red};
    const F64x2 c0 = F64x2::Splat(k.c[0]), c1 = F64x2::Splat(k.c[1]), c2 = F64x2::Splat(k.c[2]);
    F64x2 backing = F64x2::Splat(0.0);
    if (kDominanceTest) {
        const F64x2 sum = v[0] + v[1] + v[2];
        const F64x2 e = sum * (F64x2::Splat(765.0) - sum) * F64x2::Splat(5.126233499935922e-6);
        const F64x2 d[3] = {v[0] - c0 * e, v[1] - c1 * e, v[2] - c2 * e};
        backing = (d[k.dom] >= F64x2::Splat(k.level)) & (d[k.dom] > d[k.mid]) &
                  (d[k.dom] > d[k.weak]);
        // Most of a frame is backing: a pair that is all backing needs no cone.
        if (All(backing)) return F64x2::Splat(0.0);
    }
    const F64x2 n = Sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A black pixel (n < 1e-8) divides 0 by 0 here; its lane is backing anyway.
    const F64x2 cosine = (v[0] * c0 + v[1] * c1 + v[2] * c2) / (n * F64x2::Splat(k.cLength));
    const F64x2 foreground = (n >= F64x2::Splat(1e-8)) & (cosine < F64x2::Splat(k.threshold));
    return AndNot(foreground, backing);
}

// `width` pixels of a row of the foreground (f, stepping by its pixelStep)
// into the matte (m, stepping by its own): 0 or 1 each, two pixels at a time
// and an odd last pixel alone.
template <bool kDominanceTest>
inline void SeparateRow(const uint8_t* f, int32_t fStep, uint8_t* m, int32_t mStep, int32_t width,
                        const SeparationParams& k) {
    int32_t x = 0;
    for (; x + 1 < width; x += 2, f += 2 * fStep, m += 2 * mStep) {
        const uint8_t* f1 = f + fStep;
        const F64x2 foreground = SeparatePixels<kDominanceTest>(
            FromBytes(f[2], f1[2]), FromBytes(f[1], f1[1]), FromBytes(f[0], f1[0]), k);
        ToBytes(Select(foreground, F64x2::Splat(1.0), F64x2::Splat(0.0)), &m[0], &m[mStep]);
    }
    if (x < width) *m = SeparatePixel<kDominanceTest>(Bgr::FromPixel(f), k);
}
