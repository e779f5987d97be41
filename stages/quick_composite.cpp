#include "imaging/dispatch.h"
#include "imaging/parallel_executor.h"
#include "render/keyer.h"

// Hard cut: the foreground where separation found it and no Key In covers
// it, the background everywhere else.
template <bool kHasKeyIn>
static void CutBand(const CStripJob* job, const CKeyer* keyer) {
    const CImageBaseClass* fg = keyer->fg;
    const CImageBaseClass* bg = keyer->bg;
    const CImageBaseClass* out = keyer->out;
    const CImageBaseClass* matte = keyer->matte;
    const CImageBaseClass* keyIn = keyer->keyIn;
    const uint8_t* f = fg->PixelAddress(job->x, job->y);
    const uint8_t* b = bg->PixelAddress(job->x, job->y);
    uint8_t* o = out->PixelAddress(job->x, job->y);
    const uint8_t* m = matte->PixelAddress(job->x, job->y);
    const uint8_t* k = kHasKeyIn ? keyIn->PixelAddress(job->x, job->y) : nullptr;
    const int32_t fStep = fg->GetLayout().pixelStep, fSkip = fg->RowSkip(job->width);
    const int32_t bStep = bg->GetLayout().pixelStep, bSkip = bg->RowSkip(job->width);
    const int32_t oStep = out->GetLayout().pixelStep, oSkip = out->RowSkip(job->width);
    const int32_t mStep = matte->GetLayout().pixelStep, mSkip = matte->RowSkip(job->width);
    const int32_t kStep = kHasKeyIn ? keyIn->GetLayout().pixelStep : 0;
    const int32_t kSkip = kHasKeyIn ? keyIn->RowSkip(job->width) : 0;

    for (int row = 0; row < job->height; ++row) {
        for (int col = 0; col < job->width; ++col) {
            const bool foreground = *m != 0 && (!kHasKeyIn || *k == 0);
            const uint8_t* src = foreground ? f : b;
            o[0] = src[0];
            o[1] = src[1];
            o[2] = src[2];
            f += fStep;
            b += bStep;
            o += oStep;
            m += mStep;
            if (kHasKeyIn) k += kStep;
        }
        f += fSkip;
        b += bSkip;
        o += oSkip;
        m += mSkip;
        if (kHasKeyIn) k += kSkip;
    }
}

static int QuickCompositeKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    const CKeyer* keyer = static_cast<const CKeyer*>(job->context);
    if (keyer->hasKeyIn)
        CutBand<true>(job, keyer);
    else
        CutBand<false>(job, keyer);
    return 1;
}

int CKeyer::QuickComposite() {
    if (!SeparateMatte()) return 0;
    const RegionOfInterest roi = Region();
    if (roi.Empty()) {
        if (cropActive) out->CopyArea(bg, cropRect);
        return 1;
    }
    if (!RunRowBands(roi, QuickCompositeKernel, this)) return 0;
    // The matte holds only the 0/1 separation now.
    matteDirty = 1;
    compositeDirty = 1;
    plateDirty = 1;
    return 1;
}
