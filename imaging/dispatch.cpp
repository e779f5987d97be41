/*
 * Turns a frame and an optional crop into an inclusive pixel region and runs a kernel over it in
 * bands. The region goes to an executor together with the kernel and its context, and the
 * executor's result comes back to the caller. Filling a rectangle takes the same path, with one
 * context on the caller's stack shared by its bands.
 */
#include "imaging/dispatch.h"

#include "imaging/image.h"

RegionOfInterest ProcessingRegion(int32_t frameWidth, int32_t frameHeight, int32_t cropActive,
                                  const RECT& cropRect) {
    RegionOfInterest roi;
    roi.frameWidth = frameWidth;
    roi.frameHeight = frameHeight;
    roi.missed = false;
    SetRect(&roi.region, 0, 0, frameWidth - 1, frameHeight - 1);
    if (cropActive) {
        // The crop excludes its right and bottom edge; the region includes them.
        RECT crop;
        SetRect(&crop, cropRect.left, cropRect.top, cropRect.right - 1, cropRect.bottom - 1);
        const RECT frame = roi.region;
        // IntersectRect treats right equal to left as empty, so a crop from 10 to 11, held here as
        // 10 to 10, counts as missed.
        roi.missed = !IntersectRect(&roi.region, &frame, &crop);
    }
    return roi;
}

int RunOnRegion(CRegionExecutor& executor, const RegionOfInterest& roi, StripKernel kernel,
                void* context) {
    // Nothing to process is success.
    if (roi.missed || roi.frameWidth < 1 || roi.frameHeight < 1) return 1;
    const SIZE size{roi.frameWidth, roi.frameHeight};
    RECT region = roi.region;
    executor.SetFrame(&size, &region);
    executor.SetKernel(kernel, context);
    return executor.Run();
}

int RunRowBands(const RegionOfInterest& roi, StripKernel kernel, void* context,
                bool clampMargins) {
    CRowStripExecutor executor(0);
    executor.SetBandsPerSlot(kBandsPerSlot);
    if (clampMargins) executor.SetClampMargins(1);
    return RunOnRegion(executor, roi, kernel, context);
}

namespace {

struct BandFill {
    CImageBaseClass* image;
    const uint8_t* value;
    int failed;
};

int FillBandKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    BandFill* fill = static_cast<BandFill*>(job->context);
    const RECT band{job->x, job->y, job->x + job->width, job->y + job->height};
    if (fill->image->Fill(band, fill->value)) return 1;
    // Bands share one BandFill, so the flag is written under the job's lock.
    if (!job->Lock()) return 0;
    fill->failed = 1;
    return job->Unlock();
}

}  // namespace

int FillInBands(CImageBaseClass* image, const RECT& rect, const uint8_t* value) {
    if (!image) return 0;
    // What the band fills cannot tell apart (nothing to fill, a rectangle
    // outside the image, a bad value) the image itself answers.
    if (IsRectEmpty(&rect) || rect.left < 0 || rect.top < 0 || rect.right > image->Width() ||
        rect.bottom > image->Height() || !value)
        return image->Fill(rect, value);
    RegionOfInterest roi;
    // The frame reaches only to the rectangle's far corner, but band coordinates remain image
    // coordinates: (10, 5, 20, 9) gives a 20 by 9 frame with region 10 to 19 by 5 to 8.
    roi.frameWidth = rect.right;
    roi.frameHeight = rect.bottom;
    roi.missed = false;
    SetRect(&roi.region, rect.left, rect.top, rect.right - 1, rect.bottom - 1);
    BandFill fill{image, value, 0};
    if (!RunRowBands(roi, FillBandKernel, &fill)) return 0;
    // A refused Fill, such as a channel selection reaching past the pixel, is reported through
    // this flag, apart from the run's own result.
    return fill.failed ? 0 : 1;
}
