// The backing plate: the corrected background with the pixels hidden by the
// subject replaced by an estimate of the backing behind it. A seed colour is
// refined coarse to fine on centred grids of square tiles, each covered tile
// taking the mean of its covered pixels and of the backing at the border.
#include "stages/backing_plate.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>
#include "imaging/dispatch.h"
#include "imaging/pixel_cursor.h"
#include "imaging/region_executor.h"
#include "platform/processors.h"
#include "render/keyer.h"

namespace {

// Seed sums, merged by every band under the executor's lock. 64-bit so that
// no frame size can overflow them.
struct PlateSums {
    CKeyer* engine;
    uint64_t sumRed;
    uint64_t sumGreen;
    uint64_t sumBlue;
    uint64_t borderCount;   // backing pixels next to a border
    uint64_t coveredCount;  // pixels with non-zero matte
};

// Seed fill and tile passes.
struct PlateFill {
    CKeyer* engine;
    uint8_t seed[3];  // red, green, blue
};

// Shortest tile edge; the last level always uses it.
const int32_t kFinestTile = 5;

}  // namespace

namespace {
std::atomic<bool> g_sweepLevels{false};
}

void SweepPlateLevels(bool sweep) { g_sweepLevels.store(sweep); }

int PlateLevelCount(int32_t width, int32_t height, int32_t* firstTile) {
    const int32_t s = std::min(width, height) - 1;
    int levels = 0;
    int32_t tile = 0;
    if (s >= kFinestTile) {
        // The smallest count whose first tile 5 × 2^(levels − 1) reaches s,
        // which is ⌈log2(s / 5)⌉ + 1 without any rounding of a logarithm.
        levels = 1;
        tile = kFinestTile;
        while (tile < s) {
            tile *= 2;
            ++levels;
        }
    }
    if (firstTile) *firstTile = tile;
    return levels;
}

static int PlateSumKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    PlateSums* sums = static_cast<PlateSums*>(job->context);
    const CKeyer* keyer = sums->engine;
    uint64_t red = 0, green = 0, blue = 0, border = 0, covered = 0;
    ForEachPixel(
        job,
        [&](const uint8_t* m, const uint8_t* e, const uint8_t* b) {
            if (*m) {
                ++covered;
            } else if (*e) {
                ++border;
                red += b[0];
                green += b[1];
                blue += b[2];
            }
        },
        ConstPixelCursor(keyer->matte, job), ConstPixelCursor(keyer->edgeMap, job),
        ConstPixelCursor(keyer->bg, job));

    if (!job->Lock()) return 0;
    sums->sumRed += red;
    sums->sumGreen += green;
    sums->sumBlue += blue;
    sums->borderCount += border;
    sums->coveredCount += covered;
    return job->Unlock();
}

static int PlateSeedKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    const PlateFill* fill = static_cast<const PlateFill*>(job->context);
    const CKeyer* keyer = fill->engine;
    const uint8_t red = fill->seed[0], green = fill->seed[1], blue = fill->seed[2];
    ForEachPixel(
        job,
        [red, green, blue](const uint8_t* m, uint8_t* p) {
            if (*m) {
                p[0] = red;
                p[1] = green;
                p[2] = blue;
            }
        },
        ConstPixelCursor(keyer->matte, job), PixelCursor(keyer->backingPlate, job));
    return 1;
}

namespace {

// ---------------------------------------------------------------------------
// The tile levels without a pass over each level's tiles.
//
// A tile takes the mean of the plate over its covered pixels (matte > 0),
// pulled towards the mean of its border backing (matte 0, edge map set). The
// border pixels are never written, so their sums come from the corrected
// background. Opaque pixels hold their tile's colour byte of the level
// before (the seed before the first level), so their sum needs no plate: each
// adds the byte of the tile that held it. Only a few pixels carry values of
// their own from level to level: partly covered ones, which mix their tile's
// colour with the corrected background, and covered ones on a row or column
// that some level leaves out of its grid, which keep an older level's value
// there. Those are kept up to date in the plate itself. Each level is one
// banded sweep; the last one writes every pixel of the region.

// One side of one level's grid, in region coordinates.
struct GridAxis {
    std::vector<int32_t> cell;    // per column (or row): its grid column, −1 when left out
    std::vector<int32_t> start;   // per grid column: first column, clipped
    std::vector<int32_t> size;    // per grid column: columns in the region (0 for one outside)
    int32_t count = 0;
};

struct PlateLevel {
    GridAxis cols;
    GridAxis rows;
    // Where runs of columns start that share this level's grid column, the
    // level before's and whether they carry own values; the region's width
    // last.
    std::vector<int32_t> runs;
};

struct TileSums {
    uint64_t covered;       // j
    uint64_t border;        // i
    uint64_t coveredSum[3];
    uint64_t borderSum[3];
};

struct TileColour {
    double tile[3];      // the mixed colour
    uint8_t opaque[3];   // its bytes, as opaque pixels take them
};

// The grid the tile executor lays out for one tile size.
class PlateGrid : public CTileExecutor {
public:
    PlateGrid() : CTileExecutor(1) {}

    int Lay(const RegionOfInterest& roi, int32_t tile, PlateLevel* level) {
        const SIZE size{roi.frameWidth, roi.frameHeight};
        RECT region = roi.region;
        SetFrame(&size, &region);
        SetTileSize(tile, tile);
        Layout();
        Finish();
        if (m_nColumns < 1 || m_nRows < 1) return 0;
        Side(m_nColumns, m_nCursorX, m_nLeft, m_nRegionWidth, &level->cols);
        Side(m_nRows, m_nCursorY, m_nTop, m_nRegionHeight, &level->rows);
        return 1;
    }

private:
    void Side(int32_t count, int32_t edge, int32_t first, int32_t extent, GridAxis* axis) const {
        const int32_t tile = m_nTileWidth;
        axis->count = count;
        axis->cell.assign(size_t(extent), -1);
        axis->start.assign(size_t(count), 0);
        axis->size.assign(size_t(count), 0);
        for (int32_t c = 0; c < count; ++c) {
            const int32_t from = std::max(edge + c * tile - first, 0);
            const int32_t to = std::min(edge + (c + 1) * tile - first, extent);
            axis->start[size_t(c)] = std::min(from, extent);
            axis->size[size_t(c)] = std::max(to - from, 0);
            for (int32_t v = from; v < to; ++v) axis->cell[size_t(v)] = c;
        }
    }
};

struct PlateLevels {
    const CKeyer* engine;
    int32_t left, top, width, height;   // the region
    uint8_t seed[3];
    std::vector<PlateLevel> levels;
    std::vector<uint8_t> ownCols;   // columns, and rows, that some level leaves out
    std::vector<uint8_t> ownRows;
    int level;                       // the level being summed
    std::vector<TileSums> sums;      // the level's tiles
    std::vector<TileColour> colours;       // the level's tiles, once summed
    std::vector<TileColour> lastColours;   // the level before

    // Summed-area tables of the static planes, kept only at the columns and
    // rows where some level's tiles begin or end: entry (iy, ix) sums the
    // rows above tableY[iy] and the columns left of tableX[ix]. 32-bit sums
    // that wrap: a rectangle's sum comes out exact as long as it fits in 32
    // bits, which the region's size guarantees before they are used.
    struct Entry {
        uint32_t opaque;   // opaque pixels without own values
        uint32_t border;
        uint32_t borderSum[3];
    };
    std::vector<int32_t> tableX, tableY;
    std::vector<int32_t> xIndex, yIndex;   // a column's (row's) place in tableX (tableY), or −1
    std::unique_ptr<Entry[]> table;   // not cleared: every entry is written
    // Per band of region rows: its first row and its sums at tableX.
    std::vector<std::pair<int32_t, std::vector<Entry>>> bandTotals;
    std::vector<int32_t> bandStarts;
    std::vector<Entry> bandOffsets;   // per band, the sums of the bands above
    // Covered pixels with own values, in row order, as region x, y, and
    // where each region row's start in that list (height + 1 entries).
    std::vector<std::pair<int32_t, int32_t>> ownPixels;
    std::vector<uint32_t> ownRowStart;
    std::vector<std::pair<int32_t, std::vector<std::pair<int32_t, int32_t>>>> ownBands;
    // Per level, for each tile column (row): the columns (rows) of the level
    // before it overlaps, as grid index, first and end.
    struct Overlap {
        int32_t cell, from, to;
    };
    std::vector<std::vector<std::vector<Overlap>>> colOverlaps, rowOverlaps;
};

inline uint8_t Mix(double alpha, double tile, uint8_t background) {
    return static_cast<uint8_t>(alpha * tile + (1.0 - alpha) * background);
}

// The tile colour from its sums, n pixels in all.
void ColourOf(const TileSums& s, uint64_t n, TileColour* colour) {
    double* tile = colour->tile;
    for (int k = 0; k < 3; ++k)
        tile[k] = static_cast<double>(s.coveredSum[k]) / static_cast<double>(s.covered);
    if (s.covered < n && s.border > 0) {
        const double share = static_cast<double>(n - s.covered) / static_cast<double>(n);
        for (int k = 0; k < 3; ++k)
            tile[k] = tile[k] +
                      share * (static_cast<double>(s.borderSum[k]) / static_cast<double>(s.border) - tile[k]);
    }
    for (int k = 0; k < 3; ++k) colour->opaque[k] = static_cast<uint8_t>(tile[k]);
}

// Colours of tile rows [first, end) of the current level.
void ColourRows(PlateLevels& c, int32_t first, int32_t end) {
    const PlateLevel& level = c.levels[size_t(c.level)];
    const int32_t across = level.cols.count;
    for (int32_t r = first; r < end; ++r) {
        const uint64_t h = uint64_t(level.rows.size[size_t(r)]);
        for (int32_t t = 0; t < across; ++t) {
            const size_t index = size_t(r) * size_t(across) + size_t(t);
            const TileSums& s = c.sums[index];
            if (s.covered == 0) continue;   // no reader: no covered pixel refers to it
            ColourOf(s, h * uint64_t(level.cols.size[size_t(t)]), &c.colours[index]);
        }
    }
}

// Region row y for the current level: brings the own values of the row's
// covered pixels up to the level before (the seed before the first level),
// and adds the row's pixels to the sums of the level's tile row at rowSums
// (null when the level leaves the row out). The row is walked in runs of
// columns within one tile of this level and one of the level before, whose
// counts and sums stay in locals until the run ends.
void SweepRow(PlateLevels& c, int32_t y, TileSums* rowSums) {
    const CKeyer* keyer = c.engine;
    const int32_t L = c.level;
    const PlateLevel& level = c.levels[size_t(L)];
    const PlateLevel* before = L > 0 ? &c.levels[size_t(L - 1)] : nullptr;
    const int32_t beforeRow = before ? before->rows.cell[size_t(y)] : -1;
    const TileColour* beforeColours =
        beforeRow >= 0 ? &c.lastColours[size_t(beforeRow) * size_t(before->cols.count)] : nullptr;
    const bool ownRow = c.ownRows[size_t(y)] != 0;

    const int32_t fy = c.top + y;
    const uint8_t* m = keyer->matte->PixelAddress(c.left, fy);
    const uint8_t* e = keyer->edgeMap->PixelAddress(c.left, fy);
    const uint8_t* g = keyer->bgCorrected->PixelAddress(c.left, fy);
    uint8_t* q = keyer->backingPlate->PixelAddress(c.left, fy);
    const int32_t mStep = keyer->matte->GetLayout().pixelStep;
    const int32_t eStep = keyer->edgeMap->GetLayout().pixelStep;
    const int32_t gStep = keyer->bgCorrected->GetLayout().pixelStep;
    const int32_t qStep = keyer->backingPlate->GetLayout().pixelStep;

    const std::vector<int32_t>& runs = level.runs;
    for (size_t r = 0; r + 1 < runs.size(); ++r) {
        const int32_t x0 = runs[r], x1 = runs[r + 1];
        const int32_t tile = level.cols.cell[size_t(x0)];
        const int32_t beforeTile = before ? before->cols.cell[size_t(x0)] : -1;
        // The colour the pixels of the run held before this level, when
        // they hold the same one.
        const TileColour* held = beforeColours && beforeTile >= 0 ? &beforeColours[beforeTile] : nullptr;
        const uint8_t* heldBytes = before ? (held ? held->opaque : nullptr) : c.seed;
        const bool own = ownRow || c.ownCols[size_t(x0)] != 0;

        uint64_t opaque = 0, covered = 0, border = 0;
        uint64_t ownSum[3] = {0, 0, 0}, borderSum[3] = {0, 0, 0};
        for (int32_t x = x0; x < x1; ++x, m += mStep, e += eStep, g += gStep, q += qStep) {
            const uint8_t a = *m;
            if (a == 255 && !own) {
                ++opaque;
            } else if (a) {
                ++covered;
                if (!before) {
                    q[0] = c.seed[0];
                    q[1] = c.seed[1];
                    q[2] = c.seed[2];
                } else if (held) {
                    if (a == 255) {
                        q[0] = held->opaque[0];
                        q[1] = held->opaque[1];
                        q[2] = held->opaque[2];
                    } else {
                        const double alpha = a / 255.0;
                        for (int k = 0; k < 3; ++k) q[k] = Mix(alpha, held->tile[k], g[k]);
                    }
                }
                // Otherwise left out by the level before: an older value.
                ownSum[0] += q[0];
                ownSum[1] += q[1];
                ownSum[2] += q[2];
            } else if (*e) {
                ++border;
                borderSum[0] += g[0];
                borderSum[1] += g[1];
                borderSum[2] += g[2];
            }
        }
        if (!rowSums || tile < 0) continue;
        TileSums& s = rowSums[tile];
        s.covered += opaque + covered;
        s.border += border;
        for (int k = 0; k < 3; ++k) {
            // Opaque pixels outside the own columns and rows lie in a tile of
            // every level, so heldBytes is there when opaque > 0.
            s.coveredSum[k] += ownSum[k] + (opaque ? opaque * heldBytes[k] : 0);
            s.borderSum[k] += borderSum[k];
        }
    }
}

void AddSums(TileSums* to, const TileSums* from, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        to[i].covered += from[i].covered;
        to[i].border += from[i].border;
        for (int k = 0; k < 3; ++k) {
            to[i].coveredSum[k] += from[i].coveredSum[k];
            to[i].borderSum[k] += from[i].borderSum[k];
        }
    }
}

// A band of region rows: sums into a band-local copy of the tile rows it
// meets, merged under the lock.
int LevelRowsKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    PlateLevels& c = *static_cast<PlateLevels*>(job->context);
    const PlateLevel& level = c.levels[size_t(c.level)];
    const int32_t y0 = job->y - c.top, y1 = y0 + job->height;
    int32_t first = -1, last = -1;
    for (int32_t y = y0; y < y1; ++y) {
        const int32_t r = level.rows.cell[size_t(y)];
        if (r < 0) continue;
        if (first < 0) first = r;
        last = r;
    }
    const size_t across = size_t(level.cols.count);
    std::vector<TileSums> local;
    if (first >= 0) local.assign(size_t(last - first + 1) * across, TileSums{});
    for (int32_t y = y0; y < y1; ++y) {
        const int32_t r = level.rows.cell[size_t(y)];
        SweepRow(c, y, r < 0 ? nullptr : &local[size_t(r - first) * across]);
    }
    if (first < 0) return 1;
    if (!job->Lock()) return 0;
    AddSums(&c.sums[size_t(first) * across], local.data(), local.size());
    return job->Unlock();
}

// A band of the level's tile rows (the job's rows count tile rows), with
// the region rows they hold and any left-out rows at the region's edges:
// the band owns those tiles' sums, so it also gives them their colours.
int LevelTileRowsKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    PlateLevels& c = *static_cast<PlateLevels*>(job->context);
    const PlateLevel& level = c.levels[size_t(c.level)];
    const int32_t first = job->y, end = job->y + job->height;
    const GridAxis& rows = level.rows;
    const int32_t y0 = first == 0 ? 0 : rows.start[size_t(first)];
    const int32_t y1 = end == rows.count ? c.height
                                         : rows.start[size_t(end - 1)] + rows.size[size_t(end - 1)];
    const size_t across = size_t(level.cols.count);
    TileSums* sums = &c.sums[size_t(first) * across];
    std::fill(sums, sums + size_t(end - first) * across, TileSums{});
    for (int32_t y = y0; y < y1; ++y) {
        const int32_t r = rows.cell[size_t(y)];
        SweepRow(c, y, r < 0 ? nullptr : &c.sums[size_t(r) * across]);
    }
    ColourRows(c, first, end);
    return 1;
}

// The region's final bytes: backing where the matte is 0, the last level's
// colours on covered pixels.
int FinalPlateKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    const PlateLevels& c = *static_cast<const PlateLevels*>(job->context);
    const CKeyer* keyer = c.engine;
    const PlateLevel& level = c.levels.back();
    const int32_t* cell = level.cols.cell.data();
    const int32_t y0 = job->y;
    ForEachRow(
        job,
        [&c, &level, cell, y0](uint16_t row, uint16_t width, ConstPixelCursor m, ConstPixelCursor g,
                               PixelCursor q) {
            const int32_t r = level.rows.cell[size_t(y0 + row - c.top)];
            const TileColour* colours =
                r >= 0 ? &c.colours[size_t(r) * size_t(level.cols.count)] : nullptr;
            for (uint16_t col = 0; col < width; ++col) {
                const uint8_t a = *m.p;
                const int32_t t = cell[col];
                if (a == 0) {
                    q.p[0] = g.p[0];
                    q.p[1] = g.p[1];
                    q.p[2] = g.p[2];
                } else if (colours && t >= 0) {
                    const TileColour& u = colours[t];
                    if (a == 255) {
                        q.p[0] = u.opaque[0];
                        q.p[1] = u.opaque[1];
                        q.p[2] = u.opaque[2];
                    } else {
                        const double alpha = a / 255.0;
                        for (int k = 0; k < 3; ++k) q.p[k] = Mix(alpha, u.tile[k], g.p[k]);
                    }
                }
                // A covered pixel the last level leaves out keeps its own value.
                m.Next();
                g.Next();
                q.Next();
            }
        },
        ConstPixelCursor(keyer->matte, job), ConstPixelCursor(keyer->bgCorrected, job),
        PixelCursor(keyer->backingPlate, job));
    return 1;
}

// ---------------------------------------------------------------------------
// The sums of a tile from the tables, in O(1) per tile and overlap.

typedef PlateLevels::Entry TableEntry;

// A band of region rows: the sums of the static planes from the band's top
// down to each table row in the band, at the table's columns, and the band's
// covered pixels with own values. The bands above are added afterwards.
int TableRowsKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    PlateLevels& c = *static_cast<PlateLevels*>(job->context);
    const CKeyer* keyer = c.engine;
    const size_t across = c.tableX.size();
    const int32_t* tableX = c.tableX.data();
    std::vector<TableEntry> acc(across, TableEntry{0, 0, {0, 0, 0}});
    std::vector<std::pair<int32_t, int32_t>> own;
    const int32_t y0 = job->y;
    ForEachRow(
        job,
        [&c, &acc, &own, tableX, across, y0](uint16_t row, uint16_t, ConstPixelCursor m,
                                             ConstPixelCursor e, ConstPixelCursor g) {
            const int32_t y = y0 - c.top + row;
            const bool ownRow = c.ownRows[size_t(y)] != 0;
            TableEntry sum = {0, 0, {0, 0, 0}};
            size_t ix = 0;
            for (int32_t x = 0; x < c.width; ++x) {
                if (x == tableX[ix]) {
                    TableEntry& a = acc[ix++];
                    a.opaque += sum.opaque;
                    a.border += sum.border;
                    for (int k = 0; k < 3; ++k) a.borderSum[k] += sum.borderSum[k];
                }
                const uint8_t a = *m.p;
                if (a == 255 && !ownRow && !c.ownCols[size_t(x)]) {
                    ++sum.opaque;
                } else if (a) {
                    own.emplace_back(x, y);
                } else if (*e.p) {
                    ++sum.border;
                    sum.borderSum[0] += g.p[0];
                    sum.borderSum[1] += g.p[1];
                    sum.borderSum[2] += g.p[2];
                }
                m.Next();
                e.Next();
                g.Next();
            }
            TableEntry& a = acc[across - 1];   // the region's width
            a.opaque += sum.opaque;
            a.border += sum.border;
            for (int k = 0; k < 3; ++k) a.borderSum[k] += sum.borderSum[k];
            const int32_t iy = c.yIndex[size_t(y) + 1];
            if (iy >= 0) std::copy(acc.begin(), acc.end(), c.table.get() + size_t(iy) * across);
        },
        ConstPixelCursor(keyer->matte, job), ConstPixelCursor(keyer->edgeMap, job),
        ConstPixelCursor(keyer->bgCorrected, job));
    if (!job->Lock()) return 0;
    c.ownBands.emplace_back(job->y - c.top, std::move(own));
    c.bandTotals.emplace_back(job->y - c.top, std::move(acc));
    return job->Unlock();
}

// Adds the bands above to a band of table rows (the job's rows count table
// rows).
int TableOffsetsKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    PlateLevels& c = *static_cast<PlateLevels*>(job->context);
    const size_t across = c.tableX.size();
    for (int32_t iy = std::max(job->y, 1); iy < job->y + job->height; ++iy) {
        // The band that holds the last row this table row sums.
        const int32_t last = c.tableY[size_t(iy)] - 1;
        const size_t band = size_t(std::upper_bound(c.bandStarts.begin(), c.bandStarts.end(), last) -
                                   c.bandStarts.begin()) - 1;
        if (band == 0) continue;
        const TableEntry* offset = &c.bandOffsets[band * across];
        TableEntry* row = &c.table[size_t(iy) * across];
        for (size_t ix = 0; ix < across; ++ix) {
            row[ix].opaque += offset[ix].opaque;
            row[ix].border += offset[ix].border;
            for (int k = 0; k < 3; ++k) row[ix].borderSum[k] += offset[ix].borderSum[k];
        }
    }
    return 1;
}

// The table's sums over columns [x0, x1) of rows [y0, y1).
TableEntry TableRect(const PlateLevels& c, int32_t xFrom, int32_t xTo, int32_t yFrom, int32_t yTo) {
    const size_t across = c.tableX.size();
    const size_t x0 = size_t(c.xIndex[size_t(xFrom)]), x1 = size_t(c.xIndex[size_t(xTo)]);
    const size_t y0 = size_t(c.yIndex[size_t(yFrom)]), y1 = size_t(c.yIndex[size_t(yTo)]);
    const TableEntry& a = c.table[y0 * across + x0];
    const TableEntry& b = c.table[y0 * across + x1];
    const TableEntry& d = c.table[y1 * across + x0];
    const TableEntry& f = c.table[y1 * across + x1];
    TableEntry r;
    r.opaque = f.opaque - b.opaque - d.opaque + a.opaque;
    r.border = f.border - b.border - d.border + a.border;
    for (int k = 0; k < 3; ++k) r.borderSum[k] = f.borderSum[k] - b.borderSum[k] - d.borderSum[k] + a.borderSum[k];
    return r;
}

// For each grid column of `axis`, the columns of `before` it overlaps.
std::vector<std::vector<PlateLevels::Overlap>> Overlaps(const GridAxis& axis, const GridAxis& before) {
    std::vector<std::vector<PlateLevels::Overlap>> result(size_t(axis.count));
    int32_t k = 0;
    for (int32_t t = 0; t < axis.count; ++t) {
        const int32_t from = axis.start[size_t(t)], to = from + axis.size[size_t(t)];
        if (to <= from) continue;
        while (k < before.count &&
               (before.size[size_t(k)] == 0 || before.start[size_t(k)] + before.size[size_t(k)] <= from))
            ++k;
        for (int32_t u = k; u < before.count && before.start[size_t(u)] < to; ++u) {
            if (before.size[size_t(u)] == 0) continue;
            const int32_t o0 = std::max(from, before.start[size_t(u)]);
            const int32_t o1 = std::min(to, before.start[size_t(u)] + before.size[size_t(u)]);
            if (o1 > o0) result[size_t(t)].push_back(PlateLevels::Overlap{u, o0, o1});
        }
    }
    return result;
}

// A band of the level's tile rows (the job's rows count tile rows): brings
// the own values of the covered pixels in its region rows up to the level
// before and adds them to their tiles, then gives each tile its sums from
// the tables and its colour.
int LevelTableKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    PlateLevels& c = *static_cast<PlateLevels*>(job->context);
    const CKeyer* keyer = c.engine;
    const int32_t L = c.level;
    const PlateLevel& level = c.levels[size_t(L)];
    const PlateLevel* before = L > 0 ? &c.levels[size_t(L - 1)] : nullptr;
    const int32_t first = job->y, end = job->y + job->height;
    const GridAxis& rows = level.rows;
    const GridAxis& cols = level.cols;
    const int32_t y0 = first == 0 ? 0 : rows.start[size_t(first)];
    const int32_t y1 = end == rows.count ? c.height
                                         : rows.start[size_t(end - 1)] + rows.size[size_t(end - 1)];
    const size_t across = size_t(cols.count);
    TileSums* sums = &c.sums[size_t(first) * across];
    std::fill(sums, sums + size_t(end - first) * across, TileSums{});

    // The region's top-left pixel and the steps from it.
    const uint8_t* matte = keyer->matte->PixelAddress(c.left, c.top);
    const uint8_t* background = keyer->bgCorrected->PixelAddress(c.left, c.top);
    uint8_t* plate = keyer->backingPlate->PixelAddress(c.left, c.top);
    const ImageLayout& ml = keyer->matte->GetLayout();
    const ImageLayout& gl = keyer->bgCorrected->GetLayout();
    const ImageLayout& ql = keyer->backingPlate->GetLayout();
    for (uint32_t i = c.ownRowStart[size_t(y0)]; i < c.ownRowStart[size_t(y1)]; ++i) {
        const int32_t x = c.ownPixels[i].first, y = c.ownPixels[i].second;
        const uint8_t a = matte[ptrdiff_t(y) * ml.stride + ptrdiff_t(x) * ml.pixelStep];
        uint8_t* q = plate + ptrdiff_t(y) * ql.stride + ptrdiff_t(x) * ql.pixelStep;
        if (!before) {
            q[0] = c.seed[0];
            q[1] = c.seed[1];
            q[2] = c.seed[2];
        } else {
            const int32_t ur = before->rows.cell[size_t(y)], uc = before->cols.cell[size_t(x)];
            if (ur >= 0 && uc >= 0) {
                const TileColour& u = c.lastColours[size_t(ur) * size_t(before->cols.count) + size_t(uc)];
                if (a == 255) {
                    q[0] = u.opaque[0];
                    q[1] = u.opaque[1];
                    q[2] = u.opaque[2];
                } else {
                    const uint8_t* g = background + ptrdiff_t(y) * gl.stride + ptrdiff_t(x) * gl.pixelStep;
                    const double alpha = a / 255.0;
                    for (int k = 0; k < 3; ++k) q[k] = Mix(alpha, u.tile[k], g[k]);
                }
            }
            // Otherwise left out by the level before: an older value.
        }
        const int32_t tr = rows.cell[size_t(y)], tc = cols.cell[size_t(x)];
        if (tr < 0 || tc < 0) continue;
        TileSums& s = c.sums[size_t(tr) * across + size_t(tc)];
        ++s.covered;
        s.coveredSum[0] += q[0];
        s.coveredSum[1] += q[1];
        s.coveredSum[2] += q[2];
    }

    for (int32_t r = first; r < end; ++r) {
        const int32_t ty0 = rows.start[size_t(r)], ty1 = ty0 + rows.size[size_t(r)];
        if (ty1 <= ty0) continue;
        for (int32_t t = 0; t < cols.count; ++t) {
            const int32_t tx0 = cols.start[size_t(t)], tx1 = tx0 + cols.size[size_t(t)];
            if (tx1 <= tx0) continue;
            TileSums& s = c.sums[size_t(r) * across + size_t(t)];
            const TableEntry whole = TableRect(c, tx0, tx1, ty0, ty1);
            s.border += whole.border;
            for (int k = 0; k < 3; ++k) s.borderSum[k] += whole.borderSum[k];
            if (!before) {
                s.covered += whole.opaque;
                for (int k = 0; k < 3; ++k) s.coveredSum[k] += uint64_t(whole.opaque) * c.seed[k];
            } else {
                const std::vector<PlateLevels::Overlap>& over = c.rowOverlaps[size_t(L)][size_t(r)];
                const std::vector<PlateLevels::Overlap>& overCols = c.colOverlaps[size_t(L)][size_t(t)];
                for (const PlateLevels::Overlap& ro : over)
                    for (const PlateLevels::Overlap& co : overCols) {
                        const uint32_t n = TableRect(c, co.from, co.to, ro.from, ro.to).opaque;
                        if (!n) continue;
                        const uint8_t* u =
                            c.lastColours[size_t(ro.cell) * size_t(before->cols.count) + size_t(co.cell)].opaque;
                        s.covered += n;
                        for (int k = 0; k < 3; ++k) s.coveredSum[k] += uint64_t(n) * u[k];
                    }
            }
        }
    }
    ColourRows(c, first, end);
    return 1;
}

// The tables and the list of own pixels; false when the region is too
// large for 32-bit rectangle sums or there is no memory for them, and the
// levels are swept instead.
// Where some level's tiles begin or end along one side, with 0 and extent.
std::vector<int32_t> TableLines(const std::vector<PlateLevel>& levels, bool columns, int32_t extent) {
    std::vector<int32_t> lines{0, extent};
    for (const PlateLevel& level : levels) {
        const GridAxis& axis = columns ? level.cols : level.rows;
        for (int32_t t = 0; t < axis.count; ++t)
            if (axis.size[size_t(t)] > 0) {
                lines.push_back(axis.start[size_t(t)]);
                lines.push_back(axis.start[size_t(t)] + axis.size[size_t(t)]);
            }
    }
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
}

std::vector<int32_t> LineIndex(const std::vector<int32_t>& lines, int32_t extent) {
    std::vector<int32_t> index(size_t(extent) + 1, -1);
    for (size_t i = 0; i < lines.size(); ++i) index[size_t(lines[i])] = int32_t(i);
    return index;
}

bool BuildTablesOrFail(PlateLevels& c, const RegionOfInterest& roi) {
    const uint64_t pixels = uint64_t(c.width) * uint64_t(c.height);
    if (pixels * 255u > 0xFFFFFFFFu || g_sweepLevels.load()) return false;
    c.tableX = TableLines(c.levels, true, c.width);
    c.tableY = TableLines(c.levels, false, c.height);
    c.xIndex = LineIndex(c.tableX, c.width);
    c.yIndex = LineIndex(c.tableY, c.height);
    const size_t across = c.tableX.size();
    c.table.reset(new TableEntry[across * c.tableY.size()]);
    if (!RunRowBands(roi, TableRowsKernel, &c)) return false;

    // Each band's offset: the totals of the bands above it.
    std::sort(c.bandTotals.begin(), c.bandTotals.end(),
              [](const std::pair<int32_t, std::vector<TableEntry>>& a,
                 const std::pair<int32_t, std::vector<TableEntry>>& b) { return a.first < b.first; });
    c.bandStarts.clear();
    c.bandOffsets.assign(c.bandTotals.size() * across, TableEntry{0, 0, {0, 0, 0}});
    for (size_t b = 0; b < c.bandTotals.size(); ++b) {
        c.bandStarts.push_back(c.bandTotals[b].first);
        if (b == 0) continue;
        const TableEntry* above = &c.bandOffsets[(b - 1) * across];
        const TableEntry* total = c.bandTotals[b - 1].second.data();
        TableEntry* offset = &c.bandOffsets[b * across];
        for (size_t ix = 0; ix < across; ++ix) {
            offset[ix].opaque = above[ix].opaque + total[ix].opaque;
            offset[ix].border = above[ix].border + total[ix].border;
            for (int k = 0; k < 3; ++k) offset[ix].borderSum[k] = above[ix].borderSum[k] + total[ix].borderSum[k];
        }
    }
    c.bandTotals.clear();
    std::fill(c.table.get(), c.table.get() + across, TableEntry{0, 0, {0, 0, 0}});
    const RegionOfInterest tableRows = ProcessingRegion(1, int32_t(c.tableY.size()), 0, RECT{0, 0, 0, 0});
    if (!RunRowBands(tableRows, TableOffsetsKernel, &c)) return false;

    std::sort(c.ownBands.begin(), c.ownBands.end(),
              [](const std::pair<int32_t, std::vector<std::pair<int32_t, int32_t>>>& a,
                 const std::pair<int32_t, std::vector<std::pair<int32_t, int32_t>>>& b) {
                  return a.first < b.first;
              });
    for (const auto& band : c.ownBands) c.ownPixels.insert(c.ownPixels.end(), band.second.begin(), band.second.end());
    c.ownBands.clear();
    c.ownRowStart.assign(size_t(c.height) + 1, 0);
    for (const std::pair<int32_t, int32_t>& p : c.ownPixels) ++c.ownRowStart[size_t(p.second) + 1];
    for (size_t y = 1; y <= size_t(c.height); ++y) c.ownRowStart[y] += c.ownRowStart[y - 1];

    const size_t levels = c.levels.size();
    c.colOverlaps.resize(levels);
    c.rowOverlaps.resize(levels);
    for (size_t L = 1; L < levels; ++L) {
        c.colOverlaps[L] = Overlaps(c.levels[L].cols, c.levels[L - 1].cols);
        c.rowOverlaps[L] = Overlaps(c.levels[L].rows, c.levels[L - 1].rows);
    }
    return true;
}

bool BuildTables(PlateLevels& c, const RegionOfInterest& roi) {
    try {
        return BuildTablesOrFail(c, roi);
    } catch (...) {
        return false;   // no memory for the tables: sweep the levels
    }
}

// The levels from the coarsest tile down; false on failure.
int RefineLevels(CKeyer* engine, const RegionOfInterest& roi, int levels, int32_t tile,
                 const uint8_t seed[3]) {
    PlateLevels c;
    c.engine = engine;
    c.left = roi.region.left;
    c.top = roi.region.top;
    c.width = roi.region.right - roi.region.left + 1;
    c.height = roi.region.bottom - roi.region.top + 1;
    for (int k = 0; k < 3; ++k) c.seed[k] = seed[k];
    c.levels.resize(size_t(levels));
    c.ownCols.assign(size_t(c.width), 0);
    c.ownRows.assign(size_t(c.height), 0);
    size_t most = 0;
    for (int L = 0; L < levels; ++L, tile /= 2) {
        PlateLevel& level = c.levels[size_t(L)];
        PlateGrid grid;
        if (!grid.Lay(roi, tile, &level)) return 0;
        for (int32_t x = 0; x < c.width; ++x)
            if (level.cols.cell[size_t(x)] < 0) c.ownCols[size_t(x)] = 1;
        for (int32_t y = 0; y < c.height; ++y)
            if (level.rows.cell[size_t(y)] < 0) c.ownRows[size_t(y)] = 1;
        most = std::max(most, size_t(level.cols.count) * size_t(level.rows.count));
    }
    for (int L = 0; L < levels; ++L) {
        std::vector<int32_t>& runs = c.levels[size_t(L)].runs;
        runs.push_back(0);
        for (int from = std::max(L - 1, 0); from <= L; ++from) {
            const GridAxis& cols = c.levels[size_t(from)].cols;
            for (int32_t t = 0; t < cols.count; ++t)
                if (cols.size[size_t(t)] > 0) {
                    runs.push_back(cols.start[size_t(t)]);
                    runs.push_back(cols.start[size_t(t)] + cols.size[size_t(t)]);
                }
        }
        for (int32_t x = 0; x < c.width; ++x)
            if (c.ownCols[size_t(x)]) {
                runs.push_back(x);
                runs.push_back(x + 1);
            }
        runs.push_back(c.width);
        std::sort(runs.begin(), runs.end());
        runs.erase(std::unique(runs.begin(), runs.end()), runs.end());
    }
    c.sums.resize(most);
    c.colours.resize(most);
    c.lastColours.resize(most);

    if (BuildTables(c, roi)) {
        for (int L = 0; L < levels; ++L) {
            c.level = L;
            const PlateLevel& level = c.levels[size_t(L)];
            const RegionOfInterest tileRows =
                ProcessingRegion(level.cols.count, level.rows.count, 0, RECT{0, 0, 0, 0});
            if (!RunRowBands(tileRows, LevelTableKernel, &c)) return 0;
            if (L + 1 < levels) std::swap(c.colours, c.lastColours);
        }
        return RunRowBands(roi, FinalPlateKernel, &c);
    }

    const unsigned slots = ProcessorCount();
    for (int L = 0; L < levels; ++L) {
        c.level = L;
        const PlateLevel& level = c.levels[size_t(L)];
        const int32_t across = level.cols.count, down = level.rows.count;
        // Fine levels: bands of whole tile rows, enough of them for every
        // slot. Coarse ones: bands of region rows, their sums merged.
        if (unsigned(down) >= unsigned(kBandsPerSlot) * slots) {
            const RegionOfInterest tileRows = ProcessingRegion(across, down, 0, RECT{0, 0, 0, 0});
            if (!RunRowBands(tileRows, LevelTileRowsKernel, &c)) return 0;
        } else {
            std::fill(c.sums.begin(), c.sums.begin() + ptrdiff_t(across) * down, TileSums{});
            if (!RunRowBands(roi, LevelRowsKernel, &c)) return 0;
            ColourRows(c, 0, down);
        }
        if (L + 1 < levels) std::swap(c.colours, c.lastColours);
    }
    return RunRowBands(roi, FinalPlateKernel, &c);
}

}  // namespace

int CKeyer::BuildBackingPlate() {
    const RegionOfInterest roi = Region();
    if (roi.missed) return 1;
    const int32_t w = roi.region.right - roi.region.left + 1;
    const int32_t h = roi.region.bottom - roi.region.top + 1;
    const RECT area = ExclusiveRect(roi.region);

    PlateSums sums = {this, 0, 0, 0, 0, 0};
    CRowStripExecutor bands(0);
    bands.SetBandsPerSlot(kBandsPerSlot);
    if (!RunOnRegion(bands, roi, PlateSumKernel, &sums)) return 0;

    // Seed: the chroma colour brightened until its largest component is 255.
    const double cR = baseSettings.sepChroma[kRed];
    const double cG = baseSettings.sepChroma[kGreen];
    const double cB = baseSettings.sepChroma[kBlue];
    const double g = 255.0 - std::max(cR, std::max(cG, cB));
    double seed[3] = {cR + g, cG + g, cB + g};
    for (double& v : seed) v = std::min(255.0, std::max(0.0, v));  // only out-of-range settings move

    if (sums.coveredCount > 0) {
        if (sums.borderCount == 0) {
            const uint8_t value[3] = {static_cast<uint8_t>(seed[0]), static_cast<uint8_t>(seed[1]),
                                      static_cast<uint8_t>(seed[2])};
            return backingPlate->Fill(area, value);
        }
        // Mix with the border backing's mean by the uncovered share.
        const double share = static_cast<double>(sums.coveredCount) /
                             static_cast<double>(static_cast<int64_t>(w) * static_cast<int64_t>(h));
        const uint64_t total[3] = {sums.sumRed, sums.sumGreen, sums.sumBlue};
        for (int k = 0; k < 3; ++k) {
            const double mean = static_cast<double>(total[k]) / static_cast<double>(sums.borderCount);
            seed[k] = static_cast<double>(static_cast<int32_t>(share * seed[k] + (1.0 - share) * mean));
        }
    }

    int32_t tile = 0;
    const int levels = PlateLevelCount(w, h, &tile);
    const uint8_t seedBytes[3] = {static_cast<uint8_t>(seed[0]), static_cast<uint8_t>(seed[1]),
                                  static_cast<uint8_t>(seed[2])};

    if (levels == 0) {
        // Too small for tiles: the backing with the seed on covered pixels.
        if (!backingPlate->CopyArea(bgCorrected, area)) return 0;
        PlateFill fill = {this, {seedBytes[0], seedBytes[1], seedBytes[2]}};
        if (!RunOnRegion(bands, roi, PlateSeedKernel, &fill)) return 0;
    } else {
        try {
            if (!RefineLevels(this, roi, levels, tile, seedBytes)) return 0;
        } catch (...) {
            return 0;   // no memory for the grids or the sums
        }
    }

    plateDirty = 1;
    compositeDirty = 1;
    return 1;
}
