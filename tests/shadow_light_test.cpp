// The shadow and light measures: per-frame levels, the per-pixel ratio and
// the colour clamp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include "render/keyer.h"
#include "imaging/simd.h"
#include "stages/shadow_light.h"

namespace {

// A keyer whose base colour is (86, 112, 200) red, green, blue, ranked as
// the chroma set-up ranks it.
void UseBacking(CKeyer& k) { ASSERT_EQ(k.SetChromaColour(200, 112, 86, 0), 1); }

TEST(StageLevels, FromTheBaseColourAndTheSettings) {
    CKeyer k;
    UseBacking(k);   // default fractions: shadow 0.8 / 0.8, light 1 / 1, reflection 0.35
    k.settings.fgShadowColor[kRed] = 82;
    k.settings.fgShadowColor[kGreen] = 82;
    k.settings.fgShadowColor[kBlue] = 93;
    k.settings.fgLightColor[kRed] = 5;
    k.settings.fgLightColor[kGreen] = 5;
    k.settings.fgLightColor[kBlue] = 11;
    StageLevels lv;
    ASSERT_TRUE(k.ComputeStageLevels(&lv));
    EXPECT_DOUBLE_EQ(lv.reflectionSum, 267.75);
    EXPECT_EQ(lv.shadowLevel, 160);         // ⌊200 × 0.8 + 0.5⌋
    EXPECT_EQ(lv.lightLevel, 255);          // ⌊86 + 169 + 0.5⌋
    EXPECT_DOUBLE_EQ(lv.shadowSum, 318.4);  // 398 × 0.8
    EXPECT_DOUBLE_EQ(lv.lightSum, 765);
    // Tints by channel index: 0 blue, 1 green, 2 red, over the mean 398 / 3.
    EXPECT_DOUBLE_EQ(lv.shadowTint[0], 93 * 3 / 398.0);
    EXPECT_DOUBLE_EQ(lv.shadowTint[1], 82 * 3 / 398.0);
    EXPECT_DOUBLE_EQ(lv.shadowTint[2], 82 * 3 / 398.0);
    EXPECT_DOUBLE_EQ(lv.lightTint[0], 11 * 3 / 398.0);
    EXPECT_DOUBLE_EQ(lv.lightTint[2], 5 * 3 / 398.0);

    k.settings.shadowChroma = 0.5;
    k.settings.lightChroma = 0.5;
    k.settings.shadowBrightness = 0.25;
    k.settings.lightBrightness = 0.5;
    ASSERT_TRUE(k.ComputeStageLevels(&lv));
    EXPECT_EQ(lv.shadowLevel, 100);         // ⌊100.5⌋
    EXPECT_EQ(lv.lightLevel, 171);          // ⌊86 + 84.5 + 0.5⌋
    EXPECT_DOUBLE_EQ(lv.shadowSum, 99.5);
    EXPECT_DOUBLE_EQ(lv.lightSum, 581.5);   // 398 + 367 × 0.5
}

TEST(StageLevels, BlackBaseColourFailsAfterTheLevels) {
    CKeyer k;   // the defaults: a black base colour
    StageLevels lv;
    const double sentinel = -7;
    lv.shadowSum = lv.lightSum = sentinel;
    lv.shadowTint[0] = lv.lightTint[2] = sentinel;
    EXPECT_FALSE(k.ComputeStageLevels(&lv));
    EXPECT_DOUBLE_EQ(lv.reflectionSum, 267.75);
    EXPECT_EQ(lv.shadowLevel, 0);
    EXPECT_EQ(lv.lightLevel, 255);
    EXPECT_EQ(lv.shadowSum, sentinel);
    EXPECT_EQ(lv.lightSum, sentinel);
    EXPECT_EQ(lv.shadowTint[0], sentinel);
    EXPECT_EQ(lv.lightTint[2], sentinel);
}

TEST(ShadowLight, RatioCases) {
    // Levels: shadow 160 on blue (dominant), sum 320; light 200 on red
    // (weakest), sum 600.
    const struct {
        const char* what;
        double blue, green, red;
        double expected;
    } cases[] = {
        {"as bright as the backing", 180, 100, 100, 1.0},
        {"on every limit", 160, 60, 100, 1.0},
        {"black", 0, 0, 0, 0.0},
        {"dark dominant channel", 80, 100, 100, 0.5},
        {"dark sum", 170, 50, 50, 0.84375},
        {"bright weakest channel", 200, 150, 250, 1.2},
        {"bright sum", 255, 255, 150, 2 - 600.0 / 660},
        {"shadow and light at once", 80, 0, 250, 0.7},
        {"sum at the light limit", 200, 200, 200, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const double v[3] = {c.blue, c.green, c.red};
        const double sum = c.blue + c.green + c.red;
        EXPECT_NEAR(ShadowLightRatio(v, sum, 160, 320, 200, 600, 0, 1, 2), c.expected, 1e-12);
    }
    // Zero levels never divide: a black pixel against them is as bright.
    const double black[3] = {0, 0, 0};
    EXPECT_EQ(ShadowLightRatio(black, 0, 0, 0, 0, 0, 0, 1, 2), 1.0);
}

TEST(ShadowLight, TestsThatCannotFire) {
    CKeyer k;
    UseBacking(k);
    k.settings.shadowChroma = 0;   // shadow level 0: only the sum can darken
    k.settings.lightChroma = 1;    // light level 255: only the sum can brighten
    StageLevels lv;
    ASSERT_TRUE(k.ComputeStageLevels(&lv));
    EXPECT_EQ(lv.shadowLevel, 0);
    EXPECT_EQ(lv.lightLevel, 255);
    // A dark blue with a bright red, sum between the limits.
    const double v[3] = {10, 200, 255};
    EXPECT_EQ(ShadowLightRatio(v, 465, lv.shadowLevel, lv.shadowSum, lv.lightLevel, lv.lightSum,
                               k.dominantChannel, k.middleChannel, k.weakestChannel),
              1.0);
    // The sum test still darkens: 300 / 318.4.
    const double dim[3] = {10, 145, 145};
    EXPECT_DOUBLE_EQ(ShadowLightRatio(dim, 300, lv.shadowLevel, lv.shadowSum, lv.lightLevel,
                                      lv.lightSum, k.dominantChannel, k.middleChannel,
                                      k.weakestChannel),
                     300 / 318.4);
}

TEST(ShadowLight, ClampColourToBytes) {
    double x[3] = {-3.5, 300, 12.25};
    ClampColour(x);
    EXPECT_EQ(x[0], 0);
    EXPECT_EQ(x[1], 255);
    EXPECT_EQ(x[2], 12.25);
    double edges[3] = {0, 255, std::numeric_limits<double>::quiet_NaN()};
    ClampColour(edges);
    EXPECT_EQ(edges[0], 0);
    EXPECT_EQ(edges[1], 255);
    EXPECT_TRUE(std::isnan(edges[2]));
}

TEST(ShadowLight, ChromaBytesAreTruncated) {
    CKeyer k;
    k.baseSettings.sepChroma[kRed] = 86.9;
    k.baseSettings.sepChroma[kGreen] = 112.2;
    k.baseSettings.sepChroma[kBlue] = 200.99;
    uint8_t red, green, blue;
    k.GetChromaBytes(&red, &green, &blue);
    EXPECT_EQ(red, 86);
    EXPECT_EQ(green, 112);
    EXPECT_EQ(blue, 200);
}

// The lane forms against the scalar ones, bit for bit: ratios over pixels
// on both sides of every level (and equal to them), two different pixels
// per call; the clamp over values at, beyond and between its limits.
TEST(ShadowLightRatio, LanesMatchTheScalarFormBitForBit) {
    const double samples[] = {0, 1, 40, 59, 60, 61, 99.5, 100, 150, 199, 200, 201, 254, 255};
    struct Levels {
        double shadowLevel, shadowSum, lightLevel, lightSum;
    };
    const Levels levels[] = {{60, 150, 200, 600}, {200, 0, 255, 765}, {0, 765, 0, 0}, {100, 300, 100, 300}};
    const int ranks[][3] = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}};
    const size_t n = sizeof samples / sizeof samples[0];
    for (const Levels& lv : levels)
        for (const auto& rank : ranks)
            for (size_t i = 0; i < n * n * n; ++i) {
                const double a[3] = {samples[i % n], samples[i / n % n], samples[i / n / n]};
                const double b[3] = {samples[(i + 5) % n], samples[i % n], samples[i / n % n]};
                const double sa = a[0] + a[1] + a[2], sb = b[0] + b[1] + b[2];
                const double wa = ShadowLightRatio(a, sa, lv.shadowLevel, lv.shadowSum,
                                                   lv.lightLevel, lv.lightSum, rank[0], rank[1], rank[2]);
                const double wb = ShadowLightRatio(b, sb, lv.shadowLevel, lv.shadowSum,
                                                   lv.lightLevel, lv.lightSum, rank[0], rank[1], rank[2]);
                const F64x2 v[3] = {F64x2::Set(a[0], b[0]), F64x2::Set(a[1], b[1]),
                                    F64x2::Set(a[2], b[2])};
                const F64x2 w = ShadowLightRatioLanes(v, F64x2::Set(sa, sb), lv.shadowLevel,
                                                      lv.shadowSum, lv.lightLevel, lv.lightSum,
                                                      rank[0], rank[2]);
                const double got[2] = {w.Lane0(), w.Lane1()}, want[2] = {wa, wb};
                ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << "pixel " << i;
            }

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double values[] = {-1e300, -1.0, -0.0, 0.0, 0.5, 254.99, 255.0, 255.01, 1e300, nan};
    for (double first : values)
        for (double second : values) {
            double x[3] = {first, second, first};
            F64x2 lanes[3] = {F64x2::Set(first, second), F64x2::Set(second, first),
                              F64x2::Set(first, first)};
            double y[3] = {second, first, first};
            ClampColour(x);
            ClampColour(y);
            ClampColourLanes(lanes);
            const double got[6] = {lanes[0].Lane0(), lanes[1].Lane0(), lanes[2].Lane0(),
                                   lanes[0].Lane1(), lanes[1].Lane1(), lanes[2].Lane1()};
            const double want[6] = {x[0], x[1], x[2], y[0], y[1], y[2]};
            // NaN stays NaN: compare bits, which a NaN keeps.
            EXPECT_EQ(std::memcmp(got, want, sizeof got), 0) << first << ", " << second;
        }
}

}  // namespace
