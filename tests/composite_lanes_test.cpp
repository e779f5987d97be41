// The composite's vector lanes against its pixel-by-pixel walk: the same
// output bytes over frames of tricky pixels (matte 0, 1, 254, 255 side by
// side, components at 0 and 255, Key In pixels among covered ones, edge bytes
// beyond the ramp), under settings that take every branch of the pixel
// arithmetic, on widths and crops that leave odd pixels at a row's end.
#include <gtest/gtest.h>
#include <cstdint>
#include <vector>
#include "render/keyer.h"
#include "stages/composite.h"
#include "tests/stage_fixture.h"

namespace {

// Linear congruential generator: the 32-bit state wraps by unsigned arithmetic, so a seed gives
// the same sequence on every run. The low 8 bits are dropped because with a power-of-two modulus
// they repeat after short cycles, which a small modulo such as % 6 would expose.
uint32_t Next(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// A value listed several times in the array is drawn that much more often; repeating an entry is
// how the tables below set their weights.
template <size_t N>
uint8_t Pick(uint32_t& state, const uint8_t (&choices)[N]) {
    return choices[Next(state) % N];
}

// reflStrength stays last with a default so that a table row may leave it out; only the row that
// needs weights of 0 gives its own.
struct Variant {
    const char* what;
    int fgMode;
    bool smooth, keyIn, crop, zeroChromaShare;
    double reflBrightness;
    double reflStrength = 0.7;
};

// Inputs are drawn once in the constructor, and Render can then run over them with one walk after
// another. The images are declared before the keyer attached to them, so they are destroyed after
// it.
struct LanesRig {
    StageImages images;
    CKeyer keyer;

    LanesRig(int32_t w, int32_t h, uint32_t seed) : images(w, h) {
        EXPECT_TRUE(images.AttachTo(keyer));
        const uint8_t components[] = {0, 1, 2, 30, 90, 127, 128, 180, 200, 230, 254, 255};
        const uint8_t mattes[] = {0, 0, 0, 1, 2, 127, 200, 254, 255, 255, 255};
        const uint8_t edges[] = {0, 0, 0, 1, 2, 3, 9, 10, 11, 255};
        const uint8_t keys[] = {0, 0, 0, 0, 1, 254, 255};
        uint32_t state = seed;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                        // Most foreground pixels near the backing blue, some of exactly
                // the chroma's shares, some anywhere.
                const uint32_t kind = Next(state) % 6;
                // Kinds 0 and 1 have equal shares at different brightness: 40/300 = 20/150. Kinds
                // 2 and 3 are bluish, with blue from 150 to 255, so the cast never wraps. Braces
                // evaluate left to right, which fixes the order of the draws.
                const Rgb fg = kind == 0   ? Rgb{40, 60, 200}
                               : kind == 1 ? Rgb{20, 30, 100}
                               : kind < 4  ? Rgb{uint8_t(Next(state) % 40), uint8_t(Next(state) % 60),
                                                uint8_t(150 + Next(state) % 106)}
                                           : Rgb{Pick(state, components), Pick(state, components),
                                                Pick(state, components)};
                StageImages::Put(images.fg, x, y, fg);
                StageImages::Put(images.bg, x, y,
                                 Rgb{Pick(state, components), uint8_t(Next(state)),
                                     Pick(state, components)});
                StageImages::Put(*keyer.backingPlate, x, y,
                                 Rgb{uint8_t(Next(state)), Pick(state, components),
                                     uint8_t(Next(state))});
                StageImages::At(images.matte, x, y) = Pick(state, mattes);
                StageImages::At(*keyer.edgeMap, x, y) = Pick(state, edges);
                StageImages::At(images.keyIn, x, y) = Pick(state, keys);
            }
        SetChroma(keyer, 40, 60, 200);
        keyer.BuildEdgeRamp(3);
        CKeyerSettings& s = keyer.settings;
        s.shadowChroma = 0.8;
        s.shadowBrightness = 0.7;
        s.lightChroma = 0.4;
        s.lightBrightness = 0.3;
        s.reflChroma = 0.6;
        // Only a starting value: Render replaces it with the variant's own strength.
        s.reflStrength = 0.7;
        // The chroma's shares, as the chroma set-up computes them.
        const double ratio[3] = {40 / 300.0, 60 / 300.0, 200 / 300.0};   // red, green, blue
        const double suppress[3] = {50, 70, 210};
        for (int i = 0; i < 3; ++i) {
            s.chromaRatio[i] = ratio[i];
            s.reflSuppress[i] = suppress[i];
        }
        s.fgCcColor[kRed] = 250;
        s.fgCcColor[kGreen] = 20;
        s.fgCcColor[kBlue] = 90;
        s.fgCcStrength = 0.45;
        s.fgCcBrightness = 0.15;
        s.fgShadowColor[kRed] = 10;
        s.fgShadowColor[kGreen] = 20;
        s.fgShadowColor[kBlue] = 60;
        s.fgLightColor[kRed] = 255;
        s.fgLightColor[kGreen] = 240;
        s.fgLightColor[kBlue] = 200;
    }

    // Use a rig for one variant only: a chroma share set to 0 here is not put back by a later
    // call.
    std::vector<uint8_t> Render(const Variant& v, CompositeWalk walk) {
        CKeyerSettings& s = keyer.settings;
        s.fgCcMode = v.fgMode;
        s.reflBrightness = v.reflBrightness;
        s.reflStrength = v.reflStrength;
        if (v.zeroChromaShare) s.chromaRatio[kRed] = 0.0;
        keyer.hasKeyIn = v.keyIn ? 1 : 0;
        keyer.cropActive = v.crop ? 1 : 0;
        // Right and bottom are exclusive: at 16 x 5 the crop covers columns 3 to 13, an odd count
        // from an odd column. At 1 x 7 and 6 x 1 the rectangle is inverted, and Composite must
        // still return 1.
        keyer.cropRect = RECT{3, 1, images.w - 2, images.h - 1};
        EXPECT_EQ(keyer.SetSmoothShadow(v.smooth ? 1 : 0), 1);
        // Refilling removes the previous walk's output, so a pixel that one walk skips, or writes
        // outside the crop, shows up as a difference.
        std::fill(images.outFrame.begin(), images.outFrame.end(), uint8_t(77));
        // The choice of walk is held outside the keyer and outlasts this call, so it is set back
        // to the widest below for whatever runs next.
        SetCompositeWalkForTests(walk);
        const int result = keyer.Composite();
        SetCompositeWalkForTests(CompositeWalk::kWidest);
        EXPECT_EQ(result, 1);
        return images.outFrame;
    }
};

TEST(CompositeLanes, SameBytesAsPixelByPixel) {
    // Together the rows take correction modes 0 to 5 and each flag both on and off. A
    // reflBrightness of 0.9 stands for a component sum of 0.9 x 765 = 688.5, above many of the
    // pixels.
    const Variant variants[] = {
        {"no correction", 0, false, false, false, false, 0.0},
        {"brightness", 1, false, false, false, false, 0.0},
        {"desaturate, Key In", 2, false, true, false, false, 0.4},
        {"saturate, smoothed ratios", 3, true, false, false, false, 0.2},
        {"hue, crop at an odd column", 4, false, false, true, false, 0.0},
        {"blend, reflection level above many sums", 5, false, true, false, false, 0.9},
        {"a chroma share of 0, smoothed, cropped", 3, true, true, true, true, 0.5},
        {"full reflection strength: weights of 0", 5, false, false, false, false, 0.3, 1.0},
    };
    // Widths with an odd pixel at the end of a row and a single-pixel row.
    const int32_t sizes[][2] = {{67, 29}, {16, 5}, {1, 7}, {6, 1}};
    uint32_t seed = 1;
    for (const auto& size : sizes) {
        for (const Variant& v : variants) {
            SCOPED_TRACE(testing::Message() << v.what << ", " << size[0] << " x " << size[1]);
            // A fresh rig and a new seed for each pair of size and variant; the seeds run from 2
            // to 33 in a fixed order, so a failure repeats with the same pixels.
            LanesRig rig(size[0], size[1], ++seed);
            const std::vector<uint8_t> pixels = rig.Render(v, CompositeWalk::kPixels);
            // The widest lanes are the SSE2 lanes again where AVX2 is missing.
            for (CompositeWalk walk : {CompositeWalk::kSse2, CompositeWalk::kWidest}) {
                const std::vector<uint8_t> lanes = rig.Render(v, walk);
                // Fatal on a mismatch, because the loop below indexes both buffers by the size of
                // one.
                ASSERT_EQ(lanes.size(), pixels.size());
                size_t differing = 0, first = 0;
                // The count goes up only on a mismatch, and its old value of 0 marks the first
                // one.
                for (size_t i = 0; i < lanes.size(); ++i)
                    if (lanes[i] != pixels[i] && differing++ == 0) first = i;
                // Positions count through the whole buffer at four bytes a pixel: offset 9 is
                // reported as pixel 2, byte 1.
                EXPECT_EQ(differing, 0u) << (walk == CompositeWalk::kSse2 ? "SSE2" : "widest")
                                         << ": first at pixel " << first / 4 << ", byte "
                                         << first % 4;
            }
        }
    }
}

}  // namespace
