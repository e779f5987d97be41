#include "imaging/dispatch.h"
#include "imaging/parallel_executor.h"
#include "render/keyer.h"

// The four separation views (separationView 0 … 3).
enum { kFgOnBg = 0, kBlackOnGray = 1, kBlackOnBg = 2, kFgOnBlack = 3 };

// One band of a separation view; the view is fixed per run.
template <int kView>
static void SeparationViewBand(const CStripJob* job, const CKeyer* keyer) {
    static const uint8_t kBlack[3] = {0, 0, 0};
    static const uint8_t kGray[3] = {160, 160, 160};
    const CImageBaseClass* fg = keyer->fg;
    const CImageBaseClass* bg = keyer->bg;
    const CImageBaseClass* out = keyer->out;
    const CImageBaseClass* matte = keyer->matte;
    const uint8_t* f = fg->PixelAddress(job->x, job->y);
    const uint8_t* b = bg->PixelAddress(job->x, job->y);
    uint8_t* o = out->PixelAddress(job->x, job->y);
    const uint8_t* m = matte->PixelAddress(job->x, job->y);
    const int32_t fStep = fg->GetLayout().pixelStep, fSkip = fg->RowSkip(job->width);
    const int32_t bStep = bg->GetLayout().pixelStep, bSkip = bg->RowSkip(job->width);
    const int32_t oStep = out->GetLayout().pixelStep, oSkip = out->RowSkip(job->width);
    const int32_t mStep = matte->GetLayout().pixelStep, mSkip = matte->RowSkip(job->width);

    for (int row = 0; row < job->height; ++row) {
        for (int col = 0; col < job->width; ++col) {
            const uint8_t* src;
            if (*m != 0)
                src = (kView == kFgOnBg || kView == kFgOnBlack) ? f : kBlack;
            else
                src = kView == kBlackOnGray ? kGray : kView == kFgOnBlack ? kBlack : b;
            o[0] = src[0];
            o[1] = src[1];
            o[2] = src[2];
            f += fStep;
            b += bStep;
            o += oStep;
            m += mStep;
        }
        f += fSkip;
        b += bSkip;
        o += oSkip;
        m += mSkip;
    }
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
    const CImageBaseClass* out = keyer->out;
    const CImageBaseClass* matte = keyer->matte;
    uint8_t* o = out->PixelAddress(job->x, job->y);
    const uint8_t* m = matte->PixelAddress(job->x, job->y);
    const int32_t oStep = out->GetLayout().pixelStep, oSkip = out->RowSkip(job->width);
    const int32_t mStep = matte->GetLayout().pixelStep, mSkip = matte->RowSkip(job->width);

    for (int row = 0; row < job->height; ++row) {
        for (int col = 0; col < job->width; ++col) {
            o[0] = 0;
            if (*m != 0) {
                o[1] = uint8_t(255 - *m);
                o[2] = uint8_t(255 - *m);
            } else {
                o[1] = 0;
                o[2] = backingBlue;
            }
            o += oStep;
            m += mStep;
        }
        o += oSkip;
        m += mSkip;
    }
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
