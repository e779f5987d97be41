// Writes the bundled sample: a short blue-backing shot, a new background and
// a hold-out matte, the same bytes on every run.
//
// The shot (fg.0001.png … fg.0005.png, 320 × 240) shows a figure that moves
// to the right: soft edges, strands of hair, a semi-transparent pane in its
// hand, blue spill on its rim, the shadow it casts on the backing and a
// light spot on the backing. A light stand at the left edge is in the shot
// by mistake; holdout.png covers it. true_matte.000N.png holds the
// figure's real opacity, for judging a key by eye.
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

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFrames = 5;

// 0 … 1 across an edge of `soft` pixels centred on distance 0 (inside < 0).
double Coverage(double signedDistance, double soft) {
    return Clamp01(0.5 - signedDistance / soft);
}

// Smooth bump: 1 at the centre, 0 from `radius` on.
double Bump(double distance, double radius) {
    double t = Clamp01(1 - distance / radius);
    return t * t * (3 - 2 * t);
}

double EllipseDistance(double x, double y, double cx, double cy, double rx, double ry) {
    // Approximate signed distance in pixels: scaled radial distance.
    double dx = (x - cx) / rx, dy = (y - cy) / ry;
    double k = std::sqrt(dx * dx + dy * dy);
    return (k - 1) * std::min(rx, ry);
}

double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
    double vx = bx - ax, vy = by - ay;
    double t = Clamp01(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy));
    double dx = px - (ax + t * vx), dy = py - (ay + t * vy);
    return std::sqrt(dx * dx + dy * dy);
}

// The backing as lit in frame `f`, with the figure's shadow and the spot light.
Colour Backing(int x, int y, double figureX) {
    Colour base = {34, 62, 186};
    // Uneven light: brighter in the middle, darker towards the floor.
    double falloff =
        0.86 + 0.14 * (1 - std::fabs(x - 170.0) / 200.0) - 0.10 * (y / double(kHeight));
    Colour c = Scale(base, falloff);
    // A spot light hitting the upper right of the backing.
    double spot = Bump(std::hypot(x - 262.0, y - 52.0), 62.0);
    c = Mix(c, Scale(c, 1.45), spot);
    // The figure's shadow, cast down and to the right.
    double shadow = Coverage(EllipseDistance(x, y, figureX + 78, 218, 80, 20), 16);
    c = Scale(c, 1 - 0.5 * shadow);
    double grain = 1.6 * Grain(x, y, 7);
    return {c.r + grain, c.g + grain, c.b + grain};
}

struct Layer {
    double alpha;
    Colour colour;
};

// Composites `top` over `under`.
Layer Over(const Layer& top, const Layer& under) {
    double a = top.alpha + under.alpha * (1 - top.alpha);
    if (a <= 0) return {0, {0, 0, 0}};
    Colour c = {(top.colour.r * top.alpha + under.colour.r * under.alpha * (1 - top.alpha)) / a,
                (top.colour.g * top.alpha + under.colour.g * under.alpha * (1 - top.alpha)) / a,
                (top.colour.b * top.alpha + under.colour.b * under.alpha * (1 - top.alpha)) / a};
    return {a, c};
}

// The figure at (figureX, …): body and head with soft edges and blue spill
// on the rim, hair strands, a semi-transparent pane.
Layer Figure(int x, int y, double figureX, int frame) {
    const double cx = figureX, headY = 86;
    double body = EllipseDistance(x, y, cx, 196, 40, 82);
    double arm = SegmentDistance(x, y, cx + 22, 150, cx + 62, 128) - 7;
    double neck = SegmentDistance(x, y, cx, headY + 14, cx, 122) - 9;
    double head = std::hypot(x - cx, y - headY) - 24;
    double figure = std::min({body, arm, neck, head});

    Layer out = {0, {0, 0, 0}};
    if (figure < 3) {
        Colour shirt = {196, 104, 58};
        Colour skin = {226, 168, 132};
        Colour c = std::min(head, neck) < std::min(body, arm) ? skin : shirt;
        // Shading from the left.
        c = Scale(c, 0.82 + 0.18 * Clamp01((cx + 30 - x) / 60.0));
        // Blue light from the backing on the rim: strongest at the edge.
        double spill = 0.55 * Clamp01(1 + figure / 6.0);
        c = Mix(c, {c.r * 0.8, c.g * 0.95, std::min(255.0, c.b + 95)}, spill);
        out = {Coverage(figure, 2.5), c};
    }

    // Strands of hair from the top of the head, swaying a little per frame.
    double hair = 1e9;
    for (int i = 0; i < 9; ++i) {
        double angle = -2.6 + i * 0.2;
        double ax = cx + 22 * std::cos(angle), ay = headY + 22 * std::sin(angle);
        double sway = 3 * std::sin(frame * 0.9 + i);
        double bx = cx + 46 * std::cos(angle) + sway, by = headY + 46 * std::sin(angle) - 4;
        hair = std::min(hair, SegmentDistance(x, y, ax, ay, bx, by));
    }
    if (hair < 1.5) out = Over({0.85 * Clamp01(1 - hair / 1.1), {62, 42, 28}}, out);

    // A glass pane in the hand: a thin dark frame around 40 % opaque glass.
    double px0 = cx + 62, px1 = cx + 118, py0 = 92, py1 = 158;
    if (x >= px0 && x < px1 && y >= py0 && y < py1) {
        bool rim = x < px0 + 2 || x >= px1 - 2 || y < py0 + 2 || y >= py1 - 2;
        out = Over(rim ? Layer{1, {70, 72, 76}} : Layer{0.4, {176, 204, 190}}, out);
    }
    return out;
}

// The light stand at the left edge that the hold-out matte removes.
Layer Stand(int x, int y) {
    double pole = std::fabs(x - 24.0) - 4;
    double lamp = std::max(std::fabs(x - 26.0) - 16, std::fabs(y - 30.0) - 10);
    double d = std::min(pole, lamp);
    return {Coverage(d, 1.5), {118, 116, 112}};
}

Colour NewBackground(int x, int y) {
    const double horizon = 132 + 10 * std::sin(x * 0.021) + 6 * std::sin(x * 0.057 + 1.3);
    Colour c;
    if (y < horizon) {
        c = Mix({96, 150, 222}, {196, 216, 236}, Clamp01(y / horizon));
        double sun = Coverage(std::hypot(x - 58.0, y - 46.0) - 16, 2);
        c = Mix(c, {255, 242, 190}, sun);
    } else {
        double t = Clamp01((y - horizon) / (kHeight - horizon));
        c = Mix({104, 150, 74}, {62, 98, 48}, t);
        // Furrows on the field.
        c = Scale(c, 0.94 + 0.06 * std::sin(x * 0.12 + y * 0.35));
    }
    double grain = 2 * Grain(x, y, 11);
    return {c.r + grain, c.g + grain, c.b + grain};
}

bool Write(const std::string& path, int channels, const std::vector<uint8_t>& pixels) {
    return paint::WriteImage("quor_sample", path, kWidth, kHeight, channels, pixels);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quor_sample OUTPUT_DIRECTORY\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3), rgba(size_t(kWidth) * kHeight * 4),
        grey(size_t(kWidth) * kHeight);

    for (int f = 0; f < kFrames; ++f) {
        const double figureX = 128 + 7 * f;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const Layer figure = Figure(x, y, figureX, f);
                const Layer plate = Over(figure, Over(Stand(x, y), {1, Backing(x, y, figureX)}));
                uint8_t* p = &rgb[(size_t(y) * kWidth + x) * 3];
                p[0] = Byte(plate.colour.r);
                p[1] = Byte(plate.colour.g);
                p[2] = Byte(plate.colour.b);
                grey[size_t(y) * kWidth + x] = Byte(255 * figure.alpha);
            }
        }
        char name[64];
        std::snprintf(name, sizeof name, "/fg.%04d.png", f + 1);
        if (!Write(dir + name, 3, rgb)) return 1;
        std::snprintf(name, sizeof name, "/true_matte.%04d.png", f + 1);
        if (!Write(dir + name, 1, grey)) return 1;
    }

    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            Colour c = NewBackground(x, y);
            uint8_t* p = &rgb[(size_t(y) * kWidth + x) * 3];
            p[0] = Byte(c.r);
            p[1] = Byte(c.g);
            p[2] = Byte(c.b);
            // The hold-out: opaque over the stand and a margin around it.
            uint8_t* h = &rgba[(size_t(y) * kWidth + x) * 4];
            h[0] = h[1] = h[2] = 0;
            h[3] = Byte(255 * Coverage(std::fabs(x - 26.0) - 22, 3));
        }
    }
    if (!Write(dir + "/bg.png", 3, rgb) || !Write(dir + "/holdout.png", 4, rgba)) return 1;
    return 0;
}
