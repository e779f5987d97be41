// The opacity of one foreground pixel, shared by the transparency stage and
// by the pass that runs the first stages of the composite together.
#pragma once
#include <cmath>
#include <cstdint>
#include "imaging/bgr.h"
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
