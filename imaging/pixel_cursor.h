// The one way kernels walk their images over a job's rectangle.
//
// A cursor is a pointer at the rectangle's top-left pixel of one image that
// steps pixel by pixel and jumps to the next row's start. `PixelCursor`
// writes its image, `ConstPixelCursor` only reads it, `NoCursor` stands for
// an image the job does not touch (its pointer is null and never moves), and
// `MapCursor` walks a plane of floats laid out frame-wide (the ratio map).
//
// `PixelPlane` and `ConstPixelPlane` address one image at frame coordinates,
// for kernels that reach beyond their own rectangle.
//
// ForEachPixel(job, fn, cursors…) calls fn(pointers…) once per pixel, row by
// row; ForEachRow(job, fn, cursors…) calls fn(row, width, cursors…) once per
// row with the cursors at the row's first pixel, for kernels that work a
// whole row at a time. Both are templates over the function, so the per-pixel call
// is inlined: the loops compile to the same pointer walk as one written by
// hand.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include "imaging/image.h"
#include "imaging/parallel_executor.h"

template <class Pixel>
struct BasicPixelCursor {
    Pixel* p = nullptr;
    int32_t step = 0;   // elements from a pixel to the one on its right
    int32_t skip = 0;   // elements from past a row's last pixel to the next row's first

    void Next() { p += step; }
    void NextRow() { p += skip; }
    // From a row's first pixel to the next row's, over `width` pixels.
    void SkipRow(uint16_t width) { p += ptrdiff_t(step) * width + skip; }
};

struct PixelCursor : BasicPixelCursor<uint8_t> {
    PixelCursor() = default;
    // A block of `width` pixels per row whose top-left pixel is (x, y).
    PixelCursor(CImageBaseClass* image, int32_t x, int32_t y, uint16_t width)
        : BasicPixelCursor<uint8_t>{image->PixelAddress(x, y), image->GetLayout().pixelStep,
                                    image->RowSkip(width)} {}
    PixelCursor(CImageBaseClass* image, const CStripJob* job)
        : PixelCursor(image, job->x, job->y, job->width) {}
};

struct ConstPixelCursor : BasicPixelCursor<const uint8_t> {
    ConstPixelCursor() = default;
    ConstPixelCursor(const CImageBaseClass* image, int32_t x, int32_t y, uint16_t width)
        : BasicPixelCursor<const uint8_t>{image->PixelAddress(x, y),
                                          image->GetLayout().pixelStep, image->RowSkip(width)} {}
    ConstPixelCursor(const CImageBaseClass* image, const CStripJob* job)
        : ConstPixelCursor(image, job->x, job->y, job->width) {}
};

// A frame-wide plane of `Value`s, `frameWidth` to a row.
template <class Value>
struct MapCursor : BasicPixelCursor<Value> {
    MapCursor(Value* plane, int32_t frameWidth, const CStripJob* job)
        : BasicPixelCursor<Value>{plane + (ptrdiff_t(job->y) * frameWidth + job->x), 1,
                                  frameWidth - job->width} {}
};

struct NoCursor {
    std::nullptr_t p = nullptr;
    static constexpr int32_t step = 0;
    void Next() {}
    void NextRow() {}
    void SkipRow(uint16_t) {}
};

// A read-only cursor over `image` when the kernel reads it (kUsed), else none.
template <bool kUsed>
auto ConstCursorIf(const CImageBaseClass* image, const CStripJob* job) {
    if constexpr (kUsed)
        return ConstPixelCursor(image, job);
    else
        return NoCursor();
}

template <bool kUsed>
auto CursorIf(CImageBaseClass* image, const CStripJob* job) {
    if constexpr (kUsed)
        return PixelCursor(image, job);
    else
        return NoCursor();
}

template <bool kUsed, class Value>
auto MapCursorIf(Value* plane, int32_t frameWidth, const CStripJob* job) {
    if constexpr (kUsed)
        return MapCursor<Value>(plane, frameWidth, job);
    else
        return NoCursor();
}

template <class Fn, class... Cursors>
inline void ForEachPixel(const CStripJob* job, Fn&& fn, Cursors... cursors) {
    const uint16_t width = job->width;
    for (uint16_t row = 0; row < job->height; ++row) {
        for (uint16_t col = 0; col < width; ++col) {
            fn(cursors.p...);
            (cursors.Next(), ...);
        }
        (cursors.NextRow(), ...);
    }
}

// fn(row, width, cursors…) for each row of the job (row 0 is the job's
// top); a function that returns bool stops the walk by returning false.
template <class Fn, class... Cursors>
inline void ForEachRow(const CStripJob* job, Fn&& fn, Cursors... cursors) {
    const uint16_t width = job->width;
    for (uint16_t row = 0; row < job->height; ++row) {
        if constexpr (std::is_same_v<decltype(fn(row, width, cursors...)), bool>) {
            if (!fn(row, width, cursors...)) return;
        } else {
            fn(row, width, cursors...);
        }
        (cursors.SkipRow(width), ...);
    }
}

template <class Pixel>
struct BasicPixelPlane {
    Pixel* base;
    ptrdiff_t stride;
    ptrdiff_t step;

    Pixel* Row(int32_t y) const { return base + y * stride; }
    Pixel& At(int32_t x, int32_t y) const { return base[y * stride + x * step]; }
};

struct PixelPlane : BasicPixelPlane<uint8_t> {
    explicit PixelPlane(CImageBaseClass* image)
        : BasicPixelPlane<uint8_t>{image->PixelAddress(0, 0), image->GetLayout().stride,
                                   image->GetLayout().pixelStep} {}
};

struct ConstPixelPlane : BasicPixelPlane<const uint8_t> {
    explicit ConstPixelPlane(const CImageBaseClass* image)
        : BasicPixelPlane<const uint8_t>{image->PixelAddress(0, 0), image->GetLayout().stride,
                                         image->GetLayout().pixelStep} {}
};
