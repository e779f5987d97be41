// The draft composite: a hard cut between foreground and background along
// the separation, honouring the Key In.
#include "imaging/bool_dispatch.h"
#include "imaging/dispatch.h"
#include "imaging/parallel_executor.h"
#include "imaging/pixel_cursor.h"
#include "render/keyer.h"

// Hard cut: the foreground where separation found it and no Key In covers
// it, the background everywhere else.
template <bool kHasKeyIn>
static void CutBand(const CStripJob* job, const CKeyer* keyer) {
    ForEachPixel(
        job,
        [](const uint8_t* f, const uint8_t* b, const uint8_t* m, const uint8_t* k, uint8_t* o) {
            const bool foreground = *m != 0 && (!kHasKeyIn || *k == 0);
            const uint8_t* src = foreground ? f : b;
            o[0] = src[0];
            o[1] = src[1];
            o[2] = src[2];
        },
        ConstPixelCursor(keyer->fg, job), ConstPixelCursor(keyer->bg, job),
        ConstPixelCursor(keyer->matte, job), ConstCursorIf<kHasKeyIn>(keyer->keyIn, job),
        PixelCursor(keyer->out, job));
}

static int QuickCompositeKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    const CKeyer* keyer = static_cast<const CKeyer*>(job->context);
    WithFlags([&](auto keyIn) { CutBand<keyIn>(job, keyer); }, keyer->hasKeyIn != 0);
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
    InvalidateMatte();
    return 1;
}
