#include "cli/values/chroma_pick.h"

#include <algorithm>
#include <vector>

#include "subhost/substitute_host.h"

namespace quor {
namespace {

// Colours are counted in cells of 16 levels per channel; a backing's grain
// and uneven light spread it over neighbouring cells, so a cell is scored
// with its 26 neighbours.
constexpr int kCellBits = 4;
constexpr int kCells = 256 >> kCellBits;

// A backing's colour: blue or green above red (reds and skin tones are
// what subjects are made of), strongly saturated (the smallest channel at
// most 60 % of the largest) and bright enough to have a hue (largest
// channel 48 or more).
bool BackingLike(int red, int green, int blue) {
    const int high = std::max({red, green, blue}), low = std::min({red, green, blue});
    return red < high && high >= 48 && (high - low) * 5 >= high * 2;
}

struct Cell {
    uint32_t count = 0;
    uint64_t red = 0, green = 0, blue = 0;
};

int CellIndex(int r, int g, int b) { return (r * kCells + g) * kCells + b; }

}  // namespace

bool PickBackingColour(const subhost::Frame& frame, Rgb* colour) {
    const int width = frame.width, height = frame.height;
    if (width < 1 || height < 1) return false;
    // The border band: a tenth of the shorter side, at least one pixel.
    const int band = std::max(1, std::min(width, height) / 10);
    std::vector<Cell> cells(size_t(kCells) * kCells * kCells);
    uint64_t borderPixels = 0;
    for (int y = 0; y < height; ++y) {
        const bool edgeRow = y < band || y >= height - band;
        for (int x = 0; x < width; ++x) {
            if (!edgeRow && x >= band && x < width - band) x = width - band;   // skip the inside
            ++borderPixels;
            const uint8_t* p = frame.Pixel(x, y);   // alpha, red, green, blue
            const int r = p[1], g = p[2], b = p[3];
            if (!BackingLike(r, g, b)) continue;
            Cell& cell = cells[size_t(CellIndex(r >> kCellBits, g >> kCellBits, b >> kCellBits))];
            ++cell.count;
            cell.red += unsigned(r);
            cell.green += unsigned(g);
            cell.blue += unsigned(b);
        }
    }

    Cell best;
    for (int r = 0; r < kCells; ++r) {
        for (int g = 0; g < kCells; ++g) {
            for (int b = 0; b < kCells; ++b) {
                if (cells[size_t(CellIndex(r, g, b))].count == 0) continue;
                Cell around;
                for (int dr = std::max(0, r - 1); dr <= std::min(kCells - 1, r + 1); ++dr)
                    for (int dg = std::max(0, g - 1); dg <= std::min(kCells - 1, g + 1); ++dg)
                        for (int db = std::max(0, b - 1); db <= std::min(kCells - 1, b + 1); ++db) {
                            const Cell& c = cells[size_t(CellIndex(dr, dg, db))];
                            around.count += c.count;
                            around.red += c.red;
                            around.green += c.green;
                            around.blue += c.blue;
                        }
                if (around.count > best.count) best = around;
            }
        }
    }
    // A backing holds at least a fifth of the border.
    if (best.count == 0 || uint64_t(best.count) * 5 < borderPixels) return false;
    auto mean = [&](uint64_t sum) { return uint8_t((sum + best.count / 2) / best.count); };
    colour->red = mean(best.red);
    colour->green = mean(best.green);
    colour->blue = mean(best.blue);
    return true;
}

const char* DominantChannelName(const Rgb& c) {
    if (c.blue >= c.green && c.blue >= c.red) return "blue";
    if (c.green >= c.red) return "green";
    return "red";
}

}  // namespace quor
