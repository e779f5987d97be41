// The preamble every stage's dispatcher starts with: the processing region
// from the frame and the crop, then an executor run over it.
#pragma once
#include "imaging/region_executor.h"
#include "platform/rect.h"

struct RegionOfInterest {
    int32_t frameWidth;
    int32_t frameHeight;
    RECT region;   // inclusive
    // The crop rectangle missed the frame, or met it in a single column or
    // row: the intersection collapsed to (0, 0, 0, 0), which is not a pixel.
    bool missed;

    // The platform's emptiness test on the inclusive region: also true for a
    // region one column or one row wide.
    bool Empty() const { return region.right <= region.left || region.bottom <= region.top; }
};

// The whole frame, intersected with the (exclusive) crop rectangle when the
// crop is active.
RegionOfInterest ProcessingRegion(int32_t frameWidth, int32_t frameHeight, int32_t cropActive,
                                  const RECT& cropRect);

// SetFrame, SetKernel and Run on an executor the caller has configured.
// A missed region runs nothing and succeeds. Returns Run's result.
int RunOnRegion(CRegionExecutor& executor, const RegionOfInterest& roi, StripKernel kernel,
                void* context);

// Bands per worker slot for kernels whose bytes do not depend on the cut.
const uint16_t kBandsPerSlot = 4;

// The common case: row bands over the region, several per processor.
int RunRowBands(const RegionOfInterest& roi, StripKernel kernel, void* context,
                bool clampMargins = false);

class CImageBaseClass;

// image->Fill(rect, value) cut into row bands on every slot: the same bytes,
// with the writes (and the first touches of fresh pages) spread over the
// slots instead of on the calling thread. rect is exclusive.
int FillInBands(CImageBaseClass* image, const RECT& rect, const uint8_t* value);

// The inclusive region as an exclusive rectangle for image operations.
inline RECT ExclusiveRect(const RECT& inclusive) {
    return RECT{inclusive.left, inclusive.top, inclusive.right + 1, inclusive.bottom + 1};
}
