// Separation: the 0/1 matte of foreground against the backing, from the
// chroma colour's dominance and a cone of deviation around it.
#include "stages/separation.h"

#include "imaging/dispatch.h"
#include "imaging/parallel_executor.h"
#include "imaging/pixel_cursor.h"
#include "platform/det_math.h"
#include "render/keyer.h"

// Length of the separation chroma; below 1e-8 the colour is black and
// nothing can be keyed against it.
static double SeparationChromaLength(const CKeyerSettings& s) {
    const Bgr c = Bgr::FromRgb(s.sepChroma);
    return std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
}

bool SeparationParamsOf(const CKeyerSettings& s, const CKeyer& keyer, SeparationParams* k) {
    k->c = Bgr::FromRgb(s.sepChroma);
    k->cLength = SeparationChromaLength(s);
    if (k->cLength < 1e-8) return false;
    k->level = s.sepLevel;
    k->threshold = DetPow(1.0 - s.sepDeviation, 0.1);
    k->dom = keyer.dominantChannel;
    k->mid = keyer.middleChannel;
    k->weak = keyer.weakestChannel;
    return true;
}

template <bool kDominanceTest>
static void SeparateBand(const CStripJob* job, const CImageBaseClass* fg,
                         CImageBaseClass* matte, const SeparationParams& k) {
    ForEachRow(
        job,
        [&k](uint16_t, uint16_t width, const ConstPixelCursor& f, const PixelCursor& m) {
            SeparateRow<kDominanceTest>(f.p, f.step, m.p, m.step, width, k);
        },
        ConstPixelCursor(fg, job), PixelCursor(matte, job));
}

// Writes 0 (backing) or 1 (foreground) into the matte for every pixel of the
// job.
static int SeparationKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    const CKeyer* keyer = static_cast<const CKeyer*>(job->context);
    const CKeyerSettings s = keyer->settings;
    SeparationParams k;
    if (!SeparationParamsOf(s, *keyer, &k)) return 0;
    if (k.level < 50.0)
        SeparateBand<true>(job, keyer->fg, keyer->matte, k);
    else
        SeparateBand<false>(job, keyer->fg, keyer->matte, k);
    return 1;
}

int CKeyer::SeparateMatte() {
    const RegionOfInterest roi = Region();
    if (roi.Empty()) {
        // A crop that leaves nothing to separate still clears its rectangle;
        // Fill writes nothing when that rectangle leaves the frame.
        if (cropActive) {
            const uint8_t zero = 0;
            matte->Fill(cropRect, &zero);
        }
        return 1;
    }
    // Kernel results are not collected, so the one failing input is tested
    // here as well: every job would refuse a black separation chroma.
    if (SeparationChromaLength(settings) < 1e-8) return 0;
    if (!RunRowBands(roi, SeparationKernel, this)) return 0;
    InvalidateMatte();
    return 1;
}
