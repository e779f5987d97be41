// The high-quality composite: its two per-pixel helpers, and the kernel on
// small frames where each pixel shows one rule (shadows and lights on the
// backing, Key In, transparency, the reflection weight and its edge limit,
// the foreground correction) with expectations worked out by hand.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include "imaging/simd.h"
#include "render/keyer.h"
#include "stages/composite.h"
#include "tests/ratio_levels.h"
#include "tests/stage_fixture.h"

namespace {

const double kNoEdge[11] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

TEST(ReflectionWeight, FollowsTheChromaSimilarityTheEdgeAndTheOpacity) {
    const double V[3] = {0.5, 0.3, 0.2};   // blue, green, red
    const double pureBlue[3] = {1.0, 0.0, 0.0};
    double ramp[11] = {0, 0.33, 0.64, 1, 1, 1, 1, 1, 1, 1, 1};
    struct Case {
        const char* what;
        double v[3];
        uint8_t a, e;
        const double* chroma;
        double sigma;
        double r, t;
    };
    const Case cases[] = {
        // Same chromaticity as V: every similarity is 1 and r = 1 − σ.
        {"chroma-like, sigma 0.4", {100, 60, 40}, 255, 0, V, 0.4, 0.6, 0.0},
        {"chroma-like, sigma 1", {100, 60, 40}, 255, 0, V, 1.0, 0.0, 0.0},
        // Shares 0.75, 0.15, 0.1: similarities 2/3, 1/3, 1/9.
        {"unlike the chroma", {150, 30, 20}, 255, 0, V, 1.0, 1.0 - (1.0 / 3 + 0.1 + 0.2 / 9), 0.0},
        {"black pixel", {0, 0, 0}, 255, 0, V, 1.0, 1.0, 0.0},
        {"zero component in V", {100, 60, 40}, 255, 0, pureBlue, 1.0, 1.0, 0.0},
        {"edge distance 1", {150, 30, 20}, 255, 1, V, 0.0, 0.33, 0.0},
        {"edge distance 2", {150, 30, 20}, 255, 2, V, 0.0, 0.64, 0.0},
        {"edge limit above r", {100, 60, 40}, 255, 2, V, 0.4, 0.6, 0.0},
        {"half opaque", {0, 0, 0}, 51, 0, V, 1.0, 0.2, 0.8},
        {"half opaque at the edge", {0, 0, 0}, 51, 1, V, 1.0, 0.2 * 0.33, 0.8},
    };
    for (const Case& c : cases) {
        const ReflectionResult got =
            ReflectionWeight(c.v, c.v[0] + c.v[1] + c.v[2], c.a, c.e, c.chroma, c.sigma, 0, 1, 2, ramp);
        EXPECT_NEAR(got.r, c.r, 1e-12) << c.what;
        EXPECT_NEAR(got.t, c.t, 1e-12) << c.what;
    }
    // A foreground dominated by another channel: the ranks decide which
    // share is compared with which component of V.
    const double greenV[3] = {0.3, 0.5, 0.2};
    const double greenPixel[3] = {60, 100, 40};
    EXPECT_NEAR(ReflectionWeight(greenPixel, 200, 255, 0, greenV, 0.5, 1, 0, 2, kNoEdge).r, 0.5, 1e-12);
}

TEST(ExpectedBacking, PullsTintsAndLifts) {
    const double p[3] = {100, 50, 20};
    const double C[3] = {200, 100, 60};
    const double shadowTint[3] = {0.2, 0.4, 0.6};
    const double lightTint[3] = {0.1, 0.2, 0.3};
    const double v[3] = {80, 40, 30};   // S = 150
    struct Case {
        const char* what;
        double reflectionSum, rho, r, w;
        double u[3];
    };
    const Case cases[] = {
        {"plate as it is", 0, 0.5, 0, 1, {100, 50, 20}},
        {"pulled by r rho = 0.25", 0, 0.5, 0.5, 1, {125, 62.5, 30}},
        {"tinted shadow", 0, 0.5, 0, 0.5, {60, 35, 16}},
        {"tinted light", 0, 0.5, 0, 1.5, {112.75, 75.5, 58.25}},
        {"lifted by half the dominant", 300, 0.5, 0, 1, {140, 90, 60}},
        {"pull, shadow and lift", 300, 0.5, 0.5, 0.5, {115, 83.75, 64}},
    };
    for (const Case& c : cases) {
        double u[3];
        ExpectedBacking(p, v, 150, 0, shadowTint, lightTint, C, c.reflectionSum, c.rho, c.r, c.w, u);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(u[k], c.u[k], 1e-9) << c.what << " channel " << k;
    }
}

// The lane form against the scalar one, bit for bit, in each lane of pairs
// of covered pixels: black and bright pixels, ones like and unlike the
// chroma, every opacity class and edge bytes with and without a limit.
TEST(ReflectionWeight, LanesGiveTheScalarResultInEveryLane) {
    const double table[11] = {0, 0.33, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.95, 0.99, 1.0};
    struct Pixel {
        double v[3];
        uint8_t a, e;
    };
    const Pixel pixels[] = {
        {{200, 90, 60}, 255, 0}, {{200, 90, 60}, 128, 3}, {{0, 0, 0}, 255, 0},
        {{0, 10, 20}, 40, 1},    {{60, 90, 200}, 1, 10},  {{255, 255, 255}, 254, 12},
        {{120, 119, 118}, 200, 5}, {{1e-9, 5, 5}, 255, 2},
    };
    const double chromas[][3] = {{0.6, 0.25, 0.15}, {0.2, 0.3, 0.5}, {0.0, 0.5, 0.5}};
    for (const auto& chroma : chromas) {
        const bool shares = chroma[0] > 1e-8 && chroma[1] > 1e-8 && chroma[2] > 1e-8;
        const int rankSets[][3] = {{0, 1, 2}, {2, 0, 1}};
        for (const auto& ranks : rankSets) {
            const int dom = ranks[0], mid = ranks[1], weak = ranks[2];
            for (const Pixel& a : pixels)
                for (const Pixel& b : pixels) {
                    const double sa = a.v[0] + a.v[1] + a.v[2], sb = b.v[0] + b.v[1] + b.v[2];
                    const ReflectionResult ra =
                        ReflectionWeight(a.v, sa, a.a, a.e, chroma, 0.8, dom, mid, weak, table);
                    const ReflectionResult rb =
                        ReflectionWeight(b.v, sb, b.a, b.e, chroma, 0.8, dom, mid, weak, table);
                    // What the composite looks up per byte.
                    const auto limit = [&](uint8_t e) {
                        return e == 0 ? HUGE_VAL : table[e > 10 ? 10 : e];
                    };
                    F64x2 v[3];
                    for (int k = 0; k < 3; ++k) v[k] = F64x2::Set(a.v[k], b.v[k]);
                    const F64x2 r = ReflectionWeightLanes(
                        v, F64x2::Set(sa, sb), chroma, shares, 0.8, dom, mid, weak,
                        F64x2::Set(limit(a.e), limit(b.e)), F64x2::Set(1.0 - ra.t, 1.0 - rb.t));
                    const double got[2] = {r.Lane0(), r.Lane1()}, want[2] = {ra.r, rb.r};
                    ASSERT_EQ(std::memcmp(got, want, sizeof got), 0)
                        << "matte " << int(a.a) << "/" << int(b.a) << ", edge " << int(a.e) << "/"
                        << int(b.e) << ", dominant " << dom;
                }
        }
    }
}

// The lane form against the scalar one, bit for bit, in each lane of pairs
// of pixels that take different branches side by side.
TEST(ExpectedBacking, LanesGiveTheScalarResultInEveryLane) {
    const double C[3] = {200, 100, 60};
    const double shadowTint[3] = {0.2, 0.4, 0.6};
    const double lightTint[3] = {0.1, 0.2, 0.3};
    struct Pixel {
        double p[3], v[3], r, w;
    };
    const Pixel pixels[] = {
        {{100, 50, 20}, {80, 40, 30}, 0, 1},      {{100, 50, 20}, {80, 40, 30}, 0.5, 1},
        {{30, 60, 90}, {10, 20, 200}, 0, 0.5},    {{255, 0, 128}, {200, 190, 180}, 0, 1.5},
        {{1, 2, 3}, {0, 0, 0}, 0.25, 0.5},        {{90, 80, 70}, {250, 5, 5}, 0.9, 1.75},
        {{0, 0, 0}, {100, 100, 100}, 1e-9, 0.999}, {{12, 34, 56}, {60, 70, 80}, 0.33, 1.0001},
    };
    for (double reflectionSum : {0.0, 150.0, 300.0, 800.0})
        for (int dom = 0; dom < 3; ++dom)
            for (const Pixel& a : pixels)
                for (const Pixel& b : pixels) {
                    double ua[3], ub[3];
                    const double sa = a.v[0] + a.v[1] + a.v[2], sb = b.v[0] + b.v[1] + b.v[2];
                    ExpectedBacking(a.p, a.v, sa, dom, shadowTint, lightTint, C, reflectionSum, 0.7,
                                    a.r, a.w, ua);
                    ExpectedBacking(b.p, b.v, sb, dom, shadowTint, lightTint, C, reflectionSum, 0.7,
                                    b.r, b.w, ub);
                    F64x2 u[3], v[3];
                    for (int k = 0; k < 3; ++k) {
                        u[k] = F64x2::Set(a.p[k], b.p[k]);
                        v[k] = F64x2::Set(a.v[k], b.v[k]);
                    }
                    ExpectedBackingLanes(u, v, F64x2::Set(sa, sb), dom, shadowTint, lightTint, C,
                                         reflectionSum, 0.7, F64x2::Set(a.r, b.r),
                                         F64x2::Set(a.w, b.w));
                    for (int k = 0; k < 3; ++k) {
                        const double got[2] = {u[k].Lane0(), u[k].Lane1()}, want[2] = {ua[k], ub[k]};
                        ASSERT_EQ(std::memcmp(got, want, sizeof got), 0)
                            << "channel " << k << ", dominant " << dom << ", reflection sum "
                            << reflectionSum;
                    }
                }
}

// The lane form against the scalar one, bit for bit, in each lane of pairs
// of pixels: black and white (no spill), mid grey (the most), a dominant
// channel with no room left, and suppression colours that leave the other
// channels no room.
TEST(ReplaceSpill, LanesGiveTheScalarResultInEveryLane) {
    struct Pixel {
        double v[3], u[3];
    };
    const Pixel pixels[] = {
        {{0, 0, 0}, {10, 20, 30}},         {{255, 255, 255}, {0, 0, 0}},
        {{127.5, 127.5, 127.5}, {90, 80, 70}}, {{255, 10, 10}, {200, 100, 50}},
        {{60, 200, 90}, {255, 255, 255}},  {{1e-9, 254.999, 0}, {1, 2, 3}},
        {{250, 5, 130}, {30, 60, 90}},     {{0, 0, 255}, {128, 64, 32}},
    };
    const double suppressions[][3] = {{40, 200, 30}, {0, 0, 0}, {-300, 255, 10}, {255, -80, 400}};
    const int rankSets[][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
    for (const auto& RS : suppressions)
        for (const auto& ranks : rankSets) {
            const int dom = ranks[0], mid = ranks[1], weak = ranks[2];
            for (const Pixel& a : pixels)
                for (const Pixel& b : pixels) {
                    const double sa = a.v[0] + a.v[1] + a.v[2], sb = b.v[0] + b.v[1] + b.v[2];
                    double va[3] = {a.v[0], a.v[1], a.v[2]}, vb[3] = {b.v[0], b.v[1], b.v[2]};
                    ReplaceSpill(va, sa, a.u, RS, dom, mid, weak);
                    ReplaceSpill(vb, sb, b.u, RS, dom, mid, weak);
                    F64x2 v[3], u[3];
                    for (int k = 0; k < 3; ++k) {
                        v[k] = F64x2::Set(a.v[k], b.v[k]);
                        u[k] = F64x2::Set(a.u[k], b.u[k]);
                    }
                    ReplaceSpillLanes(v, F64x2::Set(sa, sb), u, RS, dom, mid, weak);
                    for (int k = 0; k < 3; ++k) {
                        const double got[2] = {v[k].Lane0(), v[k].Lane1()}, want[2] = {va[k], vb[k]};
                        ASSERT_EQ(std::memcmp(got, want, sizeof got), 0)
                            << "channel " << k << ", dominant " << dom << ", suppression "
                            << RS[0] << " " << RS[1] << " " << RS[2];
                    }
                }
        }
}

// The lane forms against the scalar ones, bit for bit, in each lane of
// pairs of pixels: transparencies from none to full, shadows, lights and no
// ratio; reflection weights at and around the blend's ends, in every
// correction mode.
TEST(MixTransparency, LanesGiveTheScalarResultInEveryLane) {
    struct Pixel {
        double v[3], back[3], t, ratio;
    };
    const Pixel pixels[] = {
        {{10, 20, 30}, {200, 100, 50}, 0, 0.5},          {{10, 20, 30}, {200, 100, 50}, 1, 1},
        {{255, 0, 128}, {0, 255, 7}, 1 - 1 / 255.0, 0},  {{-0.0, 5, 255}, {3, 2, 1}, 1 / 255.0, 1.5},
        {{127.25, 64.5, 3}, {255, 255, 255}, 0.5, 0.999}, {{300, -4, 90}, {9, 8, 7}, 0.25, 1.0001},
    };
    for (const Pixel& a : pixels)
        for (const Pixel& b : pixels) {
            double va[3] = {a.v[0], a.v[1], a.v[2]}, vb[3] = {b.v[0], b.v[1], b.v[2]};
            double ba[3] = {a.back[0], a.back[1], a.back[2]};
            double bb[3] = {b.back[0], b.back[1], b.back[2]};
            // As the composite: no mix where the pixel is opaque.
            if (a.t != 0) MixTransparency(va, ba, a.t, a.ratio);
            if (b.t != 0) MixTransparency(vb, bb, b.t, b.ratio);
            F64x2 v[3], back[3];
            for (int k = 0; k < 3; ++k) {
                v[k] = F64x2::Set(a.v[k], b.v[k]);
                back[k] = F64x2::Set(a.back[k], b.back[k]);
            }
            const F64x2 t = F64x2::Set(a.t, b.t);
            MixTransparencyLanes(v, back, t, F64x2::Set(a.ratio, b.ratio), t != F64x2::Splat(0.0));
            for (int k = 0; k < 3; ++k) {
                const double got[2] = {v[k].Lane0(), v[k].Lane1()}, want[2] = {va[k], vb[k]};
                ASSERT_EQ(std::memcmp(got, want, sizeof got), 0)
                    << "channel " << k << ", t " << a.t << "/" << b.t << ", ratio " << a.ratio
                    << "/" << b.ratio;
            }
        }
}

TEST(CorrectForeground, LanesGiveTheScalarResultInEveryLane) {
    const double target[3] = {30, 180, 90};
    struct Pixel {
        double v[3], r;
    };
    const Pixel pixels[] = {
        {{200, 90, 60}, 0},   {{200, 90, 60}, 1e-8},    {{0, 0, 0}, 2e-8},
        {{255, 255, 255}, 1}, {{12.5, 250, 99}, 0.375}, {{60, 90, 200}, 1.5},
        {{128, 128, 128}, 0.999999},
    };
    for (int mode = 0; mode <= 5; ++mode)
        for (double strength : {0.0, 0.6, 1.0})
            for (const Pixel& a : pixels)
                for (const Pixel& b : pixels) {
                    double va[3] = {a.v[0], a.v[1], a.v[2]}, vb[3] = {b.v[0], b.v[1], b.v[2]};
                    CorrectForeground(va, a.r, target, mode, strength, 0.2);
                    CorrectForeground(vb, b.r, target, mode, strength, 0.2);
                    F64x2 v[3];
                    for (int k = 0; k < 3; ++k) v[k] = F64x2::Set(a.v[k], b.v[k]);
                    CorrectForegroundLanes(v, F64x2::Set(a.r, b.r), target, mode, strength, 0.2);
                    for (int k = 0; k < 3; ++k) {
                        const double got[2] = {v[k].Lane0(), v[k].Lane1()}, want[2] = {va[k], vb[k]};
                        ASSERT_EQ(std::memcmp(got, want, sizeof got), 0)
                            << "channel " << k << ", mode " << mode << ", strength " << strength
                            << ", weight " << a.r << "/" << b.r;
                    }
                }
}

// An engine over a small frame whose foreground ratios are readable (see
// ratio_levels.h), with a zero edge map and an opaque nothing-else setup.
struct CompositeRig {
    StageImages images;
    CKeyer keyer;

    CompositeRig(int32_t w, int32_t h, int lightLevel = 255) : images(w, h) {
        EXPECT_TRUE(images.AttachTo(keyer));
        UseReadableRatios(keyer, lightLevel);
        StageImages::FillByte(*keyer.edgeMap, 0);
        StageImages::FillRgb(*keyer.backingPlate, Rgb{0, 0, 0});
        StageImages::FillRgb(images.out, Rgb{77, 77, 77});
        for (double& c : keyer.settings.reflSuppress) c = 0.0;
    }
    Rgb Out(int32_t x, int32_t y) { return StageImages::Get(images.out, x, y); }
    void Fg(int32_t x, int32_t y, Rgb c) { StageImages::Put(images.fg, x, y, c); }
    void Plate(int32_t x, int32_t y, Rgb c) { StageImages::Put(*keyer.backingPlate, x, y, c); }
    void Matte(int32_t x, int32_t y, uint8_t a) { StageImages::At(images.matte, x, y) = a; }
    void ChromaRatio(double red, double green, double blue) {
        keyer.settings.chromaRatio[kRed] = red;
        keyer.settings.chromaRatio[kGreen] = green;
        keyer.settings.chromaRatio[kBlue] = blue;
    }
    void FgCorrection(int mode, double strength, double brightness, Rgb target = Rgb{0, 0, 0}) {
        keyer.settings.fgCcMode = mode;
        keyer.settings.fgCcStrength = strength;
        keyer.settings.fgCcBrightness = brightness;
        keyer.settings.fgCcColor[kRed] = target.r;
        keyer.settings.fgCcColor[kGreen] = target.g;
        keyer.settings.fgCcColor[kBlue] = target.b;
    }
};

::testing::AssertionResult Same(Rgb got, Rgb want) {
    if (got == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << int(got.r) << ", " << int(got.g) << ", "
                                         << int(got.b) << "), want (" << int(want.r) << ", "
                                         << int(want.g) << ", " << int(want.b) << ")";
}

TEST(CompositeKernel, BackingShowsThePlateDarkenedOrBrightenedByTheRatio) {
    struct Case {
        const char* what;
        Rgb fg, plate, out;
    };
    // Light level 75: a red of 150 gives the ratio 1.5.
    const Case cases[] = {
        {"w = 1: plate unchanged", {0, 0, 200}, {40, 80, 120}, {40, 80, 120}},
        {"w = 0.5: half brightness", {0, 0, 100}, {40, 80, 120}, {20, 40, 60}},
        {"w = 1.5: half the dominant added", {150, 0, 200}, {40, 80, 120}, {100, 140, 180}},
        {"w = 1.5: clamped at 255", {150, 0, 200}, {10, 20, 240}, {130, 140, 255}},
        {"w = 0: black", {0, 0, 0}, {40, 80, 120}, {0, 0, 0}},
    };
    const int n = int(sizeof(cases) / sizeof(cases[0]));
    CompositeRig rig(n, 1, 75);
    for (int i = 0; i < n; ++i) {
        rig.Fg(i, 0, cases[i].fg);
        rig.Plate(i, 0, cases[i].plate);
    }
    ASSERT_EQ(rig.keyer.Composite(), 1);
    EXPECT_EQ(rig.keyer.compositeDirty, 0);
    for (int i = 0; i < n; ++i) EXPECT_TRUE(Same(rig.Out(i, 0), cases[i].out)) << cases[i].what;
}

TEST(CompositeKernel, OpaqueKeyInShowsThePlate) {
    CompositeRig rig(3, 1);
    rig.keyer.hasKeyIn = 1;
    for (int x = 0; x < 3; ++x) {
        rig.Fg(x, 0, Rgb{0, 0, 100});   // ratio 0.5
        rig.Plate(x, 0, Rgb{40, 80, 120});
    }
    rig.Matte(0, 0, 255);   // Key In wins over the matte too
    StageImages::At(rig.images.keyIn, 0, 0) = 255;
    StageImages::At(rig.images.keyIn, 1, 0) = 255;
    StageImages::At(rig.images.keyIn, 2, 0) = 254;
    ASSERT_EQ(rig.keyer.Composite(), 1);
    EXPECT_TRUE(Same(rig.Out(0, 0), Rgb{40, 80, 120}));
    EXPECT_TRUE(Same(rig.Out(1, 0), Rgb{40, 80, 120}));
    EXPECT_TRUE(Same(rig.Out(2, 0), Rgb{20, 40, 60}));   // 254: computed as usual

    rig.keyer.hasKeyIn = 0;   // without a Key In layer its plane is not looked at
    ASSERT_EQ(rig.keyer.Composite(), 1);
    EXPECT_TRUE(Same(rig.Out(1, 0), Rgb{20, 40, 60}));
}

TEST(CompositeKernel, BlackBaseColourFailsAndWritesNothing) {
    CompositeRig rig(4, 3);
    SetChroma(rig.keyer, 0, 0, 0);
    rig.keyer.compositeDirty = 1;
    EXPECT_EQ(rig.keyer.Composite(), 0);
    EXPECT_EQ(rig.keyer.compositeDirty, 1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_TRUE(Same(rig.Out(x, y), Rgb{77, 77, 77}));
}

TEST(CompositeKernel, TransparentPixelsMixTheBackgroundDarkenedOnlyByShadows) {
    // A blue of 255 with no suppression colour leaves no room for spill
    // replacement, so only the transparency mix acts: t = 0.8 for matte 51.
    struct Case {
        const char* what;
        Rgb fg;
        double shadowBrightness;
        Rgb out;
    };
    const Case cases[] = {
        {"w = 1", {0, 0, 255}, 0.0, {80, 37, 61}},        // 0.8 × (101, 47, 13) + 0.2 × fg
        {"w = 1.5, no brightening", {150, 0, 255}, 0.0, {110, 37, 61}},
        {"w = 0.85, background darkened", {0, 0, 255}, 1.5, {68, 31, 59}},
    };
    for (const Case& c : cases) {
        CompositeRig rig(1, 1, 75);
        rig.keyer.settings.shadowBrightness = c.shadowBrightness;   // shadow sum 300
        rig.Fg(0, 0, c.fg);
        rig.Matte(0, 0, 51);
        StageImages::Put(rig.images.bg, 0, 0, Rgb{101, 47, 13});
        ASSERT_EQ(rig.keyer.Composite(), 1);
        EXPECT_TRUE(Same(rig.Out(0, 0), c.out)) << c.what;
    }
}

TEST(CompositeKernel, OpaquePixelsNeverReadTheBackground) {
    CompositeRig rig(2, 2);
    Rgb first[4];
    for (int pass = 0; pass < 2; ++pass) {
        StageImages::FillRgb(rig.images.bg, pass == 0 ? Rgb{0, 0, 0} : Rgb{255, 200, 9});
        for (int i = 0; i < 4; ++i) {
            rig.Fg(i % 2, i / 2, Rgb{uint8_t(30 + 50 * i), 90, uint8_t(60 + 40 * i)});
            rig.Matte(i % 2, i / 2, 255);
        }
        ASSERT_EQ(rig.keyer.Composite(), 1);
        for (int i = 0; i < 4; ++i) {
            if (pass == 0)
                first[i] = rig.Out(i % 2, i / 2);
            else
                EXPECT_TRUE(Same(rig.Out(i % 2, i / 2), first[i])) << "pixel " << i;
        }
    }
}

TEST(CompositeKernel, ForegroundCorrectionIsWeightedByTheReflectionWeight) {
    // Brightness −1 turns any corrected colour black, so the output is
    // (1 − r) × the pixel: it shows r. A blue of 255 leaves no spill room.
    struct Case {
        const char* what;
        Rgb fg;
        double sigma;
        uint8_t edge;
        int mode;
        bool pureBlueRatio;
        Rgb out;
    };
    const Case cases[] = {
        {"r = 1 - 0.3", {102, 153, 255}, 0.3, 0, 1, false, {30, 45, 76}},
        {"Refl. Strength 100 %: r = 0, no correction", {102, 153, 255}, 1.0, 0, 1, false, {102, 153, 255}},
        // Shares 1, 0, 0 against (0.5, 0.3, 0.2): r = 1 − 0.5 × 0.5.
        {"unlike the chroma: r = 0.75", {0, 0, 255}, 1.0, 0, 1, false, {0, 0, 63}},
        {"zero component in V: r = 1, black", {0, 0, 255}, 1.0, 0, 1, true, {0, 0, 0}},
        {"edge distance 1, width 3: r = 0.33", {0, 0, 255}, 1.0, 1, 1, false, {0, 0, 170}},
        {"edge distance 2, width 3: r = 0.64", {0, 0, 255}, 1.0, 2, 1, false, {0, 0, 91}},
        {"mode None: never corrected", {0, 0, 255}, 1.0, 0, 0, true, {0, 0, 255}},
    };
    for (const Case& c : cases) {
        CompositeRig rig(1, 1);
        rig.keyer.BuildEdgeRamp(3);
        ASSERT_DOUBLE_EQ(rig.keyer.edgeRampWeight[1], 0.33);
        if (c.pureBlueRatio)
            rig.ChromaRatio(0.0, 0.0, 1.0);
        else
            rig.ChromaRatio(0.2, 0.3, 0.5);
        rig.keyer.settings.reflStrength = c.sigma;
        rig.FgCorrection(c.mode, 0.0, -1.0);
        rig.Fg(0, 0, c.fg);
        rig.Matte(0, 0, 255);
        StageImages::At(*rig.keyer.edgeMap, 0, 0) = c.edge;
        ASSERT_EQ(rig.keyer.Composite(), 1);
        EXPECT_TRUE(Same(rig.Out(0, 0), c.out)) << c.what;
    }
}

TEST(CompositeKernel, BlackPixelIsCorrectedInFull) {
    // S = 0: no spill replacement (E = 0) and r = 1 even against a chroma
    // ratio without zeros, so a full blend lands exactly on the target.
    CompositeRig rig(1, 1);
    rig.ChromaRatio(0.2, 0.3, 0.5);
    rig.FgCorrection(5, 1.0, 0.0, Rgb{10, 20, 30});
    rig.Plate(0, 0, Rgb{200, 100, 50});
    rig.Matte(0, 0, 255);
    ASSERT_EQ(rig.keyer.Composite(), 1);
    EXPECT_TRUE(Same(rig.Out(0, 0), Rgb{10, 20, 30}));
}

TEST(CompositeKernel, SpillReplacedThenMixedThenCorrected) {
    // One semi-transparent pixel through every step of the covered path:
    // reflection weight, expected backing (pull towards the chroma colour
    // and the lift of a dark pixel), spill replacement against a suppression
    // colour, the background mix and a half-weighted brightness correction.
    // Expected bytes worked out step by step in double precision:
    // S = 360, r = 0.5020…, u = (117.97, 97.72, 127.68) as (blue, green, red),
    // E = 0.99654, k = E × 204.93 / 224.38; after the spill
    // v = (153.56, 142.52, 157.98); mixed with t = 0.2 and corrected.
    CompositeRig rig(1, 1);   // ratio 1: blue 210 is above the shadow level
    rig.ChromaRatio(0.2, 0.3, 0.5);
    rig.keyer.settings.reflStrength = 0.5;
    rig.keyer.settings.reflChroma = 0.5;
    rig.keyer.settings.reflBrightness = 0.6;   // reflection sum 459 > S
    rig.keyer.settings.reflSuppress[kRed] = 20;
    rig.keyer.settings.reflSuppress[kGreen] = 40;
    rig.keyer.settings.reflSuppress[kBlue] = 180;
    rig.FgCorrection(1, 0.0, -0.5);
    rig.Fg(0, 0, Rgb{60, 90, 210});
    rig.Matte(0, 0, 204);
    rig.Plate(0, 0, Rgb{110, 70, 30});
    StageImages::Put(rig.images.bg, 0, 0, Rgb{35, 25, 15});
    ASSERT_EQ(rig.keyer.Composite(), 1);
    EXPECT_TRUE(Same(rig.Out(0, 0), Rgb{99, 89, 94}));
}

TEST(CompositeKernel, SmoothShadowReadsTheRatioMap) {
    // A backing pixel of ratio 0.1 among ratios of 1 reads 0.9 from the map.
    for (int smooth = 0; smooth < 2; ++smooth) {
        CompositeRig rig(5, 5);
        ASSERT_EQ(rig.keyer.SetSmoothShadow(smooth), 1);
        StageImages::FillRgb(rig.images.fg, Rgb{0, 0, 200});
        StageImages::FillRgb(*rig.keyer.backingPlate, Rgb{55, 55, 55});
        rig.Fg(2, 2, Rgb{0, 0, 20});
        ASSERT_EQ(rig.keyer.Composite(), 1);
        EXPECT_TRUE(Same(rig.Out(2, 2), smooth ? Rgb{49, 49, 49} : Rgb{5, 5, 5}));
        EXPECT_TRUE(Same(rig.Out(0, 0), Rgb{55, 55, 55}));
    }
}

TEST(CompositeKernel, OnlyTheCropIsWritten) {
    CompositeRig rig(6, 5);
    StageImages::FillRgb(*rig.keyer.backingPlate, Rgb{1, 2, 3});
    StageImages::FillRgb(rig.images.fg, Rgb{0, 0, 200});
    rig.keyer.cropActive = 1;
    rig.keyer.cropRect = RECT{1, 2, 4, 4};   // columns 1 … 3, rows 2 … 3
    ASSERT_EQ(rig.keyer.Composite(), 1);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool inside = x >= 1 && x <= 3 && y >= 2 && y <= 3;
            EXPECT_TRUE(Same(rig.Out(x, y), inside ? Rgb{1, 2, 3} : Rgb{77, 77, 77}))
                << x << ", " << y;
        }
}

}  // namespace
