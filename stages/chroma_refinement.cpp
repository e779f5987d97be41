// Refinement of a picked chroma colour: the mean of every foreground pixel
// whose colour, seen as a vector, lies within arccos 0.95 (about 18°) of it,
// whatever its brightness. The whole frame is sampled, whatever the crop.
#include <cmath>
#include "imaging/bgr.h"
#include "imaging/dispatch.h"
#include "imaging/pixel_cursor.h"
#include "render/keyer.h"

namespace {

// Totals merged by every band under the executor's lock. 64-bit, so that no
// frame size can overflow them.
struct ChromaSample {
    CKeyer* engine;
    uint64_t sumRed;
    uint64_t sumGreen;
    uint64_t sumBlue;
    uint64_t count;
};

const double kMinCosine = 0.95;

}  // namespace

static int ChromaSampleKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    ChromaSample* sample = static_cast<ChromaSample*>(job->context);
    const CKeyer* keyer = sample->engine;
    const CKeyerSettings s = keyer->settings;
    const Bgr a = Bgr::FromRgb(s.sepChroma);
    const double aLength = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);

    // Sums of byte values: integers, exactly what truncating double sums gives.
    uint64_t sumBlue = 0, sumGreen = 0, sumRed = 0, n = 0;
    ForEachPixel(
        job,
        [&](const uint8_t* p) {
            const Bgr v = Bgr::FromPixel(p);
            const double vLength = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            // A black pixel or a black pick gives 0 / 0, which no comparison accepts.
            const double cosine = (v[0] * a[0] + v[1] * a[1] + v[2] * a[2]) / (aLength * vLength);
            if (cosine > kMinCosine) {
                sumBlue += uint64_t(v[0]);
                sumGreen += uint64_t(v[1]);
                sumRed += uint64_t(v[2]);
                ++n;
            }
        },
        ConstPixelCursor(keyer->fg, job));

    if (!job->Lock()) return 0;
    sample->sumBlue += sumBlue;
    sample->sumGreen += sumGreen;
    sample->sumRed += sumRed;
    sample->count += n;
    return job->Unlock();
}

int CKeyer::RefineChromaColour(double colour[3]) {
    Bgr{{colour[0], colour[1], colour[2]}}.ToRgb(settings.sepChroma);

    if (!fg) return 0;
    ChromaSample sample = {this, 0, 0, 0, 0};
    const RegionOfInterest wholeFrame = ProcessingRegion(frameWidth, frameHeight, 0, cropRect);
    if (!RunRowBands(wholeFrame, ChromaSampleKernel, &sample)) return 0;
    if (sample.count == 0) return 0;

    colour[0] = double(sample.sumBlue / sample.count);
    colour[1] = double(sample.sumGreen / sample.count);
    colour[2] = double(sample.sumRed / sample.count);
    return 1;
}
