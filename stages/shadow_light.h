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
// shadow, above 1 in a light.
double ShadowLightRatio(const double v[3], double sum, double shadowLevel, double shadowSum,
                        double lightLevel, double lightSum, int dominantChannel,
                        int middleChannel, int weakestChannel);

// Limits each component to 0 … 255; a NaN is left as it is.
void ClampColour(double x[3]);
