// Transparency: foreground pixels that resemble the transparency chroma get
// an opacity below 255, so that the backing shows through them.
#include <cmath>
#include "imaging/bgr.h"
#include "imaging/dispatch.h"
#include "imaging/parallel_executor.h"
#include "imaging/pixel_cursor.h"
#include "render/keyer.h"

// Turns every foreground pixel (matte 1) into an opacity: the closer its
// chromaticity to the transparency chroma, the more of the backing shows
// through. Backing pixels (matte 0) are left alone.
static int TransparencyKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    const CKeyer* keyer = static_cast<const CKeyer*>(job->context);
    const CKeyerSettings s = keyer->settings;
    const Bgr t = Bgr::FromRgb(s.transpChroma);
    const double tSum = t[0] + t[1] + t[2];
    const double theta = s.transpThreshold;
    const double sigma = s.transpStrength;
    const double k = 1.0 - theta;

    ForEachPixel(
        job,
        [&](const uint8_t* f, uint8_t* m) {
            if (*m == 0) return;
            const Bgr v = Bgr::FromPixel(f);
            const double sum = v[0] + v[1] + v[2];
            double r[3];
            for (int c = 0; c < 3; ++c) {
                // The pixel's share of channel c against the chroma's share.
                const double den = t[c] * sum;
                if (den > 1e-8)
                    r[c] = 1.0 - std::fabs(v[c] / den - 1.0);
                else
                    r[c] = (t[c] == 0.0 && v[c] == 0.0) ? 1.0 : 0.0;
                if (r[c] < 0.0) r[c] = 0.0;
            }
            const double q = tSum > 1e-8 ? (t[0] * r[0] + t[1] * r[1] + t[2] * r[2]) / tSum
                                         : (r[0] + r[1] + r[2]) / 3.0;
            double a = 0.0;
            if (q > theta) {
                a = k > 1e-8 ? q * std::sqrt((q - theta) / k) : 0.0;
                a = a * sigma;
            }
            if (a >= 1.0)
                *m = 0;
            else if (a <= 0.008)
                *m = 255;
            else
                *m = uint8_t((1.0 - a) * 255.0);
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
