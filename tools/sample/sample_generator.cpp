// Writes the bundled sample: a short blue-backing shot, a new background and
// a hold-out matte, the same bytes on every run.
//
// The shot (fg.0001.png … fg.0005.png, 320 × 240) shows a figure that moves
// to the right: soft edges, strands of hair, a semi-transparent pane in its
// hand, blue spill on its rim, the shadow it casts on the backing and a
// light spot on the backing. A light stand at the left edge is in the shot
// by mistake; holdout.png covers it. true_matte.000N.png holds the
// figure's real opacity, for judging a key by eye.
//
// quor_sample DIR WIDTH HEIGHT FRAMES writes the same shot at another size
// and length (tools/sample/shot.h), and corner.png: a Key In over the top
// left corner, as the benchmarks key a realistic frame with.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "paint.h"
#include "shot.h"

namespace {

using paint::Byte;
using paint::Colour;

bool Write(const std::string& path, int width, int height, int channels,
           const std::vector<uint8_t>& pixels) {
    return paint::WriteImage("quor_sample", path, width, height, channels, pixels);
}

}  // namespace

int main(int argc, char** argv) {
    int width = shot::kSampleWidth, height = shot::kSampleHeight, frames = 5;
    if (argc == 5) {
        width = std::atoi(argv[2]);
        height = std::atoi(argv[3]);
        frames = std::atoi(argv[4]);
    }
    if ((argc != 2 && argc != 5) || width < 1 || height < 1 || frames < 1 || width > 65535 ||
        height > 65535) {
        std::fprintf(stderr, "usage: quor_sample OUTPUT_DIRECTORY [WIDTH HEIGHT FRAMES]\n");
        return 2;
    }
    const bool sampleSize = argc == 2;
    const std::string dir = argv[1];
    const shot::Shot scene(width, height);
    const size_t pixels = size_t(width) * size_t(height);
    std::vector<uint8_t> rgb(pixels * 3), rgba(pixels * 4), grey(pixels);

    for (int f = 0; f < frames; ++f) {
        const double figureX = shot::Shot::FigureX(f);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const shot::Point at = scene.At(x, y);
                const shot::Layer figure = shot::Shot::Figure(at, figureX, f);
                const Colour plate = shot::Shot::Plate(at, f, figure);
                uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
                p[0] = Byte(plate.r);
                p[1] = Byte(plate.g);
                p[2] = Byte(plate.b);
                grey[size_t(y) * width + x] = Byte(255 * figure.alpha);
            }
        }
        char name[64];
        std::snprintf(name, sizeof name, "/fg.%04d.png", f + 1);
        if (!Write(dir + name, width, height, 3, rgb)) return 1;
        std::snprintf(name, sizeof name, "/true_matte.%04d.png", f + 1);
        if (!Write(dir + name, width, height, 1, grey)) return 1;
    }

    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const shot::Point at = scene.At(x, y);
            Colour c = shot::Shot::NewBackground(at);
            uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            p[0] = Byte(c.r);
            p[1] = Byte(c.g);
            p[2] = Byte(c.b);
            // The hold-out: opaque over the stand and a margin around it.
            uint8_t* h = &rgba[(size_t(y) * width + x) * 4];
            h[0] = h[1] = h[2] = 0;
            h[3] = Byte(255 * shot::Shot::HoldOut(at));
        }
    }
    if (!Write(dir + "/bg.png", width, height, 3, rgb) ||
        !Write(dir + "/holdout.png", width, height, 4, rgba))
        return 1;
    if (sampleSize) return 0;
    // At a size of its own, also a Key In over the top left corner.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* h = &rgba[(size_t(y) * width + x) * 4];
            h[0] = h[1] = h[2] = 0;
            h[3] = shot::InKeyInCorner(x, y, width, height) ? 255 : 0;
        }
    return Write(dir + "/corner.png", width, height, 4, rgba) ? 0 : 1;
}
