// Refinement of a picked chroma colour: the mean of every foreground pixel
// whose colour, seen as a vector, lies within arccos 0.95 (about 18°) of it,
// whatever its brightness. The whole frame is sampled, whatever the crop.
#include <cmath>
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
    const double a0 = s.sepChroma[kBlue], a1 = s.sepChroma[kGreen], a2 = s.sepChroma[kRed];
    const double aLength = std::sqrt(a0 * a0 + a1 * a1 + a2 * a2);

    // Sums of byte values: integers, exactly what truncating double sums gives.
    uint64_t sumBlue = 0, sumGreen = 0, sumRed = 0, n = 0;
    ForEachPixel(
        job,
        [&](const uint8_t* p) {
            const double v0 = p[2], v1 = p[1], v2 = p[0];
            const double vLength = std::sqrt(v0 * v0 + v1 * v1 + v2 * v2);
            // A black pixel or a black pick gives 0 / 0, which no comparison accepts.
            const double cosine = (v0 * a0 + v1 * a1 + v2 * a2) / (aLength * vLength);
            if (cosine > kMinCosine) {
                sumBlue += p[2];
                sumGreen += p[1];
                sumRed += p[0];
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
    settings.sepChroma[kRed] = colour[2];
    settings.sepChroma[kGreen] = colour[1];
    settings.sepChroma[kBlue] = colour[0];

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
