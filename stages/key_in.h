// Key In's rule for one pixel and one row: the hold-out's alpha removes
// foreground from the matte, and the Key Out mode writes the output alpha
// from the matte as it was and the Key In alpha. The stage's own pass
// (stages/key_in.cpp) and the first pass (stages/first_stages.cpp) both
// apply it, to the rows they hold.
#pragma once
#include <cstdint>

// Key Out modes (CKeyer::keyOutMode).
enum { kKeyInPlusFg = 0, kKeyInMinusFg = 1, kFgMinusKeyIn = 2, kKeyOutNone = 3 };

// Whether the rule changes anything: a Key In to apply or an alpha to write.
inline bool KeyInRuleWrites(bool hasKeyIn, int32_t keyOutMode) {
    return hasKeyIn || keyOutMode != kKeyOutNone;
}

// The matte byte *m combined with the Key In alpha *k, and the output alpha
// *a of the mode (k is read only with kHasKeyIn, a written only in a mode
// that writes one).
template <bool kHasKeyIn, int kMode>
inline void CombineKeyInPixel(uint8_t* m, const uint8_t* k, uint8_t* a) {
    constexpr bool kWriteAlpha = kMode != kKeyOutNone;
    const int mv = *m;
    const int kv = kHasKeyIn ? *k : 0;
    int combined = mv;
    if (kHasKeyIn && mv != 0 && kv != 0) {
        if (kv == 255)
            combined = 0;
        else if (mv != 255)   // a fully opaque pixel keeps 255
            combined = mv > kv ? mv - kv : 0;
    }
    if (combined != mv) *m = uint8_t(combined);
    if (kWriteAlpha) {
        int alpha = combined;
        if (kHasKeyIn && kMode == kKeyInPlusFg) alpha = mv > kv ? mv : kv;
        if (kHasKeyIn && kMode == kKeyInMinusFg) alpha = kv > mv ? kv - mv : 0;
        *a = uint8_t(alpha);
    }
}

// The rule over `width` pixels of a row; the pointers step by their steps.
template <bool kHasKeyIn, int kMode>
inline void CombineKeyInPixels(uint8_t* m, int32_t mStep, const uint8_t* k, int32_t kStep,
                               uint8_t* a, int32_t aStep, int32_t width) {
    for (int32_t i = 0; i < width; ++i, m += mStep, k += kStep, a += aStep)
        CombineKeyInPixel<kHasKeyIn, kMode>(m, k, a);
}

// The same with the Key In and the mode chosen at run time, once per row. k
// may be null without a Key In, a in the mode that writes no alpha.
void CombineKeyInRow(bool hasKeyIn, int32_t keyOutMode, uint8_t* m, int32_t mStep,
                     const uint8_t* k, int32_t kStep, uint8_t* a, int32_t aStep, int32_t width);
