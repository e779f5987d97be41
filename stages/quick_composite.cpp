#include "imaging/dispatch.h"
#include "imaging/parallel_executor.h"
#include "imaging/pixel_cursor.h"
#include "render/keyer.h"

// Hard cut: the foreground where separation found it and no Key In covers
// it, the background everywhere else.
template <bool kHasKeyIn>
static void CutBand(const CStripJob* job, const CKeyer* keyer) {
    PixelCursor f(keyer->fg, job), b(keyer->bg, job), o(keyer->out, job), m(keyer->matte, job);
    PixelCursor k = kHasKeyIn ? PixelCursor(keyer->keyIn, job) : PixelCursor();
    for (int row = 0; row < job->height; ++row) {
        for (int col = 0; col < job->width; ++col) {
            const bool foreground = *m.p != 0 && (!kHasKeyIn || *k.p == 0);
            const uint8_t* src = foreground ? f.p : b.p;
            o.p[0] = src[0];
            o.p[1] = src[1];
            o.p[2] = src[2];
            f.Next();
            b.Next();
            o.Next();
            m.Next();
            if (kHasKeyIn) k.Next();
        }
        f.NextRow();
        b.NextRow();
        o.NextRow();
        m.NextRow();
        if (kHasKeyIn) k.NextRow();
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
