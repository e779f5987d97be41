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
    // A block of `width` pixels per row whose top-left pixel is (x, y).
    PixelCursor(const CImageBaseClass* image, int32_t x, int32_t y, uint16_t width)
        : p(image->PixelAddress(x, y)),
          step(image->GetLayout().pixelStep),
          skip(image->RowSkip(width)) {}
    PixelCursor(const CImageBaseClass* image, const CStripJob* job)
        : PixelCursor(image, job->x, job->y, job->width) {}

    void Next() { p += step; }
    void NextRow() { p += skip; }
};
