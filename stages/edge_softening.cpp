// Edge softening: the edge map of distances from the matte's borders, then
// every foreground pixel near a border limited to the edge ramp.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include "imaging/dispatch.h"
#include "imaging/parallel_executor.h"
#include "imaging/pixel_cursor.h"
#include "imaging/region_executor.h"
#include "render/keyer.h"

// The longest distance the edge map holds: the ramp has entries 1 … 10.
static const int kMaxEdgeDistance = 10;

void CKeyer::BuildEdgeRamp(double edgeWidth) {
    const double x = edgeWidth * 71.0 / 3.0;   // ramp depth at the border, per pixel of width
    edgeRamp[0] = 0;
    edgeRampWeight[0] = 0.0;
    for (int i = 0; i < kMaxEdgeDistance; ++i) {
        double v = std::ldexp(x, -i);
        if (v > 200.0) v = 200.0;
        // A negative width would lift the limit above 255; it is never looked
        // up then (no distances are written), but it must stay a byte.
        if (v < 0.0) v = 0.0;
        const int d = i + 1;
        edgeRamp[d] = uint8_t(255.0 - v);
        double weight = 1.0 + (edgeRamp[d] - 255) * 0.01;
        if (weight < 0.33) weight = 0.33;
        edgeRampWeight[d] = weight;
    }
}

// What both passes of the edge stage share: the region as a whole and the
// two reaches, fixed for the run.
struct EdgeContext {
    const CKeyer* keyer;
    int32_t x0, y0, x1, y1;   // the region, inclusive
    int32_t markerReach;      // B: how far backing markers reach from a border
    int32_t longestDistance;  // F: the longest distance walked into the foreground
};

// The minimum rule: an unset entry takes k, a set one the smaller value.
static inline void SetDistance(uint8_t& e, int k) {
    if (e == 0 || k < e) e = uint8_t(k);
}

// Builds the edge map for the job's own rows. The map is defined for the
// region as a whole, so the band re-derives every border event within reach
// of its rows, also those in the neighbouring bands' rows, and writes only
// its own rows: bands never write the same byte, and the result does not
// depend on how the region is split. The matte is only read here.
static int EdgeKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    const EdgeContext* ctx = static_cast<const EdgeContext*>(job->context);
    const ConstPixelPlane m(ctx->keyer->matte);
    const PixelPlane e(ctx->keyer->edgeMap);
    const int32_t X0 = ctx->x0, Y0 = ctx->y0, X1 = ctx->x1, Y1 = ctx->y1;
    const int32_t B = ctx->markerReach;
    const int32_t F = ctx->longestDistance;
    const int32_t ya = job->y;                    // own rows ya … yb
    const int32_t yb = job->y + job->height - 1;
    const auto own = [ya, yb](int32_t y) { return y >= ya && y <= yb; };

    for (int32_t y = ya; y <= yb; ++y)
        for (int32_t x = X0; x <= X1; ++x) e.At(x, y) = 0;

    // Horizontal pass: borders within a row. A border in row y marks the
    // backing in B columns beside it in every row within B rows of y. The
    // rows within reach of an own row are kept as a sliding window: `cover`
    // holds, per column, the change in the number of windows covering it,
    // so a row's marked columns are a running sum across the row.
    const std::unique_ptr<int32_t[]> cover(new (std::nothrow) int32_t[size_t(X1 - X0 + 2)]());
    if (!cover) return 0;
    // Adds (sign 1) or removes (sign -1) the marker spans of row y's borders;
    // on adding an own row, also walks the distances into the foreground.
    const auto borders = [&](int32_t y, int32_t sign) {
        const uint8_t* row = m.Row(y);
        const bool walk = sign > 0 && own(y);
        bool prev = row[X0 * m.step] != 0;
        for (int32_t x = X0 + 1; x <= X1; ++x) {
            const bool cur = row[x * m.step] != 0;
            if (prev == cur) continue;
            prev = cur;
            const int32_t left = x - X0;
            const int32_t right = X1 - x;
            int32_t cx0, cx1;
            if (!cur) {   // leaving the foreground
                cx0 = x;
                cx1 = x + std::min(B, right) - 1;
                if (walk) {
                    const int32_t n = std::min(F, left);
                    for (int32_t k = 1; k <= n && m.At(x - k, y) != 0; ++k)
                        SetDistance(e.At(x - k, y), k);
                }
            } else {      // entering the foreground
                cx0 = x - std::min(B, left);
                cx1 = x - 1;
                if (walk) {
                    const int32_t n = std::min(F, right);
                    for (int32_t k = 1; k <= n && m.At(x + k - 1, y) != 0; ++k)
                        SetDistance(e.At(x + k - 1, y), k);
                }
            }
            if (cx0 > cx1) continue;
            cover[cx0 - X0] += sign;
            cover[cx1 + 1 - X0] -= sign;
        }
    };
    for (int32_t y = std::max(Y0, ya - B); y <= std::min(Y1, ya + B); ++y) borders(y, 1);
    for (int32_t y = ya; y <= yb; ++y) {
        if (y > ya) {
            if (y + B <= Y1) borders(y + B, 1);
            if (y - B - 1 >= Y0) borders(y - B - 1, -1);
        }
        int32_t covered = 0;
        for (int32_t x = X0; x <= X1; ++x) {
            covered += cover[x - X0];
            if (covered > 0 && m.At(x, y) == 0) e.At(x, y) = 1;
        }
    }

    // Vertical pass: borders within a column; markers and distances stay in
    // the column. A border up to max(B, F) rows away can reach the own rows.
    const int32_t reach = std::max(B, F);
    for (int32_t y = std::max(Y0 + 1, ya - reach); y <= std::min(Y1, yb + reach); ++y) {
        const uint8_t* above = m.Row(y - 1);
        const uint8_t* row = m.Row(y);
        const int32_t up = y - Y0;
        const int32_t down = Y1 - y;
        for (int32_t x = X0; x <= X1; ++x) {
            const bool prev = above[x * m.step] != 0;
            const bool cur = row[x * m.step] != 0;
            if (prev == cur) continue;
            if (!cur) {   // leaving the foreground downwards
                const int32_t nMarks = std::min(B, down);
                for (int32_t j = 0; j < nMarks && y + j <= yb; ++j)
                    if (own(y + j) && m.At(x, y + j) == 0) e.At(x, y + j) = 1;
                const int32_t n = std::min(F, up);
                for (int32_t k = 1; k <= n && y - k >= ya && m.At(x, y - k) != 0; ++k)
                    if (own(y - k)) SetDistance(e.At(x, y - k), k);
            } else {      // entering the foreground downwards
                const int32_t nMarks = std::min(B, up);
                for (int32_t j = 1; j <= nMarks && y - j >= ya && m.At(x, y - j) == 0; ++j)
                    if (own(y - j)) e.At(x, y - j) = 1;
                const int32_t n = std::min(F, down);
                for (int32_t k = 1; k <= n && y + k - 1 <= yb && m.At(x, y + k - 1) != 0; ++k)
                    if (own(y + k - 1)) SetDistance(e.At(x, y + k - 1), k);
            }
        }
    }
    return 1;
}

// Limits the matte of every foreground pixel near a border to the ramp value
// for its distance. Runs after every band's edge map is complete, so that no
// band changes the matte while another still reads it.
static int EdgeRampKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    const EdgeContext* ctx = static_cast<const EdgeContext*>(job->context);
    uint8_t ramp[11];
    std::copy(ctx->keyer->edgeRamp, ctx->keyer->edgeRamp + 11, ramp);
    ForEachPixel(
        job,
        [&ramp](uint8_t* m, const uint8_t* e) {
            if (*m != 0 && *e != 0 && ramp[*e] < *m) *m = ramp[*e];
        },
        PixelCursor(ctx->keyer->matte, job), ConstPixelCursor(ctx->keyer->edgeMap, job));
    return 1;
}

int CKeyer::SoftenEdges() {
    const RegionOfInterest roi = Region();
    EdgeContext ctx;
    ctx.keyer = this;
    ctx.x0 = roi.region.left;
    ctx.y0 = roi.region.top;
    ctx.x1 = roi.region.right;
    ctx.y1 = roi.region.bottom;
    const int32_t window = std::max<int32_t>(smoothWindowWidth, smoothWindowHeight);
    ctx.markerReach =
        std::max({int32_t(1 + window / 2), int32_t(2), 4 * std::min(frameWidth, frameHeight) / 576});
    // F: the width truncated, never negative, and never beyond the ramp.
    const double width = settings.transpEdge;
    const int32_t longest = width > 0.0 ? int32_t(std::min(width, double(kMaxEdgeDistance))) : 0;
    ctx.longestDistance = longest;

    // Bands read the matte across their borders: the map must be complete in
    // every band before any band changes the matte.
    CRowStripExecutor executor(0);
    executor.SetClampMargins(1);
    if (!RunOnRegion(executor, roi, EdgeKernel, &ctx)) return 0;
    return RunOnRegion(executor, roi, EdgeRampKernel, &ctx);
}
