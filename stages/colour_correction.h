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
    double* const components[3] = {&blue, &green, &red};
    for (double* x : components) {
        if (*x > 255.0)
            *x = 255.0;
        else if (*x < 0.0)
            *x = 0.0;
    }
}

// Two colours at once, one in each lane: lane by lane the same operations in
// the same order as the scalar form above, hence the same bits.
[[gnu::always_inline]] inline void CorrectColour(F64x2& blue, F64x2& green, F64x2& red,
                                                 double targetBlue, double targetGreen,
                                                 double targetRed, int mode, double strength,
                                                 double brightness) {
    const F64x2 s = F64x2::Splat(strength);
    const auto blendTowardsTarget = [&]() {
        blue = blue + s * (F64x2::Splat(targetBlue) - blue);
        green = green + s * (F64x2::Splat(targetGreen) - green);
        red = red + s * (F64x2::Splat(targetRed) - red);
    };
    const F64x2 three = F64x2::Splat(3.0);
    if (strength != 0.0) {
        switch (mode) {
        case 2: {
            const F64x2 y = F64x2::Splat(0.114) * blue + F64x2::Splat(0.587) * green +
                            F64x2::Splat(0.299) * red;
            blue = blue + s * (y - blue);
            green = green + s * (y - green);
            red = red + s * (y - red);
            break;
        }
        case 3: {
            const F64x2 mean = (blue + green + red) / three;
            blue = blue - s * (mean - blue);
            green = green - s * (mean - green);
            red = red - s * (mean - red);
            break;
        }
        case 4: {
            const F64x2 before = (blue + green + red) / three;
            blendTowardsTarget();
            const F64x2 after = (blue + green + red) / three;
            // Both sides in both lanes; a lane at 0 divides by zero unseen.
            const F64x2 f = Select(after > F64x2::Splat(1e-8), before / after, F64x2::Splat(0.0));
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
        const F64x2 scale = F64x2::Splat(1.0 + brightness);
        blue = scale * blue;
        green = scale * green;
        red = scale * red;
    }
    // Above 255 → 255, else below 0 → 0, a NaN unchanged, as the scalar clamp.
    const F64x2 top = F64x2::Splat(255.0), zero = F64x2::Splat(0.0);
    blue = LimitBelow(LimitAbove(blue, top), zero);
    green = LimitBelow(LimitAbove(green, top), zero);
    red = LimitBelow(LimitAbove(red, top), zero);
}
