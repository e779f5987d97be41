// The Separation and Transparency views: the hard 0/1 separation and the
// matte's opacities shown in colours.
#include "imaging/dispatch.h"
#include "imaging/parallel_executor.h"
#include "imaging/pixel_cursor.h"
#include "render/keyer.h"

// The four separation views (separationView 0 … 3).
enum { kFgOnBg = 0, kBlackOnGray = 1, kBlackOnBg = 2, kFgOnBlack = 3 };

// One band of a separation view; the view is fixed per run.
template <int kView>
static void SeparationViewBand(const CStripJob* job, const CKeyer* keyer) {
    static const uint8_t kBlack[3] = {0, 0, 0};
    static const uint8_t kGray[3] = {160, 160, 160};
    ForEachPixel(
        job,
        [](const uint8_t* f, const uint8_t* b, const uint8_t* m, uint8_t* o) {
            const uint8_t* src;
            if (*m != 0)
                src = (kView == kFgOnBg || kView == kFgOnBlack) ? f : kBlack;
            else
                src = kView == kBlackOnGray ? kGray : kView == kFgOnBlack ? kBlack : b;
            o[0] = src[0];
            o[1] = src[1];
            o[2] = src[2];
        },
        ConstPixelCursor(keyer->fg, job), ConstPixelCursor(keyer->bg, job),
        ConstPixelCursor(keyer->matte, job), PixelCursor(keyer->out, job));
}

static int SeparationViewKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    const CKeyer* keyer = static_cast<const CKeyer*>(job->context);
    switch (keyer->separationView) {
    case kFgOnBg: SeparationViewBand<kFgOnBg>(job, keyer); break;
    case kBlackOnGray: SeparationViewBand<kBlackOnGray>(job, keyer); break;
    case kBlackOnBg: SeparationViewBand<kBlackOnBg>(job, keyer); break;
    case kFgOnBlack: SeparationViewBand<kFgOnBlack>(job, keyer); break;
    default: break;   // no such view: the output stays as it is
    }
    return 1;
}

// Opaque foreground black, transparent parts turning cyan, the backing in
// the chroma colour's blue level.
static int TransparencyViewKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    const CKeyer* keyer = static_cast<const CKeyer*>(job->context);
    const uint8_t backingBlue = uint8_t(keyer->baseSettings.sepChroma[kBlue]);
    ForEachPixel(
        job,
        [backingBlue](const uint8_t* m, uint8_t* o) {
            const uint8_t mv = *m;
            o[0] = 0;
            o[1] = mv != 0 ? uint8_t(255 - mv) : 0;
            o[2] = mv != 0 ? uint8_t(255 - mv) : backingBlue;
        },
        ConstPixelCursor(keyer->matte, job), PixelCursor(keyer->out, job));
    return 1;
}

int CKeyer::ShowSeparation() {
    if (bgCorrectionDirty) CorrectBackground(nullptr);
    SeparateMatte();   // a failure shows whatever the matte holds
    if (!RunRowBands(Region(), SeparationViewKernel, this)) return 0;
    // The matte now holds only the separation.
    matteDirty = 1;
    keyOutDirty = 1;
    return 1;
}

int CKeyer::ShowTransparency() {
    BuildMatte();
    if (!RunRowBands(Region(), TransparencyViewKernel, this)) return 0;
    compositeDirty = 1;
    plateDirty = 1;
    return 1;
}
