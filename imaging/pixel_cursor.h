// One image walked over a job's rectangle: a pointer at the job's top-left
// pixel that steps pixel by pixel and jumps to the next row's start.
#pragma once
#include <cstdint>
#include "imaging/image.h"
#include "imaging/parallel_executor.h"

struct PixelCursor {
    uint8_t* p = nullptr;
    int32_t step = 0;
    int32_t skip = 0;

    PixelCursor() = default;   // an image the job does not touch
    PixelCursor(const CImageBaseClass* image, const CStripJob* job)
        : p(image->PixelAddress(job->x, job->y)),
          step(image->GetLayout().pixelStep),
          skip(image->RowSkip(job->width)) {}

    void Next() { p += step; }
    void NextRow() { p += skip; }
};
