// OpenFX images as the host's frames and back. An OpenFX image is RGBA at
// byte, short or float depth, rows bottom-up from the data pointer (the
// pixel at the bounds' lower left corner), `rowBytes` apart (negative for a
// host whose rows run top-down in memory). The keyer's frames are 8-bit
// alpha, red, green, blue, rows top-down.
#pragma once
#include <cstdint>

#include "ofx/ofx_api.h"

namespace subhost {
struct Frame;
}

namespace quor_ofx {

enum class Depth { kByte, kShort, kFloat };

struct ImageView {
    void* data = nullptr;
    OfxRectI bounds{0, 0, 0, 0};
    int rowBytes = 0;
    Depth depth = Depth::kByte;
    bool premultiplied = false;   // colour times alpha: divided out on reading

    int Width() const { return bounds.x2 - bounds.x1; }
    int Height() const { return bounds.y2 - bounds.y1; }
};

// Byte images are copied as they are (premultiplied ones divided by their
// alpha, rounded half up); short and float components are rounded to the
// nearest of 256 levels, floats clipped to 0 … 1 first (NaN as 0).
void ReadImage(const ImageView& image, subhost::Frame* frame);

// Writes the frame's bytes in the image's depth: bytes as they are, shorts
// as byte × 257, floats as byte / 255. `alpha` (width × height bytes, rows
// top-down), when given, replaces the frame's alpha.
void WriteImage(const subhost::Frame& frame, const uint8_t* alpha, const ImageView& image);

// One component, rounded to a byte as ReadImage rounds it.
uint8_t ByteFromShort(uint16_t value);
uint8_t ByteFromFloat(float value);

}  // namespace quor_ofx
