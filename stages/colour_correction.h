// The colour operation of both colour corrections. The colour is
// (blue, green, red), 0 … 255, changed in place. Always inlined because the
// composite and the background correction call it once per pixel: inside
// the walkers' pixel functions the compiler would otherwise call it.
#pragma once
#include "imaging/simd.h"

// mode: 0 none, 1 brightness, 2 desaturate, 3 saturate, 4 hue, 5 blend.
// strength and brightness are fractions (slider value × 0.01).
[[gnu::always_inline]] inline void CorrectColour(double& blue, double& green, double& red, double targetBlue,
                          double targetGreen, double targetRed, int mode, double strength,
                          double brightness) {
    const auto blendTowardsTarget = [&]() {
        blue = blue + strength * (targetBlue - blue);
        green = green + strength * (targetGreen - green);
        red = red + strength * (targetRed - red);
    };
    // Either sign of zero counts as no strength.
    if (strength != 0.0) {
        switch (mode) {
        case 2: {   // Desaturate: towards the luma grey
            const double y = 0.114 * blue + 0.587 * green + 0.299 * red;
            blue = blue + strength * (y - blue);
            green = green + strength * (y - green);
            red = red + strength * (y - red);
            break;
        }
        case 3: {   // Saturate: away from the grey of the same mean
            const double mean = (blue + green + red) / 3.0;
            blue = blue - strength * (mean - blue);
            green = green - strength * (mean - green);
            red = red - strength * (mean - red);
            break;
        }
        case 4: {   // Hue: the target's tint at the pixel's former brightness
            const double before = (blue + green + red) / 3.0;
            blendTowardsTarget();
            const double after = (blue + green + red) / 3.0;
            const double f = after > 1e-8 ? before / after : 0.0;
            blue = f * blue;
            green = f * green;
            red = f * red;
            break;
        }
        case 5:     // Blend: towards the target colour
            blendTowardsTarget();
            break;
        default:    // None and Brightness change nothing here
            break;
        }
    }
    if (brightness != 0.0) {
        const double scale = 1.0 + brightness;
        blue = scale * blue;
        green = scale * green;
        red = scale * red;
    }
    // Each component by name: a loop over pointers to them would keep the
    // colour in memory.
    const auto clamp = [](double& x) {
        if (x > 255.0)
            x = 255.0;
        else if (x < 0.0)
            x = 0.0;
    };
    clamp(blue);
    clamp(green);
    clamp(red);
}

// Several colours at once, one in each lane: lane by lane the same operations in
// the same order as the scalar form above, hence the same bits.
// V is a lane type of imaging/simd.h.
template <class V>
[[gnu::always_inline]] inline void CorrectColourLanes(V& blue, V& green, V& red, double targetBlue,
                                                      double targetGreen, double targetRed,
                                                      int mode, double strength,
                                                      double brightness) {
    const V s = V::Splat(strength);
    const auto blendTowardsTarget = [&]() {
        blue = blue + s * (V::Splat(targetBlue) - blue);
        green = green + s * (V::Splat(targetGreen) - green);
        red = red + s * (V::Splat(targetRed) - red);
    };
    const V three = V::Splat(3.0);
    if (strength != 0.0) {
        switch (mode) {
        case 2: {
            const V y = V::Splat(0.114) * blue + V::Splat(0.587) * green +
                            V::Splat(0.299) * red;
            blue = blue + s * (y - blue);
            green = green + s * (y - green);
            red = red + s * (y - red);
            break;
        }
        case 3: {
            const V mean = (blue + green + red) / three;
            blue = blue - s * (mean - blue);
            green = green - s * (mean - green);
            red = red - s * (mean - red);
            break;
        }
        case 4: {
            const V before = (blue + green + red) / three;
            blendTowardsTarget();
            const V after = (blue + green + red) / three;
            // Both sides in both lanes; a lane at 0 divides by zero unseen.
            const V f = Select(after > V::Splat(1e-8), before / after, V::Splat(0.0));
            blue = f * blue;
            green = f * green;
            red = f * red;
            break;
        }
        case 5:
            blendTowardsTarget();
            break;
        default:
            break;
        }
    }
    if (brightness != 0.0) {
        const V scale = V::Splat(1.0 + brightness);
        blue = scale * blue;
        green = scale * green;
        red = scale * red;
    }
    // Above 255 → 255, else below 0 → 0, a NaN unchanged, as the scalar clamp.
    const V top = V::Splat(255.0), zero = V::Splat(0.0);
    blue = LimitBelow(LimitAbove(blue, top), zero);
    green = LimitBelow(LimitAbove(green, top), zero);
    red = LimitBelow(LimitAbove(red, top), zero);
}

// Two colours at once.
[[gnu::always_inline]] inline void CorrectColour(F64x2& blue, F64x2& green, F64x2& red,
                                                 double targetBlue, double targetGreen,
                                                 double targetRed, int mode, double strength,
                                                 double brightness) {
    CorrectColourLanes(blue, green, red, targetBlue, targetGreen, targetRed, mode, strength,
                       brightness);
}
