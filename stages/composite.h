// The per-pixel helpers of the high-quality composite. Colour triples are
// doubles indexed 0 blue, 1 green, 2 red.
#pragma once
#include <cstdint>
#include "stages/colour_correction.h"

struct ReflectionResult {
    double r;   // weight with which the pixel counts as foreground, not reflection
    double t;   // transparency: 1 − matte / 255
};

// How little a covered pixel of matte byte `a` resembles the chroma
// chromaticity V, limited near the border by the edge ramp weights (table of
// 11 entries, indexed by the edge map byte) and scaled by the opacity.
inline ReflectionResult ReflectionWeight(const double v[3], double sum, uint8_t a, uint8_t e,
                                         const double V[3], double strength, int dom, int mid,
                                         int weak, const double table[11]) {
    double r = 1.0;
    if (v[dom] > 1e-8 && sum > 1e-8 && V[0] > 1e-8 && V[1] > 1e-8 && V[2] > 1e-8) {
        // Similarity of a share q to the chroma's share: 1 when equal, below otherwise.
        auto similar = [](double q, double c) { return q < c ? q / c : c / q; };
        double q[3];
        q[dom] = similar(v[dom] / sum, V[dom]);
        q[mid] = similar(v[mid] / sum * q[dom], V[mid]);
        q[weak] = similar(v[weak] / sum * q[mid] * q[dom], V[weak]);
        r = 1.0 - (V[0] * q[0] + V[1] * q[1] + V[2] * q[2]) * strength;
        if (r < 0.0) r = 0.0;
    }
    if (e != 0) {
        // Distances stop at 10; a larger byte takes the last weight.
        const double limit = table[e > 10 ? 10 : e];
        if (limit < r) r = limit;
    }
    const double t = a == 0 ? 1.0 : a == 255 ? 0.0 : 1.0 - a / 255.0;
    return ReflectionResult{(1.0 - t) * r, t};
}

// `q < c ? q / c : c / q` for lanes, one division for both sides.
template <class V>
[[gnu::always_inline]] inline V SimilarLanes(V q, V c) {
    const V less = q < c;
    return Select(less, q, c) / Select(less, c, q);
}

// ReflectionWeight's r for several covered pixels at once, one in each lane
// of a lane type of imaging/simd.h, with what the scalar form looks up per
// pixel given per lane: `limit`, the ramp weight of the edge byte (+inf for
// 0), and `opacity`, 1 − t of the matte byte. `chromaShares`: every
// component of V above 1e-8. The same operations in the same order, each
// branch a lane selection that is skipped when no lane takes it.
template <class V>
[[gnu::always_inline]] inline V ReflectionWeightLanes(const V v[3], V sum, const double V_[3],
                                                      bool chromaShares, double strength, int dom,
                                                      int mid, int weak, V limit, V opacity) {
    const V one = V::Splat(1.0), zero = V::Splat(0.0);
    V r = one;
    if (chromaShares) {
        const V shares = (v[dom] > V::Splat(1e-8)) & (sum > V::Splat(1e-8));
        if (Any(shares)) {
            V q[3];
            q[dom] = SimilarLanes(v[dom] / sum, V::Splat(V_[dom]));
            q[mid] = SimilarLanes(v[mid] / sum * q[dom], V::Splat(V_[mid]));
            q[weak] = SimilarLanes(v[weak] / sum * q[mid] * q[dom], V::Splat(V_[weak]));
            const V weighed =
                one - (V::Splat(V_[0]) * q[0] + V::Splat(V_[1]) * q[1] + V::Splat(V_[2]) * q[2]) *
                          V::Splat(strength);
            r = Select(shares, LimitBelow(weighed, zero), r);
        }
    }
    r = Select(limit < r, limit, r);
    return opacity * r;
}

// The colour the new background is expected to show at a covered pixel:
// the plate pixel p, pulled towards the chroma colour C by the reflection
// weight, tinted by the pixel's shadow or light ratio w, and lifted by the
// foreground's dominant channel where the pixel is darker than the
// reflection level.
inline void ExpectedBacking(const double p[3], const double v[3], double sum, int dom,
                            const double shadowTint[3], const double lightTint[3],
                            const double C[3], double reflectionSum, double reflChroma, double r,
                            double w, double u[3]) {
    for (int k = 0; k < 3; ++k) u[k] = p[k];
    if (r > 0.0) {
        for (int k = 0; k < 3; ++k) u[k] = u[k] + r * reflChroma * (C[k] - u[k]);
    }
    if (w < 1.0) {
        for (int k = 0; k < 3; ++k) u[k] = (w + (1.0 - w) * shadowTint[k]) * u[k];
    } else if (w > 1.0) {
        for (int k = 0; k < 3; ++k) u[k] = u[k] + (w - 1.0) * 255.0 * lightTint[k];
    }
    if (reflectionSum > sum) {
        const double lift = (1.0 - sum / reflectionSum) * v[dom];
        for (int k = 0; k < 3; ++k) u[k] = u[k] + lift;
    }
}

// ExpectedBacking for several pixels at once, one in each lane of a lane type
// of imaging/simd.h: u holds the plate pixels and receives the expected
// backing; the same operations in the same order, each branch a lane
// selection that is skipped when no lane takes it.
template <class V>
[[gnu::always_inline]] inline void ExpectedBackingLanes(V u[3], const V v[3], V sum, int dom,
                                                        const double shadowTint[3],
                                                        const double lightTint[3],
                                                        const double C[3], double reflectionSum,
                                                        double reflChroma, V r, V w) {
    const V one = V::Splat(1.0), zero = V::Splat(0.0);
    const V pulled = r > zero;
    if (Any(pulled)) {
        const V pull = r * V::Splat(reflChroma);
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) u[k] = Select(pulled, u[k] + pull * (V::Splat(C[k]) - u[k]), u[k]);
    }
    const V shadow = w < one, light = w > one;
    if (Any(shadow)) {
        const V rest = one - w;
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k)
            u[k] = Select(shadow, (w + rest * V::Splat(shadowTint[k])) * u[k], u[k]);
    }
    if (Any(light)) {
        const V gain = (w - one) * V::Splat(255.0);
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) u[k] = Select(light, u[k] + gain * V::Splat(lightTint[k]), u[k]);
    }
    const V reflectionSums = V::Splat(reflectionSum);
    const V dark = reflectionSums > sum;
    if (Any(dark)) {
        const V lift = (one - sum / reflectionSums) * v[dom];
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) u[k] = Select(dark, u[k] + lift, u[k]);
    }
}

// Spill replacement, strongest at mid brightness: E is 1 at S = 382.5 and 0
// at black and white. The pixel v of sum S takes the expected backing u in
// place of the reflection suppression colour RS, as far as the dominant
// channel leaves room for the other two.
inline void ReplaceSpill(double v[3], double S, const double u[3], const double RS[3], int dom,
                         int mid, int weak) {
    const double E = S * (765.0 - S) * 6.834977999914563e-6;
    const double qMid = v[mid] - E * RS[mid];
    const double qWeak = v[weak] - E * RS[weak];
    const double qDom = 255.0 - (v[dom] - E * RS[dom]);
    if (qDom > 0.0) {
        const double room = 255.0 - qMid < 255.0 - qWeak ? 255.0 - qMid : 255.0 - qWeak;
        if (room >= 0.0) {
            const double share = E * room / qDom;
            for (int c = 0; c < 3; ++c) v[c] = v[c] + share * (u[c] - RS[c]);
        }
    }
}

// ReplaceSpill for several pixels at once, one in each lane; the same
// operations in the same order, the branch a lane selection that is skipped
// when no lane takes it.
template <class V>
[[gnu::always_inline]] inline void ReplaceSpillLanes(V v[3], V S, const V u[3], const double RS[3],
                                                     int dom, int mid, int weak) {
    const V full = V::Splat(255.0), zero = V::Splat(0.0);
    const V E = S * (V::Splat(765.0) - S) * V::Splat(6.834977999914563e-6);
    const V qMid = v[mid] - E * V::Splat(RS[mid]);
    const V qWeak = v[weak] - E * V::Splat(RS[weak]);
    const V qDom = full - (v[dom] - E * V::Splat(RS[dom]));
    const V roomMid = full - qMid, roomWeak = full - qWeak;
    const V room = Select(roomMid < roomWeak, roomMid, roomWeak);
    const V spill = (qDom > zero) & (room >= zero);
    if (Any(spill)) {
        const V share = E * room / qDom;
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c)
            v[c] = Select(spill, v[c] + share * (u[c] - V::Splat(RS[c])), v[c]);
    }
}

// The pixel v mixed with the background pixel back by its transparency t;
// shadows (ratio below 1) darken the background behind the pane, lights do
// not brighten it. back is changed too.
inline void MixTransparency(double v[3], double back[3], double t, double ratio) {
    if (ratio < 1.0) {
        for (int c = 0; c < 3; ++c) back[c] = ratio * back[c];
    }
    for (int c = 0; c < 3; ++c) v[c] = v[c] + t * (back[c] - v[c]);
}

// MixTransparency for several pixels at once, one in each lane, in the lanes
// of `partial` only; the same operations in the same order.
template <class V>
[[gnu::always_inline]] inline void MixTransparencyLanes(V v[3], V back[3], V t, V ratio,
                                                        V partial) {
    const V shadow = ratio < V::Splat(1.0);
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
        back[c] = Select(shadow, ratio * back[c], back[c]);
        v[c] = Select(partial, v[c] + t * (back[c] - v[c]), v[c]);
    }
}

// The foreground colour correction of v weighed by the reflection weight r:
// in full from r = 1 on, blended below, none up to r = 1e-8 or without a
// correction mode (where the blend would give v back unchanged).
inline void CorrectForeground(double v[3], double r, const double target[3], int mode,
                              double strength, double brightness) {
    if (mode != 0 && r > 1e-8) {
        const double before[3] = {v[0], v[1], v[2]};
        CorrectColour(v[0], v[1], v[2], target[0], target[1], target[2], mode, strength,
                      brightness);
        if (r < 1.0) {
            for (int c = 0; c < 3; ++c) v[c] = before[c] + r * (v[c] - before[c]);
        }
    }
}

// CorrectForeground for several pixels at once, one in each lane; the same
// operations in the same order, each branch a lane selection that is skipped
// when no lane takes it.
template <class V>
[[gnu::always_inline]] inline void CorrectForegroundLanes(V v[3], V r, const double target[3],
                                                          int mode, double strength,
                                                          double brightness) {
    if (mode == 0) return;
    const V weighted = r > V::Splat(1e-8);
    if (!Any(weighted)) return;
    V w[3] = {v[0], v[1], v[2]};
    CorrectColourLanes(w[0], w[1], w[2], target[0], target[1], target[2], mode, strength,
                       brightness);
    const V partly = r < V::Splat(1.0);
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
        const V blended = Select(partly, v[c] + r * (w[c] - v[c]), w[c]);
        v[c] = Select(weighted, blended, v[c]);
    }
}

// The composite's walks: in the widest lanes the processor offers (AVX2
// where the build can check for it and the processor has it, else SSE2;
// the default), in SSE2 lanes, or pixel by pixel, the walk the lanes must
// match byte for byte. Tests choose one.
enum class CompositeWalk { kWidest, kSse2, kPixels };
void SetCompositeWalkForTests(CompositeWalk walk);
// Whether kWidest means AVX2 on this machine.
bool CompositeHasAvx2();
