// Shadow and light measures shared by the composite, the ratio map, the
// plate smoothing and the shadow and light views. Triples are indexed
// 0 blue, 1 green, 2 red.
#pragma once

struct StageLevels {
    double shadowLevel;
    double shadowSum;
    double lightLevel;
    double lightSum;
    double reflectionSum;
    double shadowTint[3];
    double lightTint[3];
};

// Brightness ratio of a pixel to the backing: 1 as bright, below 1 in a
// shadow, above 1 in a light. Called per pixel, hence inline. Comparisons are
// strict, so a divisor is always greater than a non-negative value.
inline double ShadowLightRatio(const double v[3], double sum, double shadowLevel,
                               double shadowSum, double lightLevel, double lightSum,
                               int dominantChannel, int middleChannel, int weakestChannel) {
    (void)middleChannel;
    double d = 1.0;   // darkness term: 1 − shadow strength
    if (shadowLevel > v[dominantChannel]) d = v[dominantChannel] / shadowLevel;
    if (shadowSum > sum) {
        const double q = sum / shadowSum;
        if (q < d) d = q;
    }
    double b = 1.0;   // brightness term: 1 − light strength
    if (v[weakestChannel] > lightLevel) b = lightLevel / v[weakestChannel];
    if (lightSum < sum) {
        const double q = lightSum / sum;
        if (q < b) b = q;
    }
    return d - b + 1.0;
}

// Limits each component to 0 … 255; a NaN is left as it is.
inline void ClampColour(double x[3]) {
    for (int k = 0; k < 3; ++k) {
        if (x[k] > 255.0)
            x[k] = 255.0;
        else if (x[k] < 0.0)
            x[k] = 0.0;
    }
}

// ShadowLightRatio for several pixels at once, one in each lane of a lane
// type of imaging/simd.h: the same operations in the same order, each branch
// taken as a lane selection (and skipped when no lane takes it).
template <class V>
[[gnu::always_inline]] inline V ShadowLightRatioLanes(const V v[3], V sum, double shadowLevel, double shadowSum,
                               double lightLevel, double lightSum, int dominantChannel,
                               int weakestChannel) {
    const V one = V::Splat(1.0);
    V d = one;
    const V shadowLevels = V::Splat(shadowLevel);
    const V darker = shadowLevels > v[dominantChannel];
    if (Any(darker)) d = Select(darker, v[dominantChannel] / shadowLevels, d);
    const V shadowSums = V::Splat(shadowSum);
    const V dimmer = shadowSums > sum;
    if (Any(dimmer)) {
        const V q = sum / shadowSums;
        d = Select(dimmer & (q < d), q, d);
    }
    V b = one;
    const V lightLevels = V::Splat(lightLevel);
    const V lighter = v[weakestChannel] > lightLevels;
    if (Any(lighter)) b = Select(lighter, lightLevels / v[weakestChannel], b);
    const V lightSums = V::Splat(lightSum);
    const V brighter = lightSums < sum;
    if (Any(brighter)) {
        const V q = lightSums / sum;
        b = Select(brighter & (q < b), q, b);
    }
    return d - b + one;
}

// ClampColour for lanes: above 255 → 255, else below 0 → 0, a NaN unchanged.
template <class V>
[[gnu::always_inline]] inline void ClampColourLanes(V x[3]) {
    const V top = V::Splat(255.0), zero = V::Splat(0.0);
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) x[k] = LimitBelow(LimitAbove(x[k], top), zero);
}
