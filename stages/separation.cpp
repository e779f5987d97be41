// Separation: the 0/1 matte of foreground against the backing, from the
// chroma colour's dominance and a cone of deviation around it.
#include <cmath>
#include "imaging/bgr.h"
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

struct SeparationParams {
    Bgr c;              // separation chroma
    double cLength;
    double level;       // L
    double threshold;   // T, cosine of the deviation cone
    int dom, mid, weak;
};

// One band of the matte. The dominance test is fixed per job (L < 50), so
// it is chosen once by the template argument rather than per pixel.
template <bool kDominanceTest>
static void SeparateBand(const CStripJob* job, const CImageBaseClass* fg,
                         CImageBaseClass* matte, const SeparationParams& k) {
    const Bgr c = k.c;
    ForEachPixel(
        job,
        [c, &k](const uint8_t* f, uint8_t* m) {
            const Bgr v = Bgr::FromPixel(f);
            uint8_t value = 0;
            bool backing = false;
            if (kDominanceTest) {
                // E weighs the chroma colour by how far the pixel is from
                // black and from white: 0 at both ends, 0.75 half way.
                const double sum = v[0] + v[1] + v[2];
                const double e = sum * (765.0 - sum) * 5.126233499935922e-6;
                const double d[3] = {v[0] - c[0] * e, v[1] - c[1] * e, v[2] - c[2] * e};
                backing = d[k.dom] >= k.level && d[k.dom] > d[k.mid] && d[k.dom] > d[k.weak];
            }
            if (!backing) {
                const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                if (n >= 1e-8) {   // a black pixel stays backing
                    const double cosine =
                        (v[0] * c[0] + v[1] * c[1] + v[2] * c[2]) / (n * k.cLength);
                    value = cosine < k.threshold ? 1 : 0;
                }
            }
            *m = value;
        },
        ConstPixelCursor(fg, job), PixelCursor(matte, job));
}

// Writes 0 (backing) or 1 (foreground) into the matte for every pixel of the
// job: backing when the dominant channel survives the removal of the chroma
// colour, when the pixel lies inside the deviation cone, or when it is black.
static int SeparationKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    const CKeyer* keyer = static_cast<const CKeyer*>(job->context);
    const CKeyerSettings s = keyer->settings;

    SeparationParams k;
    k.c = Bgr::FromRgb(s.sepChroma);
    k.cLength = SeparationChromaLength(s);
    if (k.cLength < 1e-8) return 0;
    k.level = s.sepLevel;
    k.threshold = DetPow(1.0 - s.sepDeviation, 0.1);
    k.dom = keyer->dominantChannel;
    k.mid = keyer->middleChannel;
    k.weak = keyer->weakestChannel;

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
