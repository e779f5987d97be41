/*
 * Pins down the colour correction of a single pixel and its two-pixel vector form. A table of
 * hand-worked results fixes the scalar arithmetic, and the vector form is then held to the scalar
 * one bit for bit, so the comparison proves agreement while the table proves the values. The step
 * between bytes and vector lanes is tested on its own at the end. The tests share constants and
 * helpers but no mutable state, so their order is free.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>
#include "stages/colour_correction.h"

namespace {

// Passed to CorrectColour as plain ints. The black-out test loops from kNone to kBlend, so the
// values must stay contiguous with these two at the ends.
enum { kNone = 0, kBrightness = 1, kDesaturate = 2, kSaturate = 3, kHue = 4, kBlend = 5 };

// One row of the mode table; the channel order matches the argument order of CorrectColour.
struct CorrectionCase {
    const char* what;
    int mode;
    double strength;
    double brightness;
    double colour[3];     // blue, green, red
    double target[3];     // blue, green, red
    // Unrounded results after the clamp to 0 … 255. Brightness scales what the mode produced:
    // blending 100, 100, 100 half way to 0, 100, 200 gives 50, 100, 150, and brightness 1 doubles
    // that to 100, 200, 300, clamped to 255.
    double expected[3];
};

// Luma of (100, 150, 200) as blue, green, red: 0.114 × 100 + 0.587 × 150
// + 0.299 × 200 = 159.25.
const CorrectionCase kCases[] = {
    {"brightness 0.2 with clamp", kBrightness, 0.0, 0.2, {100, 50, 250}, {0, 0, 0}, {120, 60, 255}},
    {"brightness mode ignores the strength", kBrightness, 0.7, 0.0, {100, 50, 250}, {0, 0, 0}, {100, 50, 250}},
    {"desaturate fully to luma", kDesaturate, 1.0, 0.0, {100, 150, 200}, {0, 0, 0}, {159.25, 159.25, 159.25}},
    {"desaturate half way", kDesaturate, 0.5, 0.0, {100, 150, 200}, {0, 0, 0}, {129.625, 154.625, 179.625}},
    {"desaturate strength 0", kDesaturate, 0.0, 0.0, {100, 150, 200}, {0, 0, 0}, {100, 150, 200}},
    {"negative zero strength counts as zero", kBlend, -0.0, 0.0, {100, 150, 200}, {0, 0, 0}, {100, 150, 200}},
    {"saturate doubles the distance from the mean", kSaturate, 1.0, 0.0, {100, 150, 200}, {0, 0, 0}, {50, 150, 250}},
    {"saturate clamps at both ends", kSaturate, 1.0, 0.0, {0, 100, 200}, {0, 0, 0}, {0, 100, 255}},
    {"hue towards black gives black", kHue, 1.0, 0.0, {10, 120, 240}, {0, 0, 0}, {0, 0, 0}},
    {"hue keeps the mean", kHue, 1.0, 0.0, {60, 60, 60}, {0, 0, 255}, {0, 0, 180}},
    {"hue of black stays black", kHue, 0.5, 0.0, {0, 0, 0}, {0, 0, 255}, {0, 0, 0}},
    {"blend half way", kBlend, 0.5, 0.0, {100, 100, 100}, {0, 100, 200}, {50, 100, 150}},
    {"blend fully", kBlend, 1.0, 0.0, {100, 100, 100}, {30, 60, 90}, {30, 60, 90}},
    {"none with a strength", kNone, 1.0, 0.0, {100, 150, 200}, {0, 0, 0}, {100, 150, 200}},
    {"brightness 1 doubles before the clamp", kBlend, 0.5, 1.0, {100, 100, 100}, {0, 100, 200}, {100, 200, 255}},
    {"over-range input is clamped", kNone, 0.0, 0.0, {300, -5, 128}, {0, 0, 0}, {255, 0, 128}},
};

TEST(ColourCorrection, ModeTable) {
    for (const CorrectionCase& c : kCases) {
        SCOPED_TRACE(c.what);
        // Working copies, because CorrectColour overwrites its first three arguments and the table
        // is const.
        double b = c.colour[0], g = c.colour[1], r = c.colour[2];
        CorrectColour(b, g, r, c.target[0], c.target[1], c.target[2], c.mode, c.strength,
                      c.brightness);
        // A tolerance is needed because weights such as 0.114 have no exact binary form.
        EXPECT_NEAR(b, c.expected[0], 1e-9);
        EXPECT_NEAR(g, c.expected[1], 1e-9);
        EXPECT_NEAR(r, c.expected[2], 1e-9);
    }
}

// The slider at −100 blacks out every colour in every mode.
TEST(ColourCorrection, BrightnessMinusOneIsBlackInEveryMode) {
    for (int mode = kNone; mode <= kBlend; ++mode) {
        SCOPED_TRACE(mode);
        double b = 40, g = 200, r = 255;
        CorrectColour(b, g, r, 10, 20, 30, mode, 0.6, -1.0);
        // Exact comparison works here since the factor 1 + brightness is 0; a result of -0.0 would
        // also pass, as it equals 0.0.
        EXPECT_EQ(b, 0.0);
        EXPECT_EQ(g, 0.0);
        EXPECT_EQ(r, 0.0);
    }
}

// The same bits, or a NaN on both sides (whose bytes are the same 0).
bool SameResult(double a, double b) {
    // NaNs are handled first because their sign and payload bits may differ. For the rest, memcmp
    // is stricter than ==, which would take -0.0 and 0.0 as equal.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The two-lane form against the scalar form: every mode (and two popup
// values outside the modes), strengths and brightnesses that take each
// branch, targets that make the Hue mode divide by nearly zero, and colours
// at and beyond the byte range, paired so that the two lanes of one call
// take different branches.
TEST(ColourCorrection, TwoLanesMatchTheScalarFormBitForBit) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::vector<double>> colours = {
        {0, 0, 0},       {0, 0, 1e-9},   {1, 1, 1},        {255, 255, 255},  {254, 1, 128},
        {100, 150, 200}, {13, 77, 240},  {300, -5, 128},   {-0.0, 0, 0},     {255.5, 254.9, 0.4},
        {1e-6, 2e-6, 0}, {60, 60, 60},   {-40, 10, 20},    {nan, 10, 20},    {31.25, 0.1, 299.9},
    };
    const double targets[][3] = {{0, 0, 0}, {0, 0, 255}, {30, 60, 90}, {255, 255, 255}, {1e-9, 0, 0}};
    const int modes[] = {0, 1, 2, 3, 4, 5, 6, -1};
    const double strengths[] = {0.0, -0.0, 1e-9, 0.25, 0.6, 1.0};
    const double brightnesses[] = {0.0, -0.0, 0.2, -0.37, -1.0, 1.0};
    const size_t n = colours.size();
    int compared = 0;
    for (int mode : modes)
        for (const double* t : targets)
            for (double strength : strengths)
                for (double brightness : brightnesses)
                    for (size_t i = 0; i < n; ++i) {
                        const std::vector<double>& c0 = colours[i];
                        // 7 and 15 share no factor, so each colour also lands in the second lane
                        // exactly once: 0 pairs with 3, 1 with 10. Only 2, 7 and 12 pair with
                        // themselves. A list whose length is a multiple of 7 would lose this.
                        const std::vector<double>& c1 = colours[(i * 7 + 3) % n];
                        double s0[3] = {c0[0], c0[1], c0[2]}, s1[3] = {c1[0], c1[1], c1[2]};
                        CorrectColour(s0[0], s0[1], s0[2], t[0], t[1], t[2], mode, strength,
                                      brightness);
                        CorrectColour(s1[0], s1[1], s1[2], t[0], t[1], t[2], mode, strength,
                                      brightness);
                        // One vector per channel, with the first colour in lane 0 and the second
                        // in lane 1, loaded from the untouched originals rather than the corrected
                        // copies.
                        F64x2 b = F64x2::Set(c0[0], c1[0]), g = F64x2::Set(c0[1], c1[1]),
                              r = F64x2::Set(c0[2], c1[2]);
                        CorrectColour(b, g, r, t[0], t[1], t[2], mode, strength, brightness);
                        const double v0[3] = {b.Lane0(), g.Lane0(), r.Lane0()};
                        const double v1[3] = {b.Lane1(), g.Lane1(), r.Lane1()};
                        for (int k = 0; k < 3; ++k) {
                            if (!SameResult(v0[k], s0[k]) || !SameResult(v1[k], s1[k])) {
                                ADD_FAILURE() << "mode " << mode << " strength " << strength
                                              << " brightness " << brightness << " colour "
                                              << i << " channel " << k << ": " << v0[k] << "/"
                                              << s0[k] << ", " << v1[k] << "/" << s1[k];
                                // Stops at the first mismatch, so one fault doesn't print
                                // thousands of failures.
                                return;
                            }
                        }
                        ++compared;
                    }
    // 21600 combinations: modes, targets, strengths, brightnesses and colours. Change the product
    // along with the lists.
    EXPECT_EQ(compared, 8 * 5 * 6 * 6 * 15);
}

// Bytes in and out of the lanes: conversion is exact and truncation is the
// scalar uint8_t(x) over 0 … 255, a NaN giving 0.
TEST(ColourCorrection, LaneBytesRoundTrip) {
    for (int x = 0; x < 256; ++x) {
        // One lane counts up while the other counts down, so both see all 256 bytes, and swapped
        // lanes would show because x never equals 255 - x.
        const F64x2 v = FromBytes(uint8_t(x), uint8_t(255 - x));
        EXPECT_EQ(v.Lane0(), double(x));
        EXPECT_EQ(v.Lane1(), double(255 - x));
    }
    const double values[][2] = {{0.0, 255.0}, {0.999, 254.999}, {-0.0, 1.5}, {127.5, 128.0}};
    for (const auto& pair : values) {
        // 7 is none of the expected results, so an output left unwritten fails.
        uint8_t a = 7, b = 7;
        ToBytes(F64x2::Set(pair[0], pair[1]), &a, &b);
        EXPECT_EQ(a, uint8_t(pair[0]));
        EXPECT_EQ(b, uint8_t(pair[1]));
    }
    uint8_t a = 7, b = 7;
    // Kept out of the table above because converting a NaN to uint8_t is undefined in C++, so the
    // expected 0 must be written out. The 3 shows that the other lane is unaffected.
    ToBytes(F64x2::Set(std::numeric_limits<double>::quiet_NaN(), 3.0), &a, &b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 3);
}

}  // namespace
