#include "imaging/dispatch.h"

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
