// Key In: the hold-out matte removes foreground from the matte, and the Key
// Out mode writes the output alpha from the matte and the Key In.
#include "stages/key_in.h"

#include <cstddef>

#include "imaging/bool_dispatch.h"
#include "imaging/dispatch.h"
#include "imaging/parallel_executor.h"
#include "imaging/pixel_cursor.h"
#include "render/keyer.h"

namespace {

template <bool kHasKeyIn>
void CombineRowForMode(int32_t mode, uint8_t* m, int32_t mStep, const uint8_t* k, int32_t kStep,
                       uint8_t* a, int32_t aStep, int32_t width) {
    switch (mode) {
    case kKeyInPlusFg:
        CombineKeyInPixels<kHasKeyIn, kKeyInPlusFg>(m, mStep, k, kStep, a, aStep, width);
        break;
    case kKeyInMinusFg:
        CombineKeyInPixels<kHasKeyIn, kKeyInMinusFg>(m, mStep, k, kStep, a, aStep, width);
        break;
    case kKeyOutNone:
        CombineKeyInPixels<kHasKeyIn, kKeyOutNone>(m, mStep, k, kStep, a, aStep, width);
        break;
    // "FG minus KeyIn" and any unknown mode write the combined matte.
    default:
        CombineKeyInPixels<kHasKeyIn, kFgMinusKeyIn>(m, mStep, k, kStep, a, aStep, width);
        break;
    }
}

int KeyInKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    const CKeyer* keyer = static_cast<const CKeyer*>(job->context);
    const bool hasKeyIn = keyer->hasKeyIn != 0;
    const int32_t mode = keyer->keyOutMode;
    const auto row = [&](uint16_t, uint16_t width, const PixelCursor& m, const auto& k,
                         const auto& a) {
        CombineKeyInRow(hasKeyIn, mode, m.p, m.step, k.p, k.step, a.p, a.step, width);
    };
    WithFlags(
        [&](auto keyIn, auto alpha) {
            ForEachRow(job, row, PixelCursor(keyer->matte, job),
                       ConstCursorIf<keyIn>(keyer->keyIn, job),
                       CursorIf<alpha>(keyer->outAlpha, job));
        },
        hasKeyIn, mode != kKeyOutNone);
    return 1;
}

}  // namespace

void CombineKeyInRow(bool hasKeyIn, int32_t keyOutMode, uint8_t* m, int32_t mStep,
                     const uint8_t* k, int32_t kStep, uint8_t* a, int32_t aStep, int32_t width) {
    if (hasKeyIn)
        CombineRowForMode<true>(keyOutMode, m, mStep, k, kStep, a, aStep, width);
    else
        CombineRowForMode<false>(keyOutMode, m, mStep, k, kStep, a, aStep, width);
}

int CKeyer::CombineKeyIn() {
    if (KeyInRuleWrites(hasKeyIn != 0, keyOutMode)) {
        if (!RunRowBands(Region(), KeyInKernel, this)) return 0;
    }
    InvalidateMatte();
    keyOutDirty = 0;   // the output alpha was written from this matte
    return 1;
}
