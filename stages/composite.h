// The per-pixel helpers of the high-quality composite. Colour triples are
// doubles indexed 0 blue, 1 green, 2 red.
#pragma once
#include <cstdint>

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

// The composite's walks: in the widest lanes the processor offers (AVX2
// where the build can check for it and the processor has it, else SSE2;
// the default), in SSE2 lanes, or pixel by pixel, the walk the lanes must
// match byte for byte. Tests choose one.
enum class CompositeWalk { kWidest, kSse2, kPixels };
void SetCompositeWalkForTests(CompositeWalk walk);
// Whether kWidest means AVX2 on this machine.
bool CompositeHasAvx2();
