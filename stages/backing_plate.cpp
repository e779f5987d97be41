// The backing plate: the corrected background with the pixels hidden by the
// subject replaced by an estimate of the backing behind it. A seed colour is
// refined coarse to fine on centred grids of square tiles, each covered tile
// taking the mean of its covered pixels and of the backing at the border.
//
// Which kernel runs in which pass (each a run over row bands unless said):
//
//   region with tile levels, tables (the usual path)   BuildTables, RefineFromTables
//     1  TableRowsKernel     region rows: the seed sums, each band's table rows
//                            (sums of the static planes at the table's lines)
//                            and its list of pixels with values of their own
//        (calling thread)    the bands' lists and table rows put in order
//     2  per level L, with few tiles (≤ kFewTiles):
//          OwnPiecesKernel   pieces of the own list (from L = 1): own pixels
//                            brought up to level L − 1 and added to their
//                            tiles, merged under the lock
//          TileColours       the tiles' colours, on the calling thread
//        per level L, with many tiles:
//          TableOffsetsKernel  once, pieces of table columns: the bands'
//                              offsets added, the tables made absolute
//          LevelBandKernel   bands of tile rows: own pixels, sums and colours
//                            of the band's tiles; at the last level also the
//                            rows' final bytes
//     3  FinalRowsKernel     region rows: the final bytes, unless the last
//                            level wrote them
//
//   region with tile levels, sweeps (no memory for the tables, or tests)   SweepLevels
//     1  PlateSumKernel      region rows: the seed sums, merged under the lock
//     2  per level L:  LevelTileRowsKernel (fine levels, bands of tile rows,
//                      sums and colours) or LevelRowsKernel (coarse levels,
//                      region rows, sums merged) then ColourRows
//     3  FinalPlateKernel    region rows: the final bytes
//
//   region too small for tiles
//     1  PlateSumKernel, then the corrected background copied and
//        PlateSeedKernel putting the seed on covered pixels
#include "stages/backing_plate.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>
#include "imaging/dispatch.h"
#include "imaging/pixel_cursor.h"
#include "imaging/region_executor.h"
#include "platform/processors.h"
#include "render/keyer.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// A covered pixel with a value of its own (see above), gathered once with
// what its updates read, so that the levels walk a short list instead of
// the images.
struct OwnPixel {
    int32_t x, y;       // region coordinates
    uint8_t matte;
    uint8_t background[3];   // the corrected background, red, green, blue
    uint8_t value[3];        // after the level before the one being summed
};

struct PlateLevels {
    const CKeyer* engine;
    int32_t left, top, width, height;   // the region
    uint8_t seed[3];
    std::vector<PlateLevel> levels;
    std::vector<uint8_t> ownCols;   // columns, and rows, that some level leaves out
    std::vector<uint8_t> ownRows;
    int level;                       // the level being summed
    // Not cleared when made: the jobs that sum a tile clear it, and a
    // colour is read only once its tile has been summed, so the first touch
    // of these pages happens on every slot.
    std::unique_ptr<TileSums[]> sums;      // the level's tiles
    std::unique_ptr<TileColour[]> colours;       // the level's tiles, once summed
    std::unique_ptr<TileColour[]> lastColours;   // the level before

    // Summed-area tables of the static planes, kept only at the columns and
    // rows where some level's tiles begin or end: entry (iy, ix) sums the
    // rows above tableY[iy] and the columns left of tableX[ix]. Each band of
    // rows that built them holds its own rows' sums from the band's top; the
    // bands above are added when an entry is read. 32-bit sums that wrap: a
    // rectangle's sum comes out exact as long as it fits in 32 bits, which
    // the region's size guarantees before they are used.
    struct Entry {
        uint32_t opaque;   // opaque pixels without own values
        uint32_t own;      // covered pixels with own values
        uint32_t border;
        uint32_t borderSum[3];
    };
    std::vector<int32_t> tableX, tableY;
    std::vector<int32_t> xIndex, yIndex;   // a column's (row's) place in tableX (tableY), or −1
    std::vector<int32_t> cellOf;           // per column: the table column at or left of it
    std::vector<uint8_t> ownColMask;       // per column: 0xFF where ownCols is set
    std::unique_ptr<Entry[]> table;   // not cleared: every entry is written
    // Per band of region rows: its first row and its sums at tableX.
    std::vector<std::pair<int32_t, std::vector<Entry>>> bandTotals;   // top band first, once sorted
    std::vector<int32_t> lineBand;    // per table row: the band that holds its last row
    std::vector<size_t> bandLines;    // per band: its first table row; the row count last
    bool absolute;   // the offsets have been added into the table
    bool fixing;     // the current run adds them (pieces of the own list)
    // The seed sums, gathered by the same bands.
    uint64_t seedSum[3], seedBorder, seedCovered;
    // Covered pixels with own values, in row order, and where each region
    // row's start in that list (height + 1 entries).
    std::vector<OwnPixel> own;
    std::vector<uint32_t> ownRowStart;
    std::vector<std::pair<int32_t, std::vector<OwnPixel>>> ownBands;
    uint32_t ownChunks;   // the pieces the own list is cut into for a level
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

// Colours of tile rows [first, end) of the current level, from their sums
// (rowSums: those of row first).
void ColourRows(PlateLevels& c, int32_t first, int32_t end, const TileSums* rowSums) {
    const PlateLevel& level = c.levels[size_t(c.level)];
    const int32_t across = level.cols.count;
    for (int32_t r = first; r < end; ++r) {
        const uint64_t h = uint64_t(level.rows.size[size_t(r)]);
        for (int32_t t = 0; t < across; ++t) {
            const size_t index = size_t(r) * size_t(across) + size_t(t);
            const TileSums& s = rowSums[size_t(r - first) * size_t(across) + size_t(t)];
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
    ColourRows(c, first, end, sums);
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

void AddEntry(TableEntry* to, const TableEntry& from) {
    to->opaque += from.opaque;
    to->own += from.own;
    to->border += from.border;
    for (int k = 0; k < 3; ++k) to->borderSum[k] += from.borderSum[k];
}

void SubEntry(TableEntry* to, const TableEntry& from) {
    to->opaque -= from.opaque;
    to->own -= from.own;
    to->border -= from.border;
    for (int k = 0; k < 3; ++k) to->borderSum[k] -= from.borderSum[k];
}

inline int32_t LowestBit(uint64_t v) { return __builtin_ctzll(v); }

// One region row's pixels by class: covered pixels with own values and
// border backing (matte 0, edge map set) as bits, one per column (bit x % 64
// of word x / 64); opaque pixels without own values added to per-column
// counts.
struct RowBits {
    std::vector<uint64_t> own, border;
    std::vector<uint8_t> opaque;   // per column: opaque pixels since the last fold
};

void ClassifyRow(const PlateLevels& c, const uint8_t* m, int32_t mStep, const uint8_t* e, int32_t eStep,
                 bool ownRow, RowBits& bits) {
    const int32_t width = c.width;
    std::fill(bits.own.begin(), bits.own.end(), 0);
    std::fill(bits.border.begin(), bits.border.end(), 0);
    int32_t x = 0;
#if defined(__SSE2__)
    if (mStep == 1 && eStep == 1) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i full = _mm_set1_epi8(static_cast<char>(-1));
        const __m128i rowOwn = ownRow ? full : zero;
        const uint8_t* ownCols = c.ownColMask.data();
        uint8_t* counts = bits.opaque.data();
        for (; x + 16 <= width; x += 16) {
            const __m128i mv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + x));
            const __m128i ev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + x));
            const __m128i own = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ownCols + x)), rowOwn);
            const __m128i clear = _mm_cmpeq_epi8(mv, zero);
            const __m128i solid = _mm_andnot_si128(own, _mm_cmpeq_epi8(mv, full));
            const __m128i border = _mm_andnot_si128(_mm_cmpeq_epi8(ev, zero), clear);
            const __m128i mixed = _mm_andnot_si128(_mm_or_si128(clear, solid), full);
            const size_t word = size_t(x) >> 6;
            const int shift = x & 63;
            __m128i* count = reinterpret_cast<__m128i*>(counts + x);
            _mm_storeu_si128(count, _mm_sub_epi8(_mm_loadu_si128(count), solid));   // solid lanes are -1
            bits.own[word] |= uint64_t(uint32_t(_mm_movemask_epi8(mixed))) << shift;
            bits.border[word] |= uint64_t(uint32_t(_mm_movemask_epi8(border))) << shift;
        }
    }
#endif
    for (; x < width; ++x) {
        const uint8_t a = m[ptrdiff_t(x) * mStep];
        const uint64_t bit = uint64_t(1) << (x & 63);
        const size_t word = size_t(x) >> 6;
        if (a == 255 && !ownRow && !c.ownCols[size_t(x)])
            ++bits.opaque[size_t(x)];
        else if (a)
            bits.own[word] |= bit;
        else if (e[ptrdiff_t(x) * eStep])
            bits.border[word] |= bit;
    }
}

// Adds the cells' sums (rows since the last fold, per table column) and
// the opaque pixels' per-column counts to the running sums from the band's
// top, which are cumulative along the row; returns the opaque pixels added.
uint64_t Fold(const int32_t* tableX, std::vector<TableEntry>& sums, std::vector<TableEntry>& cells,
              std::vector<uint8_t>& opaque) {
    TableEntry run = TableEntry{0, 0, 0, {0, 0, 0}};
    for (size_t ix = 1; ix < sums.size(); ++ix) {
        uint32_t solid = 0;
        for (int32_t x = tableX[ix - 1]; x < tableX[ix]; ++x) {
            solid += opaque[size_t(x)];
            opaque[size_t(x)] = 0;
        }
        cells[ix - 1].opaque += solid;
        AddEntry(&run, cells[ix - 1]);
        AddEntry(&sums[ix], run);
        cells[ix - 1] = TableEntry{0, 0, 0, {0, 0, 0}};
    }
    return run.opaque;
}

// A band of region rows: the seed sums; the sums of the static planes from
// the band's top down to each table row in the band, at the table's
// columns; and the band's covered pixels with own values.
int TableRowsKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    PlateLevels& c = *static_cast<PlateLevels*>(job->context);
    const CKeyer* keyer = c.engine;
    const size_t across = c.tableX.size();
    const int32_t* tableX = c.tableX.data();
    const int32_t* cellOf = c.cellOf.data();
    std::vector<TableEntry> sums(across, TableEntry{0, 0, 0, {0, 0, 0}});
    std::vector<TableEntry> cells(across, TableEntry{0, 0, 0, {0, 0, 0}});
    std::vector<OwnPixel> own;
    RowBits bits;
    const size_t words = size_t(c.width + 63) / 64;
    bits.opaque.assign(size_t(c.width) + 16, 0);
    bits.own.resize(words);
    bits.border.resize(words);
    uint64_t seedSum[3] = {0, 0, 0}, seedBorder = 0, covered = 0;
    int unfolded = 0;
    const int32_t mStep = keyer->matte->GetLayout().pixelStep;
    const int32_t eStep = keyer->edgeMap->GetLayout().pixelStep;
    const int32_t gStep = keyer->bgCorrected->GetLayout().pixelStep;
    const int32_t bStep = keyer->bg->GetLayout().pixelStep;
    for (int32_t row = 0; row < job->height; ++row) {
        const int32_t fy = job->y + row, y = fy - c.top;
        const uint8_t* m = keyer->matte->PixelAddress(c.left, fy);
        const uint8_t* e = keyer->edgeMap->PixelAddress(c.left, fy);
        const uint8_t* g = keyer->bgCorrected->PixelAddress(c.left, fy);
        const uint8_t* b = keyer->bg->PixelAddress(c.left, fy);
        ClassifyRow(c, m, mStep, e, eStep, c.ownRows[size_t(y)] != 0, bits);

        // Border backing: the seed sums the background, the tables the
        // corrected background.
        for (size_t w = 0; w < words; ++w)
            for (uint64_t v = bits.border[w]; v; v &= v - 1) {
                const int32_t x = int32_t(w * 64) + LowestBit(v);
                const uint8_t* bp = b + ptrdiff_t(x) * bStep;
                const uint8_t* gp = g + ptrdiff_t(x) * gStep;
                ++seedBorder;
                TableEntry& cell = cells[size_t(cellOf[x])];
                ++cell.border;
                for (int k = 0; k < 3; ++k) {
                    seedSum[k] += bp[k];
                    cell.borderSum[k] += gp[k];
                }
            }
        for (size_t w = 0; w < words; ++w)
            for (uint64_t v = bits.own[w]; v; v &= v - 1) {
                const int32_t x = int32_t(w * 64) + LowestBit(v);
                const uint8_t* gp = g + ptrdiff_t(x) * gStep;
                own.push_back(OwnPixel{x, y, m[ptrdiff_t(x) * mStep], {gp[0], gp[1], gp[2]}, {0, 0, 0}});
                ++cells[size_t(cellOf[x])].own;
                ++covered;
            }
        // A table row, the band's last row, or counts about to overflow: the
        // cells and counts since the last fold join the sums.
        const int32_t iy = c.yIndex[size_t(y) + 1];
        if (iy >= 0 || row + 1 == job->height || ++unfolded == 255) {
            covered += Fold(tableX, sums, cells, bits.opaque);
            unfolded = 0;
        }
        if (iy >= 0) std::copy(sums.begin(), sums.end(), c.table.get() + size_t(iy) * across);
    }
    if (!job->Lock()) return 0;
    for (int k = 0; k < 3; ++k) c.seedSum[k] += seedSum[k];
    c.seedBorder += seedBorder;
    c.seedCovered += covered;
    c.ownBands.emplace_back(job->y - c.top, std::move(own));
    c.bandTotals.emplace_back(job->y - c.top, std::move(sums));
    return job->Unlock();
}

// Table entry (iy, ix) with the bands above its band added.
inline TableEntry TableAt(const PlateLevels& c, size_t iy, size_t ix) {
    const size_t across = c.tableX.size();
    TableEntry e = c.table[iy * across + ix];
    if (!c.absolute)
        for (int32_t b = 0; b < c.lineBand[iy]; ++b) AddEntry(&e, c.bandTotals[size_t(b)].second[ix]);
    return e;
}

// Adds the bands above into table columns [first, end) of every table row,
// once; columns are independent, so pieces of them run on every slot.
void AddOffsets(PlateLevels& c, size_t first, size_t end) {
    const size_t across = c.tableX.size();
    if (first >= end) return;
    std::vector<TableEntry> run(end - first, TableEntry{0, 0, 0, {0, 0, 0}});
    for (size_t b = 0; b + 1 < c.bandTotals.size(); ++b) {
        const TableEntry* total = c.bandTotals[b].second.data();
        for (size_t ix = first; ix < end; ++ix) AddEntry(&run[ix - first], total[ix]);
        for (size_t iy = c.bandLines[b + 1]; iy < c.bandLines[b + 2]; ++iy) {
            TableEntry* row = &c.table[iy * across];
            for (size_t ix = first; ix < end; ++ix) AddEntry(&row[ix], run[ix - first]);
        }
    }
}

// A piece of the table columns (the job's rows count columns).
int TableOffsetsKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    PlateLevels& c = *static_cast<PlateLevels*>(job->context);
    AddOffsets(c, size_t(job->y), size_t(job->y) + job->height);
    return 1;
}

// The table's sums over columns [x0, x1) of rows [y0, y1).
inline TableEntry TableRect(const PlateLevels& c, int32_t xFrom, int32_t xTo, int32_t yFrom, int32_t yTo) {
    const size_t x0 = size_t(c.xIndex[size_t(xFrom)]), x1 = size_t(c.xIndex[size_t(xTo)]);
    const size_t y0 = size_t(c.yIndex[size_t(yFrom)]), y1 = size_t(c.yIndex[size_t(yTo)]);
    if (c.absolute) {
        const size_t across = c.tableX.size();
        const TableEntry* top = &c.table[y0 * across];
        const TableEntry* bottom = &c.table[y1 * across];
        TableEntry r = bottom[x1];
        SubEntry(&r, top[x1]);
        SubEntry(&r, bottom[x0]);
        AddEntry(&r, top[x0]);
        return r;
    }
    TableEntry r = TableAt(c, y1, x1);
    SubEntry(&r, TableAt(c, y0, x1));
    SubEntry(&r, TableAt(c, y1, x0));
    AddEntry(&r, TableAt(c, y0, x0));
    return r;
}

// The opaque count alone over such a rectangle.
uint32_t OpaqueRect(const PlateLevels& c, int32_t xFrom, int32_t xTo, int32_t yFrom, int32_t yTo) {
    const size_t x0 = size_t(c.xIndex[size_t(xFrom)]), x1 = size_t(c.xIndex[size_t(xTo)]);
    const size_t y0 = size_t(c.yIndex[size_t(yFrom)]), y1 = size_t(c.yIndex[size_t(yTo)]);
    if (!c.absolute) return TableRect(c, xFrom, xTo, yFrom, yTo).opaque;
    const size_t across = c.tableX.size();
    const TableEntry* top = &c.table[y0 * across];
    const TableEntry* bottom = &c.table[y1 * across];
    return bottom[x1].opaque - top[x1].opaque - bottom[x0].opaque + top[x0].opaque;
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

// Tile rows [first, end) of the current level, whose sums already hold their
// own pixels (unless ownFromTable: the first level, whose covered pixels all
// hold the seed): adds the static sums and the opaque pixels' colours from
// the tables, and gives each tile its colour.
void TileColours(PlateLevels& c, int32_t first, int32_t end, bool ownFromTable, TileSums* rowSums) {
    const int32_t L = c.level;
    const PlateLevel& level = c.levels[size_t(L)];
    const PlateLevel* before = L > 0 ? &c.levels[size_t(L - 1)] : nullptr;
    const GridAxis& rows = level.rows;
    const GridAxis& cols = level.cols;
    const size_t across = size_t(cols.count);
    for (int32_t r = first; r < end; ++r) {
        const int32_t ty0 = rows.start[size_t(r)], ty1 = ty0 + rows.size[size_t(r)];
        if (ty1 <= ty0) continue;
        for (int32_t t = 0; t < cols.count; ++t) {
            const int32_t tx0 = cols.start[size_t(t)], tx1 = tx0 + cols.size[size_t(t)];
            if (tx1 <= tx0) continue;
            TileSums& s = rowSums[size_t(r - first) * across + size_t(t)];
            const TableEntry whole = TableRect(c, tx0, tx1, ty0, ty1);
            s.border += whole.border;
            for (int k = 0; k < 3; ++k) s.borderSum[k] += whole.borderSum[k];
            if (!before) {
                const uint64_t n = uint64_t(whole.opaque) + (ownFromTable ? whole.own : 0);
                s.covered += n;
                for (int k = 0; k < 3; ++k) s.coveredSum[k] += n * c.seed[k];
            } else {
                const std::vector<PlateLevels::Overlap>& over = c.rowOverlaps[size_t(L)][size_t(r)];
                const std::vector<PlateLevels::Overlap>& overCols = c.colOverlaps[size_t(L)][size_t(t)];
                for (const PlateLevels::Overlap& ro : over)
                    for (const PlateLevels::Overlap& co : overCols) {
                        const uint32_t n = OpaqueRect(c, co.from, co.to, ro.from, ro.to);
                        if (!n) continue;
                        const uint8_t* u =
                            c.lastColours[size_t(ro.cell) * size_t(before->cols.count) + size_t(co.cell)].opaque;
                        s.covered += n;
                        for (int k = 0; k < 3; ++k) s.coveredSum[k] += uint64_t(n) * u[k];
                    }
            }
        }
    }
    ColourRows(c, first, end, rowSums);
}

// Brings an own pixel to its value after the level before the current one
// (from the first level on, which sums the seed).
inline void UpdateOwn(const PlateLevels& c, const PlateLevel* before, OwnPixel& p) {
    if (!before) return;
    const int32_t ur = before->rows.cell[size_t(p.y)], uc = before->cols.cell[size_t(p.x)];
    if (ur >= 0 && uc >= 0) {
        const TileColour& u = c.lastColours[size_t(ur) * size_t(before->cols.count) + size_t(uc)];
        if (p.matte == 255) {
            for (int k = 0; k < 3; ++k) p.value[k] = u.opaque[k];
        } else {
            const double alpha = p.matte / 255.0;
            for (int k = 0; k < 3; ++k) p.value[k] = Mix(alpha, u.tile[k], p.background[k]);
        }
    } else if (c.level == 1) {
        for (int k = 0; k < 3; ++k) p.value[k] = c.seed[k];   // left out by the first level
    }
    // Otherwise left out by the level before: an older value.
}

// What an own pixel holds while the current level sums it.
inline const uint8_t* Held(const PlateLevels& c, const OwnPixel& p) { return c.level == 0 ? c.seed : p.value; }

// Brings a partly covered pixel up to the level before and adds it to its
// tile of `level` in `sums`, whose rows start at tile row `firstRow`.
inline void AddOwnPixel(const PlateLevels& c, const PlateLevel* before, const PlateLevel& level,
                        OwnPixel& p, TileSums* sums, int32_t firstRow) {
    UpdateOwn(c, before, p);
    const int32_t tr = level.rows.cell[size_t(p.y)], tc = level.cols.cell[size_t(p.x)];
    if (tr < 0 || tc < 0) return;
    TileSums& s = sums[size_t(tr - firstRow) * size_t(level.cols.count) + size_t(tc)];
    const uint8_t* v = Held(c, p);
    ++s.covered;
    for (int k = 0; k < 3; ++k) s.coveredSum[k] += v[k];
}

// The end of the run of matte 0 that starts at column x of a row.
template <int32_t kMatteStep>
int32_t ClearRunEnd(const uint8_t* m, int32_t mStep, int32_t x, int32_t width) {
    int32_t end = x + 1;
#if defined(__SSE2__)
    if (kMatteStep == 1) {
        const __m128i zero = _mm_setzero_si128();
        while (end + 16 <= width &&
               _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + end)), zero)) ==
                   0xFFFF)
            end += 16;
    }
#endif
    while (end < width && m[ptrdiff_t(end) * mStep] == 0) ++end;
    return end;
}

// One region row's final bytes, with steps known at compile time where they
// are the usual ones (0 for any other).
template <int32_t kMatteStep, int32_t kBackgroundStep, int32_t kPlateStep>
void FinalRow(const uint8_t* m, int32_t mStep, const uint8_t* g, int32_t gStep, uint8_t* q, int32_t qStep,
              int32_t width, const int32_t* cell, const TileColour* colours) {
    if (kMatteStep) mStep = kMatteStep;
    if (kBackgroundStep) gStep = kBackgroundStep;
    if (kPlateStep) qStep = kPlateStep;
    for (int32_t x = 0; x < width;) {
        const uint8_t a = m[ptrdiff_t(x) * mStep];
        if (a == 0) {
            // The backing, a run at a time.
            const int32_t end = ClearRunEnd<kMatteStep>(m, mStep, x, width);
            const uint8_t* from = g + ptrdiff_t(x) * gStep;
            uint8_t* to = q + ptrdiff_t(x) * qStep;
            if (kBackgroundStep == 3 && kPlateStep == 3) {
                std::memcpy(to, from, size_t(end - x) * 3);
            } else {
                for (int32_t i = x; i < end; ++i, from += gStep, to += qStep) {
                    to[0] = from[0];
                    to[1] = from[1];
                    to[2] = from[2];
                }
            }
            x = end;
            continue;
        }
        const int32_t t = cell[x];
        if (colours && t >= 0) {
            const TileColour& u = colours[t];
            uint8_t* to = q + ptrdiff_t(x) * qStep;
            if (a == 255) {
                to[0] = u.opaque[0];
                to[1] = u.opaque[1];
                to[2] = u.opaque[2];
            } else {
                const uint8_t* from = g + ptrdiff_t(x) * gStep;
                const double alpha = a / 255.0;
                for (int k = 0; k < 3; ++k) to[k] = Mix(alpha, u.tile[k], from[k]);
            }
        }
        // Otherwise left out by the last level: its own value follows.
        ++x;
    }
}

// The region's final bytes in region rows [y0, y1): backing where the matte
// is 0, the last level's colours on covered pixels, and their own values on
// covered pixels the last level leaves out.
void FinalRows(const PlateLevels& c, int32_t y0, int32_t y1) {
    const CKeyer* keyer = c.engine;
    const PlateLevel& level = c.levels.back();
    const int32_t* cell = level.cols.cell.data();
    const int32_t mStep = keyer->matte->GetLayout().pixelStep;
    const int32_t gStep = keyer->bgCorrected->GetLayout().pixelStep;
    const int32_t qStep = keyer->backingPlate->GetLayout().pixelStep;
    auto row = FinalRow<0, 0, 0>;
    if (mStep == 1 && qStep == 3 && gStep == 3) row = FinalRow<1, 3, 3>;
    if (mStep == 1 && qStep == 3 && gStep == 4) row = FinalRow<1, 4, 3>;
    for (int32_t y = y0; y < y1; ++y) {
        const int32_t fy = c.top + y;
        uint8_t* q = keyer->backingPlate->PixelAddress(c.left, fy);
        const int32_t r = level.rows.cell[size_t(y)];
        const TileColour* colours = r >= 0 ? &c.colours[size_t(r) * size_t(level.cols.count)] : nullptr;
        row(keyer->matte->PixelAddress(c.left, fy), mStep, keyer->bgCorrected->PixelAddress(c.left, fy), gStep, q,
            qStep, c.width, cell, colours);
        for (uint32_t i = c.ownRowStart[size_t(y)]; i < c.ownRowStart[size_t(y) + 1]; ++i) {
            const OwnPixel& p = c.own[i];
            if (colours && cell[p.x] >= 0) continue;
            const uint8_t* v = c.levels.size() == 1 ? c.seed : p.value;
            uint8_t* out = q + ptrdiff_t(p.x) * qStep;
            out[0] = v[0];
            out[1] = v[1];
            out[2] = v[2];
        }
    }
}

int FinalRowsKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    const PlateLevels& c = *static_cast<const PlateLevels*>(job->context);
    FinalRows(c, job->y - c.top, job->y - c.top + job->height);
    return 1;
}

// A band of the level's tile rows (the job's rows count tile rows), with
// the region rows they hold and any left-out rows at the region's edges:
// brings the own pixels of those rows up to the level before and adds them
// to their tiles, gives each tile its sums from the tables and its colour,
// and at the last level writes the rows' final bytes.
int LevelBandKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    PlateLevels& c = *static_cast<PlateLevels*>(job->context);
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
    // The band's own sums, made and released on its slot.
    std::vector<TileSums> sums(size_t(end - first) * across, TileSums{});
    for (uint32_t i = c.ownRowStart[size_t(y0)]; i < c.ownRowStart[size_t(y1)]; ++i)
        AddOwnPixel(c, before, level, c.own[i], sums.data(), first);
    TileColours(c, first, end, false, sums.data());
    if (size_t(L) + 1 == c.levels.size()) FinalRows(c, y0, y1);
    return 1;
}

// A piece of the own list (the job's rows count pieces) for a level with
// few tiles: brings its pixels up to the level before and adds them to
// their tiles, merged under the lock. The tiles' colours follow once every
// piece is in. The first such run also adds the bands' offsets into its
// share of the table rows, which nothing reads while it runs.
int OwnPiecesKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    PlateLevels& c = *static_cast<PlateLevels*>(job->context);
    if (c.fixing) {
        const uint64_t across = c.tableX.size();
        AddOffsets(c, size_t(uint64_t(job->y) * across / c.ownChunks),
                   size_t(uint64_t(job->y + job->height) * across / c.ownChunks));
    }
    const int32_t L = c.level;
    const PlateLevel& level = c.levels[size_t(L)];
    const PlateLevel* before = L > 0 ? &c.levels[size_t(L - 1)] : nullptr;
    const uint64_t n = c.own.size();
    const size_t from = size_t(uint64_t(job->y) * n / c.ownChunks);
    const size_t to = size_t(uint64_t(job->y + job->height) * n / c.ownChunks);
    if (from >= to) return 1;
    const GridAxis& rows = level.rows;
    const GridAxis& cols = level.cols;
    const size_t across = size_t(cols.count);
    // The pixels run in row order: the tile rows they meet.
    int32_t firstRow = -1, lastRow = -1;
    for (int32_t y = c.own[from].y; y <= c.own[to - 1].y; ++y) {
        const int32_t r = rows.cell[size_t(y)];
        if (r < 0) continue;
        if (firstRow < 0) firstRow = r;
        lastRow = r;
    }
    std::vector<TileSums> local;
    if (firstRow >= 0) local.assign(size_t(lastRow - firstRow + 1) * across, TileSums{});
    for (size_t i = from; i < to; ++i) AddOwnPixel(c, before, level, c.own[i], local.data(), firstRow);
    if (firstRow < 0) return 1;
    if (!job->Lock()) return 0;
    AddSums(&c.sums[size_t(firstRow) * across], local.data(), local.size());
    return job->Unlock();
}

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

// The tables, the seed sums and the list of own pixels, in one banded pass
// over the region; false when the region is too large for 32-bit rectangle
// sums, there is no memory for them, or the pass failed, and the levels are
// swept instead.
bool BuildTablesOrFail(PlateLevels& c, const RegionOfInterest& roi) {
    const uint64_t pixels = uint64_t(c.width) * uint64_t(c.height);
    if (pixels * 255u > 0xFFFFFFFFu || g_sweepLevels.load()) return false;
    c.tableX = TableLines(c.levels, true, c.width);
    c.tableY = TableLines(c.levels, false, c.height);
    c.xIndex = LineIndex(c.tableX, c.width);
    c.yIndex = LineIndex(c.tableY, c.height);
    c.cellOf.assign(size_t(c.width), 0);
    for (size_t ix = 0; ix + 1 < c.tableX.size(); ++ix)
        for (int32_t x = c.tableX[ix]; x < c.tableX[ix + 1]; ++x) c.cellOf[size_t(x)] = int32_t(ix);
    // Padded so that the last 16 columns can be read as one vector.
    c.ownColMask.assign(size_t(c.width) + 16, 0);
    for (int32_t x = 0; x < c.width; ++x) c.ownColMask[size_t(x)] = c.ownCols[size_t(x)] ? 0xFF : 0;
    const size_t across = c.tableX.size();
    c.table.reset(new TableEntry[across * c.tableY.size()]);
    c.seedSum[0] = c.seedSum[1] = c.seedSum[2] = 0;
    c.seedBorder = c.seedCovered = 0;
    c.absolute = c.fixing = false;
    if (!RunRowBands(roi, TableRowsKernel, &c)) return false;

    // The bands in order, and the table rows each one holds.
    std::sort(c.bandTotals.begin(), c.bandTotals.end(),
              [](const std::pair<int32_t, std::vector<TableEntry>>& a,
                 const std::pair<int32_t, std::vector<TableEntry>>& b) { return a.first < b.first; });
    std::vector<int32_t> bandStarts;
    for (const auto& band : c.bandTotals) bandStarts.push_back(band.first);
    std::fill(c.table.get(), c.table.get() + across, TableEntry{0, 0, 0, {0, 0, 0}});
    c.lineBand.assign(c.tableY.size(), 0);
    for (size_t iy = 1; iy < c.tableY.size(); ++iy)
        c.lineBand[iy] = int32_t(std::upper_bound(bandStarts.begin(), bandStarts.end(), c.tableY[iy] - 1) -
                                 bandStarts.begin()) - 1;
    c.bandLines.assign(bandStarts.size() + 1, c.tableY.size());
    for (size_t iy = c.tableY.size(); iy-- > 0;) c.bandLines[size_t(c.lineBand[iy])] = iy;
    for (size_t b = bandStarts.size(); b-- > 1;) c.bandLines[b - 1] = std::min(c.bandLines[b - 1], c.bandLines[b]);

    std::sort(c.ownBands.begin(), c.ownBands.end(),
              [](const std::pair<int32_t, std::vector<OwnPixel>>& a,
                 const std::pair<int32_t, std::vector<OwnPixel>>& b) { return a.first < b.first; });
    size_t owned = 0;
    for (const auto& band : c.ownBands) owned += band.second.size();
    c.own.reserve(owned);
    for (const auto& band : c.ownBands) c.own.insert(c.own.end(), band.second.begin(), band.second.end());
    c.ownBands.clear();
    c.ownRowStart.assign(size_t(c.height) + 1, 0);
    for (const OwnPixel& p : c.own) ++c.ownRowStart[size_t(p.y) + 1];
    for (size_t y = 1; y <= size_t(c.height); ++y) c.ownRowStart[y] += c.ownRowStart[y - 1];
    c.ownChunks = uint32_t(std::min<size_t>(c.own.size(), 4096));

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

// Levels with at most this many tiles take their own pixels in pieces of the
// own list, on every slot, and their colours on the calling thread; larger
// ones in bands of tile rows, each band giving its tiles their colours.
const size_t kFewTiles = 2048;
std::atomic<bool> g_tileBands{false};

// The levels from the coarsest tile down, from the tables; false on failure.
int RefineFromTables(PlateLevels& c, const RegionOfInterest& roi) {
    const int levels = int(c.levels.size());
    bool finished = false;
    for (int L = 0; L < levels; ++L) {
        c.level = L;
        const PlateLevel& level = c.levels[size_t(L)];
        const int32_t across = level.cols.count, down = level.rows.count;
        const size_t tiles = size_t(across) * size_t(down);
        if (tiles <= kFewTiles && !g_tileBands.load()) {
            std::fill(c.sums.get(), c.sums.get() + tiles, TileSums{});
            // The first level's covered pixels all hold the seed: the tables count them.
            if (L > 0 && !c.own.empty()) {
                const RegionOfInterest pieces = ProcessingRegion(1, int32_t(c.ownChunks), 0, RECT{0, 0, 0, 0});
                c.fixing = !c.absolute;
                const int run = RunRowBands(pieces, OwnPiecesKernel, &c);
                c.fixing = false;
                if (!run) return 0;
                c.absolute = true;
            }
            TileColours(c, 0, down, L == 0, c.sums.get());
        } else {
            if (!c.absolute) {
                const RegionOfInterest columns = ProcessingRegion(1, int32_t(c.tableX.size()), 0, RECT{0, 0, 0, 0});
                if (!RunRowBands(columns, TableOffsetsKernel, &c)) return 0;
                c.absolute = true;
            }
            const RegionOfInterest tileRows = ProcessingRegion(across, down, 0, RECT{0, 0, 0, 0});
            if (!RunRowBands(tileRows, LevelBandKernel, &c)) return 0;
            finished = L + 1 == levels;
        }
        if (L + 1 < levels) std::swap(c.colours, c.lastColours);
    }
    return finished ? 1 : RunRowBands(roi, FinalRowsKernel, &c);
}

// The grids of every level and the tile sums and colours; false when a
// grid cannot be laid out.
bool LayLevels(PlateLevels& c, CKeyer* engine, const RegionOfInterest& roi, int levels, int32_t tile) {
    c.engine = engine;
    c.left = roi.region.left;
    c.top = roi.region.top;
    c.width = roi.region.right - roi.region.left + 1;
    c.height = roi.region.bottom - roi.region.top + 1;
    c.levels.resize(size_t(levels));
    c.ownCols.assign(size_t(c.width), 0);
    c.ownRows.assign(size_t(c.height), 0);
    size_t most = 0;
    for (int L = 0; L < levels; ++L, tile /= 2) {
        PlateLevel& level = c.levels[size_t(L)];
        PlateGrid grid;
        if (!grid.Lay(roi, tile, &level)) return false;
        for (int32_t x = 0; x < c.width; ++x)
            if (level.cols.cell[size_t(x)] < 0) c.ownCols[size_t(x)] = 1;
        for (int32_t y = 0; y < c.height; ++y)
            if (level.rows.cell[size_t(y)] < 0) c.ownRows[size_t(y)] = 1;
        most = std::max(most, size_t(level.cols.count) * size_t(level.rows.count));
    }
    // The tables' levels keep only the coarse levels' sums here; the
    // sweeps make their own.
    c.sums.reset(new TileSums[std::min(most, kFewTiles)]);
    c.colours.reset(new TileColour[most]);
    c.lastColours.reset(new TileColour[most]);
    return true;
}

// Where the sweeps' runs of columns start: each level's and the level
// before's tile edges and the own columns.
void LayRuns(PlateLevels& c) {
    const int levels = int(c.levels.size());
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
}

// The levels swept pixel by pixel over the plate, which holds the copy of
// the corrected background and the seed; false on failure.
int SweepLevels(PlateLevels& c, const RegionOfInterest& roi) {
    LayRuns(c);
    size_t most = 0;
    for (const PlateLevel& level : c.levels)
        most = std::max(most, size_t(level.cols.count) * size_t(level.rows.count));
    c.sums.reset(new TileSums[most]);
    const int levels = int(c.levels.size());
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
            std::fill(c.sums.get(), c.sums.get() + ptrdiff_t(across) * down, TileSums{});
            if (!RunRowBands(roi, LevelRowsKernel, &c)) return 0;
            ColourRows(c, 0, down, c.sums.get());
        }
        if (L + 1 < levels) std::swap(c.colours, c.lastColours);
    }
    return RunRowBands(roi, FinalPlateKernel, &c);
}

}  // namespace

void PlateLevelsInTileBands(bool bands) { g_tileBands.store(bands); }

int CKeyer::BuildBackingPlate() {
    const RegionOfInterest roi = Region();
    if (roi.missed) return 1;
    const int32_t w = roi.region.right - roi.region.left + 1;
    const int32_t h = roi.region.bottom - roi.region.top + 1;
    const RECT area = ExclusiveRect(roi.region);
    int32_t tile = 0;
    const int levels = PlateLevelCount(w, h, &tile);

    // With tile levels, one pass gives the seed sums and the tables the
    // levels are summed from.
    std::unique_ptr<PlateLevels> laid;
    bool tables = false;
    if (levels > 0) {
        try {
            laid.reset(new PlateLevels);
            tables = LayLevels(*laid, this, roi, levels, tile) && BuildTables(*laid, roi);
        } catch (...) {
            tables = false;
        }
        if (!tables) laid.reset();
    }

    PlateSums sums = {this, 0, 0, 0, 0, 0};
    if (tables) {
        sums.sumRed = laid->seedSum[0];
        sums.sumGreen = laid->seedSum[1];
        sums.sumBlue = laid->seedSum[2];
        sums.borderCount = laid->seedBorder;
        sums.coveredCount = laid->seedCovered;
    } else {
        CRowStripExecutor bands(0);
        bands.SetBandsPerSlot(kBandsPerSlot);
        if (!RunOnRegion(bands, roi, PlateSumKernel, &sums)) return 0;
    }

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

    const uint8_t seedBytes[3] = {static_cast<uint8_t>(seed[0]), static_cast<uint8_t>(seed[1]),
                                  static_cast<uint8_t>(seed[2])};

    if (levels == 0) {
        // Too small for tiles: the backing with the seed on covered pixels.
        CRowStripExecutor bands(0);
        bands.SetBandsPerSlot(kBandsPerSlot);
        if (!backingPlate->CopyArea(bgCorrected, area)) return 0;
        PlateFill fill = {this, {seedBytes[0], seedBytes[1], seedBytes[2]}};
        if (!RunOnRegion(bands, roi, PlateSeedKernel, &fill)) return 0;
    } else {
        try {
            if (tables) {
                for (int k = 0; k < 3; ++k) laid->seed[k] = seedBytes[k];
                if (!RefineFromTables(*laid, roi)) return 0;
            } else {
                // The sweeps keep the own values in the plate itself.
                PlateLevels c;
                if (!LayLevels(c, this, roi, levels, tile)) return 0;
                for (int k = 0; k < 3; ++k) c.seed[k] = seedBytes[k];
                if (!SweepLevels(c, roi)) return 0;
            }
        } catch (...) {
            return 0;   // no memory for the grids or the sums
        }
    }

    plateDirty = 1;
    compositeDirty = 1;
    return 1;
}
