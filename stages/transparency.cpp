// Transparency: foreground pixels that resemble the transparency chroma get
// an opacity below 255, so that the backing shows through them.
#include "stages/transparency.h"

#include "imaging/dispatch.h"
#include "imaging/parallel_executor.h"
#include "imaging/pixel_cursor.h"
#include "render/keyer.h"

// Turns every foreground pixel (matte 1) into an opacity; backing pixels
// (matte 0) are left alone.
static int TransparencyKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    const CKeyer* keyer = static_cast<const CKeyer*>(job->context);
    const CKeyerSettings s = keyer->settings;
    const TransparencyParams p = TransparencyParamsOf(s);
    ForEachRow(
        job,
        [&p](uint16_t, uint16_t width, const ConstPixelCursor& f, const PixelCursor& m) {
            TransparencyRow(f.p, f.step, m.p, m.step, width, p);
        },
        ConstPixelCursor(keyer->fg, job), PixelCursor(keyer->matte, job));
    return 1;
}

int CKeyer::ApplyTransparency() {
    const RegionOfInterest roi = Region();
    if (roi.Empty()) return 1;
    if (!RunRowBands(roi, TransparencyKernel, this)) return 0;
    InvalidateMatte();
    return 1;
}
