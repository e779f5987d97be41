// The opacity of one foreground pixel, shared by the transparency stage and
// by the pass that runs the first stages of the composite together.
#pragma once
#include <cmath>
#include <cstdint>
#include "imaging/bgr.h"
#include "imaging/simd.h"
#include "render/keyer_settings.h"

// What one job of the transparency reads from the settings.
struct TransparencyParams {
    Bgr t;          // transparency chroma
    double tSum;
    double theta;   // threshold θ
    double sigma;   // strength σ
    double k;       // 1 − θ
};

inline TransparencyParams TransparencyParamsOf(const CKeyerSettings& s) {
    TransparencyParams p;
    p.t = Bgr::FromRgb(s.transpChroma);
    p.tSum = p.t[0] + p.t[1] + p.t[2];
    p.theta = s.transpThreshold;
    p.sigma = s.transpStrength;
    p.k = 1.0 - p.theta;
    return p;
}

// The matte value of a foreground pixel v (blue, green, red): the closer its
// chromaticity to the transparency chroma, the more of the backing shows
// through it. 0 … 252 or 255, never 253 or 254.
inline uint8_t TransparentMatte(const Bgr& v, const TransparencyParams& p) {
    const Bgr& t = p.t;
    const double sum = v[0] + v[1] + v[2];
    double r[3];
    for (int c = 0; c < 3; ++c) {
        // The pixel's share of channel c against the chroma's share.
        const double den = t[c] * sum;
        if (den > 1e-8)
            r[c] = 1.0 - std::fabs(v[c] / den - 1.0);
        else
            r[c] = (t[c] == 0.0 && v[c] == 0.0) ? 1.0 : 0.0;
        if (r[c] < 0.0) r[c] = 0.0;
    }
    const double q = p.tSum > 1e-8 ? (t[0] * r[0] + t[1] * r[1] + t[2] * r[2]) / p.tSum
                                   : (r[0] + r[1] + r[2]) / 3.0;
    double a = 0.0;
    if (q > p.theta) {
        a = p.k > 1e-8 ? q * std::sqrt((q - p.theta) / p.k) : 0.0;
        a = a * p.sigma;
    }
    if (a >= 1.0) return 0;
    if (a <= 0.008) return 255;
    return uint8_t((1.0 - a) * 255.0);
}

// Two foreground pixels at once, one in each lane: lane by lane the
// operations of TransparentMatte in its order, both sides of each test
// computed and one selected, so the same matte values, as doubles 0 … 255
// to be truncated to bytes.
QUOR_LANES F64x2 TransparentMattes(F64x2 blue, F64x2 green, F64x2 red, const TransparencyParams& p) {
    const F64x2 v[3] = {blue, green, red};
    const F64x2 zero = F64x2::Splat(0.0), one = F64x2::Splat(1.0);
    const F64x2 sum = v[0] + v[1] + v[2];
    F64x2 r[3];
    for (int c = 0; c < 3; ++c) {
        const F64x2 t = F64x2::Splat(p.t[c]);
        const F64x2 den = t * sum;
        // A lane whose den is not above 1e-8 may divide by 0 here, unseen.
        const F64x2 share = one - Abs(v[c] / den - one);
        F64x2 degenerate = zero;
        if (p.t[c] == 0.0) degenerate = Select(v[c] == zero, one, zero);
        r[c] = LimitBelow(Select(den > F64x2::Splat(1e-8), share, degenerate), zero);
    }
    const F64x2 q =
        p.tSum > 1e-8 ? (F64x2::Splat(p.t[0]) * r[0] + F64x2::Splat(p.t[1]) * r[1] +
                         F64x2::Splat(p.t[2]) * r[2]) /
                            F64x2::Splat(p.tSum)
                      : (r[0] + r[1] + r[2]) / F64x2::Splat(3.0);
    const F64x2 theta = F64x2::Splat(p.theta);
    const F64x2 above = q > theta;
    // Most foreground pixels are not above the threshold: opaque.
    if (!Any(above)) return F64x2::Splat(255.0);
    // Where q is not above θ the square root may see a negative number,
    // unseen: a is 0 there.
    F64x2 a = zero;
    if (p.k > 1e-8) a = q * Sqrt((q - theta) / F64x2::Splat(p.k));
    a = Select(above, a * F64x2::Splat(p.sigma), zero);
    const F64x2 partial = (one - a) * F64x2::Splat(255.0);
    return Select(a >= one, zero, Select(a <= F64x2::Splat(0.008), F64x2::Splat(255.0), partial));
}

// `width` pixels of a row: every matte value that is not 0 becomes the
// opacity of its foreground pixel, two pixels at a time (a pair with no
// foreground pixel costs nothing) and an odd last pixel alone.
inline void TransparencyRow(const uint8_t* f, int32_t fStep, uint8_t* m, int32_t mStep,
                            int32_t width, const TransparencyParams& p) {
    int32_t x = 0;
    for (; x + 1 < width; x += 2, f += 2 * fStep, m += 2 * mStep) {
        if (m[0] == 0 && m[mStep] == 0) continue;
        const uint8_t* f1 = f + fStep;
        uint8_t value[2];
        ToBytes(TransparentMattes(FromBytes(f[2], f1[2]), FromBytes(f[1], f1[1]),
                                  FromBytes(f[0], f1[0]), p),
                &value[0], &value[1]);
        if (m[0] != 0) m[0] = value[0];
        if (m[mStep] != 0) m[mStep] = value[1];
    }
    if (x < width && *m != 0) *m = TransparentMatte(Bgr::FromPixel(f), p);
}
