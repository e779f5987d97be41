// The finished matte of a frame: the one the "Composite" colour was mixed
// with (after Key In and edge softening, or the hard cut of a draft), which
// the plug-in gives out only as a picture. It is read back exactly from one
// more render of the same frame:
// - high quality: the "Transparency" view shows a matte m != 0 as
//   (0, 255 - m, 255 - m) and the backing as (0, 0, b), b the blue of the
//   refined chroma colour. When b is 0 the backing and an opaque subject
//   both show black; there a render with "Key Out" = "FG minus KeyIn"
//   decides, whose alpha is the matte before edge softening, which never
//   turns a zero matte into a non-zero one or back.
// - draft: the quick composite shows the foreground where separation found
//   subject and the Key In alpha is 0; "Separ. Black on Gray" shows that
//   decision as black on grey.
// Outside an active crop the output shows the foreground: matte 255.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace subhost {
struct Frame;
class SubstituteHost;
struct RegisteredParam;
}

namespace quor {

// The crop rectangle as the render driver derives it (right and bottom
// exclusive), and whether it applies.
struct CropArea {
    bool active = false;
    int left = 0, top = 0, right = 0, bottom = 0;
};

// The crop rectangle as the render driver derives it from the host's
// current values ("Crop", "Crop Position", "Crop Size (pixel)"): the integer
// part of the position, the size scaled by the downsample factor, clipped to
// the frame; thumbnails (at most 120 pixels wide) ignore it.
CropArea CropOf(subhost::SubstituteHost& host, int width, int height, int32_t downsampleNum,
                uint32_t downsampleDen);

// Renders the current frame with "Show" = `show` and "Key Out" = `keyOut`
// (popup numbers; 0: leave it) into `out`; false when the render failed.
using ViewRender = std::function<bool(int show, int keyOut, subhost::Frame* out)>;

// The "Show" and "Key Out" choices the matte is read from, by their
// registered text (0 where the plug-in registers no such choice).
struct MatteViews {
    int separBlackOnGray = 0, transparency = 0, composite = 0;   // "Show"
    int fgMinusKeyIn = 0;                                        // "Key Out"
};
MatteViews FindMatteViews(const std::vector<subhost::RegisteredParam>& params);

struct MatteSource {
    MatteViews views;
    bool highQuality = true;
    CropArea crop;
    const subhost::Frame* keyIn = nullptr;   // the Key In layer, if any (draft)
};

// Renders what it needs and fills `matte` (width × height bytes, row after
// row). `chromaBlue` gives the refined colour's blue after the first render.
bool RenderFinishedMatte(const MatteSource& source, int width, int height, int rowPad,
                         const ViewRender& render, const std::function<uint8_t()>& chromaBlue,
                         std::vector<uint8_t>* matte);

// The matte from a "Transparency" view; `keyOut` (a render with "Key Out"
// = "FG minus KeyIn") is read only where the view cannot tell.
void MatteFromTransparencyView(const subhost::Frame& view, uint8_t chromaBlue,
                               const subhost::Frame* keyOut, std::vector<uint8_t>* matte);

}  // namespace quor
