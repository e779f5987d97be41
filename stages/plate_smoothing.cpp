// Smoothing of the backing plate: inside the subject every plate pixel takes
// the 7 × 7 box mean of the plate around it, pulled towards the corrected
// background by the pixel's transparency. The plate is filtered in place;
// each band's filter holds copies of every row it reads beyond its own.
#include "imaging/box_filter.h"
#include "imaging/dispatch.h"
#include "imaging/pixel_cursor.h"
#include "render/keyer.h"
#include "stages/shadow_light.h"

static int PlateSmoothKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    CBoxFilterJob* filter = static_cast<CBoxFilterJob*>(job);
    const CKeyer* keyer = static_cast<const CKeyer*>(job->context);
    const uint16_t h = job->height;
    ForEachRow(
        job,
        [filter, h](uint16_t row, uint16_t w, ConstPixelCursor m, ConstPixelCursor c,
                    PixelCursor p) {
            for (uint16_t col = 0; col < w; ++col) {
                // The window slides with every pixel, whatever the matte.
                if (col == 0)
                    filter->FirstSum();
                else
                    filter->NextSum();
                const uint8_t a = *m.p;
                if (a != 0) {
                    double v[3];
                    if (a == 255) {
                        for (uint16_t k = 0; k < 3; ++k) v[k] = filter->Mean(k);
                    } else {
                        const double t = a * (-1.0 / 255.0) + 1.0;
                        for (uint16_t k = 0; k < 3; ++k) {
                            const double mu = filter->Mean(k);
                            v[k] = mu + t * (c.p[k] - mu);
                        }
                    }
                    ClampColour(v);
                    p.p[0] = static_cast<uint8_t>(v[0]);
                    p.p[1] = static_cast<uint8_t>(v[1]);
                    p.p[2] = static_cast<uint8_t>(v[2]);
                }
                m.Next();
                c.Next();
                p.Next();
            }
            p.NextRow();
            // The plate cursor now stands at the next row's first pixel.
            return row + 1 >= h || filter->NextRow(p.p);
        },
        ConstPixelCursor(keyer->matte, job), ConstPixelCursor(keyer->bgCorrected, job),
        PixelCursor(keyer->backingPlate, job));
    return 1;
}

int CKeyer::SmoothBackingPlate() {
    const RegionOfInterest roi = Region();
    if (roi.Empty()) return 1;

    CBoxFilterExecutor executor(0);
    executor.SetWindow(SIZE{7, 7});
    executor.SetBandsPerSlot(kBandsPerSlot);
    executor.SetSource(backingPlate);
    // Bands repeat the region's edge rows and columns rather than read
    // beyond it, so the result does not depend on the crop's surroundings.
    executor.SetClampMargins(1);
    if (!RunOnRegion(executor, roi, PlateSmoothKernel, this)) return 0;

    compositeDirty = 1;
    plateDirty = 1;
    return 1;
}
