// Background colour correction: the background layer, corrected towards the
// chosen colour by the chosen mode, into bgCorrected or a given image.
#include "imaging/bgr.h"
#include "imaging/dispatch.h"
#include "imaging/parallel_executor.h"
#include "imaging/pixel_cursor.h"
#include "render/keyer.h"
#include "stages/colour_correction.h"

struct BackgroundCorrectionContext {
    const CKeyer* keyer;
    CImageBaseClass* target;
};

// The correction changes something: Brightness only through its brightness,
// the other modes through their strength or their brightness.
static bool CorrectionEffective(const CKeyerSettings& s) {
    if (s.bgCcMode == 0) return false;
    return s.bgCcBrightness != 0.0 || (s.bgCcMode != 1 && s.bgCcStrength != 0.0);
}

static int BackgroundCorrectionKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    const BackgroundCorrectionContext* ctx =
        static_cast<const BackgroundCorrectionContext*>(job->context);
    const CKeyerSettings s = ctx->keyer->settings;
    const Bgr target = Bgr::FromRgb(s.bgCcColor);
    const int mode = s.bgCcMode;
    const double strength = s.bgCcStrength;
    const double brightness = s.bgCcBrightness;

    ForEachPixel(
        job,
        // By value: the pixel stores could otherwise alias captured references.
        [=](const uint8_t* b, uint8_t* t) {
            Bgr c = Bgr::FromPixel(b);
            CorrectColour(c[0], c[1], c[2], target[0], target[1], target[2], mode, strength,
                          brightness);
            c.ToPixel(t);
        },
        ConstPixelCursor(ctx->keyer->bg, job), PixelCursor(ctx->target, job));
    return 1;
}

int CKeyer::CorrectBackground(CImageBaseClass* target) {
    const bool explicitCall = target != nullptr;
    if (!explicitCall) {
        target = bgCorrected;
        if (!target) return 0;   // no background attached
        target->SetBlank(0);
        bgCorrectionDirty = 0;
    } else if (target == out) {
        compositeDirty = 1;
    }
    if (CorrectionEffective(settings)) {
        BackgroundCorrectionContext ctx{this, target};
        return RunRowBands(Region(), BackgroundCorrectionKernel, &ctx) ? 1 : 0;
    }
    // Nothing to correct: the store (or the explicit target) still has to
    // show the background, whole; with mode none bgCorrected is bg itself.
    if (explicitCall || settings.bgCcMode != 0) target->Copy(bg);
    return 1;
}

int CKeyer::ShowCorrectedBackground() {
    const int result = CorrectBackground(out);
    compositeDirty = 1;
    return result;
}
