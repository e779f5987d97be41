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
    PixelCursor f(keyer->fg, job), b(keyer->bg, job), o(keyer->out, job), m(keyer->matte, job);
    for (int row = 0; row < job->height; ++row) {
        for (int col = 0; col < job->width; ++col) {
            const uint8_t* src;
            if (*m.p != 0)
                src = (kView == kFgOnBg || kView == kFgOnBlack) ? f.p : kBlack;
            else
                src = kView == kBlackOnGray ? kGray : kView == kFgOnBlack ? kBlack : b.p;
            o.p[0] = src[0];
            o.p[1] = src[1];
            o.p[2] = src[2];
            f.Next();
            b.Next();
            o.Next();
            m.Next();
        }
        f.NextRow();
        b.NextRow();
        o.NextRow();
        m.NextRow();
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
    PixelCursor o(keyer->out, job), m(keyer->matte, job);
    for (int row = 0; row < job->height; ++row) {
        for (int col = 0; col < job->width; ++col) {
            const uint8_t mv = *m.p;
            o.p[0] = 0;
            o.p[1] = mv != 0 ? uint8_t(255 - mv) : 0;
            o.p[2] = mv != 0 ? uint8_t(255 - mv) : backingBlue;
            o.Next();
            m.Next();
        }
        o.NextRow();
        m.NextRow();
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
