// The backing plate: the corrected background with the pixels hidden by the
// subject replaced by an estimate of the backing behind it. A seed colour is
// refined coarse to fine on centred grids of square tiles, each covered tile
// taking the mean of its covered pixels and of the backing at the border.
#include "stages/backing_plate.h"

#include <algorithm>
#include <cstddef>
#include "imaging/dispatch.h"
#include "imaging/pixel_cursor.h"
#include "imaging/region_executor.h"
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
    PixelCursor m(keyer->matte, job), e(keyer->edgeMap, job), b(keyer->bg, job);

    uint64_t red = 0, green = 0, blue = 0, border = 0, covered = 0;
    for (uint16_t row = 0; row < job->height; ++row) {
        for (uint16_t col = 0; col < job->width; ++col) {
            if (*m.p) {
                ++covered;
            } else if (*e.p) {
                ++border;
                red += b.p[0];
                green += b.p[1];
                blue += b.p[2];
            }
            m.Next();
            e.Next();
            b.Next();
        }
        m.NextRow();
        e.NextRow();
        b.NextRow();
    }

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
    PixelCursor m(keyer->matte, job), p(keyer->backingPlate, job);
    for (uint16_t row = 0; row < job->height; ++row) {
        for (uint16_t col = 0; col < job->width; ++col) {
            if (*m.p) {
                p.p[0] = red;
                p.p[1] = green;
                p.p[2] = blue;
            }
            m.Next();
            p.Next();
        }
        m.NextRow();
        p.NextRow();
    }
    return 1;
}

// One tile of one level, already clipped to the region and not empty, with
// its top-left pixel at (x, y).
static void RefineTile(const CKeyer* keyer, int32_t x, int32_t y, uint16_t w, int32_t h) {
    // First pass: plate colours of the covered pixels (j, F) and of the
    // border backing (i, G).
    uint64_t j = 0, i = 0;
    uint64_t coveredSum[3] = {0, 0, 0};
    uint64_t borderSum[3] = {0, 0, 0};
    {
        PixelCursor m(keyer->matte, x, y, w), e(keyer->edgeMap, x, y, w);
        PixelCursor p(keyer->backingPlate, x, y, w);
        for (int32_t row = 0; row < h; ++row) {
            for (int32_t col = 0; col < w; ++col) {
                if (*m.p) {
                    ++j;
                    coveredSum[0] += p.p[0];
                    coveredSum[1] += p.p[1];
                    coveredSum[2] += p.p[2];
                } else if (*e.p) {
                    ++i;
                    borderSum[0] += p.p[0];
                    borderSum[1] += p.p[1];
                    borderSum[2] += p.p[2];
                }
                m.Next();
                e.Next();
                p.Next();
            }
            m.NextRow();
            e.NextRow();
            p.NextRow();
        }
    }
    if (j == 0) return;

    // Tile colour: the covered mean, pulled towards the border backing's mean
    // by the uncovered share of the tile.
    const uint64_t n = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    double tile[3];
    for (int k = 0; k < 3; ++k) tile[k] = static_cast<double>(coveredSum[k]) / static_cast<double>(j);
    if (j < n && i > 0) {
        const double share = static_cast<double>(n - j) / static_cast<double>(n);
        for (int k = 0; k < 3; ++k)
            tile[k] = tile[k] + share * (static_cast<double>(borderSum[k]) / static_cast<double>(i) - tile[k]);
    }
    const uint8_t opaque[3] = {static_cast<uint8_t>(tile[0]), static_cast<uint8_t>(tile[1]),
                               static_cast<uint8_t>(tile[2])};

    // Second pass: covered pixels take the tile colour, partly opaque ones
    // mixed with the corrected background by their opacity.
    PixelCursor m(keyer->matte, x, y, w), q(keyer->backingPlate, x, y, w);
    PixelCursor c(keyer->bgCorrected, x, y, w);
    for (int32_t row = 0; row < h; ++row) {
        for (int32_t col = 0; col < w; ++col) {
            const uint8_t a = *m.p;
            if (a == 255) {
                q.p[0] = opaque[0];
                q.p[1] = opaque[1];
                q.p[2] = opaque[2];
            } else if (a != 0) {
                const double alpha = a / 255.0;
                for (int k = 0; k < 3; ++k)
                    q.p[k] = static_cast<uint8_t>(alpha * tile[k] + (1.0 - alpha) * c.p[k]);
            }
            m.Next();
            q.Next();
            c.Next();
        }
        m.NextRow();
        q.NextRow();
        c.NextRow();
    }
}

static int PlateTileKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    const CKeyer* keyer = static_cast<const PlateFill*>(job->context)->engine;
    // A single tile, or a band of tile rows walked tile by tile. The centred
    // grid can leave a whole first column or row outside the region; such
    // tiles have a width or height of 0 and are skipped.
    const int32_t across = job->tilesAcross;
    const int32_t down = job->tileRows;
    int32_t dy = 0;
    for (int32_t row = 0; row < down; ++row) {
        const int32_t h = row == 0 ? job->firstTileHeight
                                   : (row == down - 1 ? job->lastTileHeight : job->height);
        int32_t dx = 0;
        for (int32_t col = 0; col < across; ++col) {
            const int32_t w = col == 0 ? job->firstTileWidth
                                       : (col == across - 1 ? job->lastTileWidth : job->width);
            if (w > 0 && h > 0) RefineTile(keyer, job->x + dx, job->y + dy, uint16_t(w), h);
            dx += w;
        }
        dy += h;
    }
    return 1;
}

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

    if (!backingPlate->CopyArea(bgCorrected, area)) return 0;

    PlateFill fill = {this, {static_cast<uint8_t>(seed[0]), static_cast<uint8_t>(seed[1]),
                             static_cast<uint8_t>(seed[2])}};
    if (!RunOnRegion(bands, roi, PlateSeedKernel, &fill)) return 0;

    CTileExecutor tiles(0);
    for (int level = 0; level < levels; ++level) {
        tiles.SetTileSize(tile, tile);
        if (!RunOnRegion(tiles, roi, PlateTileKernel, &fill)) return 0;
        tile /= 2;
    }

    plateDirty = 1;
    compositeDirty = 1;
    return 1;
}
