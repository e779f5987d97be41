/*
 * Derives a matte of one byte per pixel, 255 for opaque and 0 for clear, from views that the
 * render callback draws. RenderFinishedMatte takes one of two paths: draft quality makes a hard
 * black-or-not decision, while high quality recovers partial opacity from the Transparency view,
 * with a second render when black is ambiguous. Both paths finish by making everything outside the
 * crop opaque.
 */
#include "cli/render/finished_matte.h"

#include <algorithm>

#include "subhost/registered_params.h"
#include "subhost/substitute_host.h"

namespace quor {
namespace {

void OpaqueOutsideCrop(const CropArea& crop, int width, int height, std::vector<uint8_t>* matte) {
    if (!crop.active) return;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (x < crop.left || x >= crop.right || y < crop.top || y >= crop.bottom)
                (*matte)[size_t(y) * size_t(width) + size_t(x)] = 255;
}

}  // namespace

CropArea CropOf(subhost::SubstituteHost& host, int width, int height, int32_t downsampleNum,
                uint32_t downsampleDen) {
    CropArea crop;
    const int on = host.FindParam("Crop"), position = host.FindParam("Crop Position"),
              size = host.FindParam("Crop Size (pixel)");
    // The index checks come first because Param is then called with these indices. A frame 120
    // pixels wide or less gets no crop, whatever the checkbox says.
    if (on < 0 || position < 0 || size < 0 || width <= 120 || !host.Param(on).u.bd.value)
        return crop;
    const PF_ParamDef& p = host.Param(position);
    // The position is 16.16 fixed point: 6553600 >> 16 is 100, and the fraction is dropped.
    const int x = int(p.u.td.x_value >> 16), y = int(p.u.td.y_value >> 16);
    // Multiplying in 64 bits before dividing keeps precision and avoids overflow: 500 at 1/2 gives
    // 250.
    const long long scaled = (long long)host.Param(size).u.sd.value * downsampleNum / downsampleDen;
    crop.active = true;
    crop.left = std::max(0, x);
    crop.top = std::max(0, y);
    // The far edges are exclusive and count from the unclamped position: x = -20 with size 100
    // gives left 0 and right 80, not 100.
    crop.right = int(std::min<long long>(width, x + scaled));
    crop.bottom = int(std::min<long long>(height, y + scaled));
    return crop;
}

MatteViews FindMatteViews(const std::vector<subhost::RegisteredParam>& params) {
    MatteViews views;
    views.separBlackOnGray = subhost::ChoiceNumber(params, "Show", "Separ. Black on Gray");
    views.transparency = subhost::ChoiceNumber(params, "Show", "Transparency");
    views.composite = subhost::ChoiceNumber(params, "Show", "Composite");
    views.fgMinusKeyIn = subhost::ChoiceNumber(params, "Key Out", "FG minus KeyIn");
    return views;
}

// A pixel with equal green and blue encodes opacity inverted, so 55 gives 200. With a chroma blue
// of 0 the backing is black too, and only the alpha of keyOut tells it from opaque subject;
// without keyOut such a pixel becomes 0.
void MatteFromTransparencyView(const subhost::Frame& view, uint8_t chromaBlue,
                               const subhost::Frame* keyOut, std::vector<uint8_t>* matte) {
    matte->assign(size_t(view.width) * size_t(view.height), 0);
    uint8_t* m = matte->data();
    for (int y = 0; y < view.height; ++y) {
        for (int x = 0; x < view.width; ++x, ++m) {
            const uint8_t* p = view.Pixel(x, y);   // alpha, red, green, blue
            const uint8_t green = p[2], blue = p[3];
            if (green != blue) {
                *m = 0;   // (0, 0, b): backing
            } else if (green != 0 || chromaBlue != 0) {
                *m = uint8_t(255 - green);
            } else {
                // Black: opaque subject or backing of a chroma colour without blue.
                *m = keyOut && keyOut->Pixel(x, y)[0] != 0 ? 255 : 0;
            }
        }
    }
}

bool RenderFinishedMatte(const MatteSource& source, int width, int height, int rowPad,
                         const ViewRender& render, const std::function<uint8_t()>& chromaBlue,
                         std::vector<uint8_t>* matte) {
    subhost::Frame view(width, height, rowPad);
    if (!source.highQuality) {
        // A failed render returns before *matte is touched, here and in the high-quality path.
        if (!render(source.views.separBlackOnGray, 0, &view)) return false;
        matte->assign(size_t(width) * size_t(height), 0);
        uint8_t* m = matte->data();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x, ++m) {
                const uint8_t* p = view.Pixel(x, y);
                const bool subject = p[1] == 0 && p[2] == 0 && p[3] == 0;
                // Any nonzero key-in alpha clears the pixel, even where the view shows subject.
                const bool heldOut = source.keyIn && source.keyIn->Pixel(x, y)[0] != 0;
                *m = subject && !heldOut ? 255 : 0;
            }
    } else {
        if (!render(source.views.transparency, 0, &view)) return false;
        // Asked for after the render above, so a colour settled by rendering is already in place.
        const uint8_t blue = chromaBlue();
        subhost::Frame keyOut;
        if (blue == 0) {
            keyOut = subhost::Frame(width, height, rowPad);
            if (!render(source.views.composite, source.views.fgMinusKeyIn, &keyOut)) return false;
        }
        MatteFromTransparencyView(view, blue, blue == 0 ? &keyOut : nullptr, matte);
    }
    // Must come last, since both paths write every pixel of the matte.
    OpaqueOutsideCrop(source.crop, width, height, matte);
    return true;
}

}  // namespace quor
