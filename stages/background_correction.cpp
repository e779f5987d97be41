// Background colour correction: the background layer, corrected towards the
// chosen colour by the chosen mode, into bgCorrected or a given image.
#include "imaging/dispatch.h"
#include "imaging/parallel_executor.h"
#include "imaging/pixel_cursor.h"
#include "render/keyer.h"
#include "stages/background_correction.h"

struct BackgroundCorrectionContext {
    const CKeyer* keyer;
    CImageBaseClass* target;
};

// Corrects the background pixels of one band into the target.
static int BackgroundCorrectionKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    const BackgroundCorrectionContext* ctx =
        static_cast<const BackgroundCorrectionContext*>(job->context);
    const CKeyerSettings s = ctx->keyer->settings;
    const BackgroundCorrection p = BackgroundCorrectionOf(s);
    ForEachRow(
        job,
        [&p](uint16_t, uint16_t width, const ConstPixelCursor& b, const PixelCursor& t) {
            CorrectBackgroundRow(b.p, b.step, t.p, t.step, width, p);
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
    if (explicitCall || settings.bgCcMode != 0) target->CopyInBands(bg);
    return 1;
}

int CKeyer::ShowCorrectedBackground() {
    const int result = CorrectBackground(out);
    compositeDirty = 1;
    return result;
}
