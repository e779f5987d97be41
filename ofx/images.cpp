/*
 * Converts between OpenFX images and the keyer's frames row by row, flipping the row order and
 * moving alpha from last to first. Reading picks a loop by depth: bytes stay in integer
 * arithmetic, while shorts and floats become doubles on a 0 … 1 scale, are divided by alpha if
 * premultiplied, and are rounded last. Writing shares one loop, and the overloads of Store supply
 * the scaling for the component type.
 */
#include "ofx/images.h"

#include <cmath>
#include <cstring>

#include "subhost/substitute_host.h"

namespace quor_ofx {
namespace {

// Row `r` counted from the top of the image.
template <typename T>
T* RowFromTop(const ImageView& image, int r) {
    // With height 3, row 0 lies 2 * rowBytes from data. Widening to ptrdiff_t first keeps the
    // product out of int, and a negative rowBytes needs no special case.
    const ptrdiff_t fromBottom = ptrdiff_t(image.Height() - 1 - r);
    return reinterpret_cast<T*>(static_cast<uint8_t*>(image.data) + fromBottom * image.rowBytes);
}

uint8_t ByteFromUnit(double unit) {
    // These two tests also keep the cast below in range; converting an out-of-range double to
    // uint8_t is undefined. 0.5 gives floor(128.0) = 128.
    if (!(unit > 0)) return 0;   // also NaN
    if (unit >= 1) return 255;
    return uint8_t(std::floor(unit * 255 + 0.5));
}

double Unit(uint16_t v) { return v / 65535.0; }
double Unit(float v) { return double(v); }

template <typename T>
void ReadRows(const ImageView& image, subhost::Frame* frame) {
    for (int r = 0; r < image.Height(); ++r) {
        const T* from = RowFromTop<const T>(image, r);
        uint8_t* to = frame->Pixel(0, r);
        for (int x = 0; x < image.Width(); ++x, from += 4, to += 4) {
            double c[4] = {Unit(from[0]), Unit(from[1]), Unit(from[2]), Unit(from[3])};
            // Dividing before rounding keeps the precision of the deeper formats. A zero, negative
            // or NaN alpha gives colour 0.
            if (image.premultiplied)
                for (int k = 0; k < 3; ++k) c[k] = c[3] > 0 ? c[k] / c[3] : 0;
            to[0] = ByteFromUnit(c[3]);
            to[1] = ByteFromUnit(c[0]);
            to[2] = ByteFromUnit(c[1]);
            to[3] = ByteFromUnit(c[2]);
        }
    }
}

// Bytes: exact, and premultiplied colour divided in integers.
void ReadByteRows(const ImageView& image, subhost::Frame* frame) {
    for (int r = 0; r < image.Height(); ++r) {
        const uint8_t* from = RowFromTop<const uint8_t>(image, r);
        uint8_t* to = frame->Pixel(0, r);
        for (int x = 0; x < image.Width(); ++x, from += 4, to += 4) {
            const unsigned a = from[3];
            to[0] = uint8_t(a);
            for (int k = 0; k < 3; ++k) {
                unsigned c = from[k];
                // Adding a / 2 rounds to nearest: c = 100, a = 200 gives 25600 / 200 = 128. Colour
                // above alpha passes 255 and is clamped below.
                if (image.premultiplied) c = a ? (c * 255 + a / 2) / a : 0;
                to[1 + k] = uint8_t(c > 255 ? 255 : c);
            }
        }
    }
}

void Store(uint8_t byte, uint8_t* to) { *to = byte; }
void Store(uint8_t byte, uint16_t* to) { *to = uint16_t(byte * 257); }
void Store(uint8_t byte, float* to) { *to = float(byte / 255.0); }

// The image sets the loop bounds, so the frame and alpha must cover its size. Colour is stored as
// the frame holds it, without multiplying by alpha.
template <typename T>
void WriteRows(const subhost::Frame& frame, const uint8_t* alpha, const ImageView& image) {
    for (int r = 0; r < image.Height(); ++r) {
        const uint8_t* from = frame.Pixel(0, r);
        const uint8_t* a = alpha ? alpha + size_t(r) * size_t(image.Width()) : nullptr;
        T* to = RowFromTop<T>(image, r);
        for (int x = 0; x < image.Width(); ++x, from += 4, to += 4) {
            Store(from[1], to + 0);
            Store(from[2], to + 1);
            Store(from[3], to + 2);
            Store(a ? a[x] : from[0], to + 3);
        }
    }
}

}  // namespace

uint8_t ByteFromShort(uint16_t value) { return ByteFromUnit(Unit(value)); }
uint8_t ByteFromFloat(float value) { return ByteFromUnit(Unit(value)); }

void ReadImage(const ImageView& image, subhost::Frame* frame) {
    *frame = subhost::Frame(image.Width(), image.Height());
    switch (image.depth) {
    case Depth::kByte: ReadByteRows(image, frame); break;
    case Depth::kShort: ReadRows<uint16_t>(image, frame); break;
    case Depth::kFloat: ReadRows<float>(image, frame); break;
    }
}

void WriteImage(const subhost::Frame& frame, const uint8_t* alpha, const ImageView& image) {
    switch (image.depth) {
    case Depth::kByte: WriteRows<uint8_t>(frame, alpha, image); break;
    case Depth::kShort: WriteRows<uint16_t>(frame, alpha, image); break;
    case Depth::kFloat: WriteRows<float>(frame, alpha, image); break;
    }
}

}  // namespace quor_ofx
