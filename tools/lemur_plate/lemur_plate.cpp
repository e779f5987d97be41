// Builds a blue-backing plate from a photographed subject with fur and its
// known matte, the same bytes on every run:
//
//   quor_lemur_plate FOREGROUND MATTE OUTPUT_DIRECTORY
//
// FOREGROUND holds the subject's colours and MATTE its opacity (the bundled
// samples/lemur/ files). The plate composites the subject by its matte over
// an unevenly lit blue backing with a soft shadow cast beside the subject,
// and adds a little blue spill to the subject's semi-transparent fur.
// Written: plate.png, bg.png (a new background: a smooth warm gradient),
// true_matte.png (the matte as given) and shadow.png (where the shadow
// darkens the backing, 0 … 255, so that a test can leave it out).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "paint.h"

namespace {

using paint::Byte;
using paint::Clamp01;
using paint::Colour;
using paint::Grain;
using paint::Mix;
using paint::Scale;
using paint::SmoothStep;
using paint::WarmBackground;

// How much the cast shadow darkens the backing at (x, y), 0 … 1: a soft
// ellipse on the floor to the right of the subject, 22 pixels of fall-off.
double ShadowAt(int x, int y, int width, int height) {
    const double cx = 0.86 * width, cy = 0.80 * height, rx = 0.10 * width, ry = 0.11 * height;
    const double dx = (x - cx) / rx, dy = (y - cy) / ry;
    const double distance = (std::sqrt(dx * dx + dy * dy) - 1) * std::min(rx, ry);
    return SmoothStep(0.5 - distance / 22.0);
}

// The backing: a blue lit unevenly, a little brighter at the top left and
// greener towards the bottom right, darkened by the cast shadow.
Colour Backing(int x, int y, int width, int height, double shadow) {
    const double u = x / double(width), v = y / double(height);
    Colour c = Scale({30, 62, 182}, 1.04 - 0.08 * u - 0.06 * v);
    c.g += 6 * u * v;
    c = Scale(c, 1 - 0.5 * shadow);
    const double grain = 1.2 * Grain(x, y, 3);
    return {c.r + grain, c.g + grain, c.b + grain};
}

// Blue light from the backing on the subject, strongest where the fur is
// half transparent and absent where it is opaque or missing.
Colour Spill(const Colour& c, double alpha) {
    const double e = 4 * alpha * (1 - alpha);
    return {c.r * (1 - 0.12 * e), c.g * (1 - 0.04 * e), std::min(255.0, c.b + 45 * e)};
}


bool Read(const std::string& path, int channels, int& width, int& height,
          std::vector<uint8_t>& pixels) {
    auto in = OIIO::ImageInput::open(path);
    if (!in) {
        std::fprintf(stderr, "quor_lemur_plate: %s: %s\n", path.c_str(), OIIO::geterror().c_str());
        return false;
    }
    const OIIO::ImageSpec& spec = in->spec();
    if (spec.nchannels < channels) {
        std::fprintf(stderr, "quor_lemur_plate: %s: %d channels, %d wanted\n", path.c_str(),
                     spec.nchannels, channels);
        return false;
    }
    width = spec.width;
    height = spec.height;
    pixels.resize(size_t(width) * size_t(height) * size_t(channels));
    if (!in->read_image(0, 0, 0, channels, OIIO::TypeDesc::UINT8, pixels.data())) {
        std::fprintf(stderr, "quor_lemur_plate: %s: %s\n", path.c_str(), in->geterror().c_str());
        return false;
    }
    return true;
}

bool Write(const std::string& path, int width, int height, int channels,
           const std::vector<uint8_t>& pixels) {
    return paint::WriteImage("quor_lemur_plate", path, width, height, channels, pixels);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: quor_lemur_plate FOREGROUND MATTE OUTPUT_DIRECTORY\n");
        return 2;
    }
    int width = 0, height = 0, matteWidth = 0, matteHeight = 0;
    std::vector<uint8_t> fg, matte;
    if (!Read(argv[1], 3, width, height, fg) || !Read(argv[2], 1, matteWidth, matteHeight, matte))
        return 1;
    if (matteWidth != width || matteHeight != height) {
        std::fprintf(stderr, "quor_lemur_plate: the matte is %d x %d, the foreground %d x %d\n",
                     matteWidth, matteHeight, width, height);
        return 1;
    }

    const size_t pixels = size_t(width) * size_t(height);
    std::vector<uint8_t> plate(pixels * 3), bg(pixels * 3), shadowMap(pixels);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            const double alpha = matte[i] / 255.0;
            const double shadow = ShadowAt(x, y, width, height);
            const Colour subject = Spill({double(fg[3 * i]), double(fg[3 * i + 1]),
                                          double(fg[3 * i + 2])}, alpha);
            const Colour c = Mix(Backing(x, y, width, height, shadow), subject, alpha);
            plate[3 * i] = Byte(c.r);
            plate[3 * i + 1] = Byte(c.g);
            plate[3 * i + 2] = Byte(c.b);
            const Colour n = WarmBackground(x, y, width, height);
            bg[3 * i] = Byte(n.r);
            bg[3 * i + 1] = Byte(n.g);
            bg[3 * i + 2] = Byte(n.b);
            shadowMap[i] = Byte(255 * shadow);
        }
    }
    const std::string dir = argv[3];
    if (!Write(dir + "/plate.png", width, height, 3, plate) ||
        !Write(dir + "/bg.png", width, height, 3, bg) ||
        !Write(dir + "/true_matte.png", width, height, 1, matte) ||
        !Write(dir + "/shadow.png", width, height, 1, shadowMap))
        return 1;
    return 0;
}
