// The sample's shot as functions of a pixel, at any size: a figure over an
// uneven blue backing with soft edges, strands of hair, a semi-transparent
// pane, blue spill on its rim, the shadow it casts, a light spot, grain, a
// light stand at the left that a hold-out covers, and the new background.
//
// The scene is drawn in units of the 320 × 240 sample: a frame of another
// size is scaled to its height and centred across, so a wider frame shows
// more of the backing on either side. Grain is per pixel at every size. At
// 320 × 240 the units are the pixels themselves.
#pragma once
#include <algorithm>
#include <cmath>

#include "colour.h"

namespace shot {

using paint::Clamp01;
using paint::Colour;
using paint::Grain;
using paint::Mix;
using paint::Scale;

constexpr int kSampleWidth = 320;
constexpr int kSampleHeight = 240;

// 0 … 1 across an edge of `soft` units centred on distance 0 (inside < 0).
inline double Coverage(double signedDistance, double soft) {
    return Clamp01(0.5 - signedDistance / soft);
}

// Smooth bump: 1 at the centre, 0 from `radius` on.
inline double Bump(double distance, double radius) {
    double t = Clamp01(1 - distance / radius);
    return t * t * (3 - 2 * t);
}

inline double EllipseDistance(double x, double y, double cx, double cy, double rx, double ry) {
    // Approximate signed distance: scaled radial distance.
    double dx = (x - cx) / rx, dy = (y - cy) / ry;
    double k = std::sqrt(dx * dx + dy * dy);
    return (k - 1) * std::min(rx, ry);
}

inline double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
    double vx = bx - ax, vy = by - ay;
    double t = Clamp01(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy));
    double dx = px - (ax + t * vx), dy = py - (ay + t * vy);
    return std::sqrt(dx * dx + dy * dy);
}

struct Layer {
    double alpha;
    Colour colour;
};

// Composites `top` over `under`.
inline Layer Over(const Layer& top, const Layer& under) {
    double a = top.alpha + under.alpha * (1 - top.alpha);
    if (a <= 0) return {0, {0, 0, 0}};
    Colour c = {(top.colour.r * top.alpha + under.colour.r * under.alpha * (1 - top.alpha)) / a,
                (top.colour.g * top.alpha + under.colour.g * under.alpha * (1 - top.alpha)) / a,
                (top.colour.b * top.alpha + under.colour.b * under.alpha * (1 - top.alpha)) / a};
    return {a, c};
}

// Where a pixel (px, py) lies in the scene: (x, y) in scene units.
struct Point {
    double x, y;
    int px, py;
};

class Shot {
public:
    Shot(int width, int height)
        : scale_(double(kSampleHeight) / height), centre_(width * 0.5) {}

    Point At(int px, int py) const {
        // At the sample's size (scale 1, centre 160) these are px and py exactly.
        return {(px - centre_) * scale_ + kSampleWidth * 0.5, py * scale_, px, py};
    }

    // The figure's horizontal position in frame f (0, 1, …).
    static double FigureX(int frame) { return 128 + 7 * frame; }

    // The backing as lit, with the figure's shadow and the spot light.
    static Colour Backing(const Point& p, double figureX) {
        const double x = p.x, y = p.y;
        Colour base = {34, 62, 186};
        // Uneven light: brighter in the middle, darker towards the floor.
        double falloff =
            0.86 + 0.14 * (1 - std::fabs(x - 170.0) / 200.0) - 0.10 * (y / double(kSampleHeight));
        Colour c = Scale(base, falloff);
        // A spot light hitting the upper right of the backing.
        double spot = Bump(std::hypot(x - 262.0, y - 52.0), 62.0);
        c = Mix(c, Scale(c, 1.45), spot);
        // The figure's shadow, cast down and to the right.
        double shadow = Coverage(EllipseDistance(x, y, figureX + 78, 218, 80, 20), 16);
        c = Scale(c, 1 - 0.5 * shadow);
        double grain = 1.6 * Grain(p.px, p.py, 7);
        return {c.r + grain, c.g + grain, c.b + grain};
    }

    // The figure at (figureX, …): body and head with soft edges and blue
    // spill on the rim, hair strands, a semi-transparent pane.
    static Layer Figure(const Point& p, double figureX, int frame) {
        const double x = p.x, y = p.y;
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

    // The light stand at the left that the hold-out matte removes.
    static Layer Stand(const Point& p) {
        const double x = p.x, y = p.y;
        double pole = std::fabs(x - 24.0) - 4;
        double lamp = std::max(std::fabs(x - 26.0) - 16, std::fabs(y - 30.0) - 10);
        double d = std::min(pole, lamp);
        return {Coverage(d, 1.5), {118, 116, 112}};
    }

    // The foreground plate of frame f: figure over stand over backing.
    static Colour Plate(const Point& p, int frame, const Layer& figure) {
        const double figureX = FigureX(frame);
        return Over(figure, Over(Stand(p), {1, Backing(p, figureX)})).colour;
    }

    // The hold-out's opacity over the stand and a margin around it.
    static double HoldOut(const Point& p) { return Coverage(std::fabs(p.x - 26.0) - 22, 3); }

    static Colour NewBackground(const Point& p) {
        const double x = p.x, y = p.y;
        const double horizon = 132 + 10 * std::sin(x * 0.021) + 6 * std::sin(x * 0.057 + 1.3);
        Colour c;
        if (y < horizon) {
            c = Mix({96, 150, 222}, {196, 216, 236}, Clamp01(y / horizon));
            double sun = Coverage(std::hypot(x - 58.0, y - 46.0) - 16, 2);
            c = Mix(c, {255, 242, 190}, sun);
        } else {
            double t = Clamp01((y - horizon) / (kSampleHeight - horizon));
            c = Mix({104, 150, 74}, {62, 98, 48}, t);
            // Furrows on the field.
            c = Scale(c, 0.94 + 0.06 * std::sin(x * 0.12 + y * 0.35));
        }
        double grain = 2 * Grain(p.px, p.py, 11);
        return {c.r + grain, c.g + grain, c.b + grain};
    }

private:
    double scale_;
    double centre_;
};

// The Key In of a realistic shot: a hold-out over the top left corner of
// the frame, 3.5 % of its area (a rectangle of 0.187 of each side), opaque
// inside and clear elsewhere.
inline bool InKeyInCorner(int px, int py, int width, int height) {
    return px < width * 187 / 1000 && py < height * 187 / 1000;
}

}  // namespace shot
