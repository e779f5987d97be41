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
