// Key In: the hold-out matte removes foreground from the matte, and the Key
// Out mode writes the output alpha from the matte and the Key In.
#include "imaging/bool_dispatch.h"
#include "imaging/dispatch.h"
#include "imaging/parallel_executor.h"
#include "imaging/pixel_cursor.h"
#include "render/keyer.h"

// Key Out modes (keyOutMode).
enum { kKeyInPlusFg = 0, kKeyInMinusFg = 1, kFgMinusKeyIn = 2, kKeyOutNone = 3 };

// One band: the Key In alpha removes foreground from the matte, and the Key
// Out mode (fixed per run, hence the template arguments) writes the output
// alpha from the matte as read and the Key In alpha.
template <bool kHasKeyIn, int kMode>
static void CombineBand(const CStripJob* job, const CKeyer* keyer) {
    constexpr bool kWriteAlpha = kMode != kKeyOutNone;
    ForEachPixel(
        job,
        [](uint8_t* m, const uint8_t* k, uint8_t* a) {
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
        },
        PixelCursor(keyer->matte, job), ConstCursorIf<kHasKeyIn>(keyer->keyIn, job),
        CursorIf<kWriteAlpha>(keyer->outAlpha, job));
}

template <bool kHasKeyIn>
static void CombineBandForMode(const CStripJob* job, const CKeyer* keyer) {
    switch (keyer->keyOutMode) {
    case kKeyInPlusFg: CombineBand<kHasKeyIn, kKeyInPlusFg>(job, keyer); break;
    case kKeyInMinusFg: CombineBand<kHasKeyIn, kKeyInMinusFg>(job, keyer); break;
    case kKeyOutNone: CombineBand<kHasKeyIn, kKeyOutNone>(job, keyer); break;
    // "FG minus KeyIn" and any unknown mode write the combined matte.
    default: CombineBand<kHasKeyIn, kFgMinusKeyIn>(job, keyer); break;
    }
}

static int KeyInKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    const CKeyer* keyer = static_cast<const CKeyer*>(job->context);
    WithFlags([&](auto keyIn) { CombineBandForMode<keyIn>(job, keyer); }, keyer->hasKeyIn != 0);
    return 1;
}

int CKeyer::CombineKeyIn() {
    if (hasKeyIn || keyOutMode != kKeyOutNone) {
        if (!RunRowBands(Region(), KeyInKernel, this)) return 0;
    }
    InvalidateMatte();
    keyOutDirty = 0;   // the output alpha was written from this matte
    return 1;
}
