// Edge softening: the edge map of distances from the matte's borders, then
// every foreground pixel near a border limited to the edge ramp.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include "imaging/dispatch.h"
#include "imaging/parallel_executor.h"
#include "imaging/pixel_cursor.h"
#include "imaging/region_executor.h"
#include "render/keyer.h"

#if defined(__SSE2__)
#include <emmintrin.h>

static inline __m128i Load16(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
static inline void Store16(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
#endif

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

// Calls fn(i), i rising, for every i in 0 … n − 1 where exactly one of
// a[i·step] and b[i·step] is zero: the borders between backing and
// foreground along a row (b one pixel right of a) or across two rows. Most
// of a matte has none, so sixteen pixels are compared at once where the
// pixels are packed.
template <class Fn>
static inline void ForEachZeroChange(const uint8_t* a, const uint8_t* b, ptrdiff_t step, int32_t n,
                                     Fn&& fn) {
    int32_t i = 0;
#if defined(__SSE2__)
    if (step == 1) {
        const __m128i zero = _mm_setzero_si128();
        for (; i + 16 <= n; i += 16) {
            const __m128i za = _mm_cmpeq_epi8(Load16(a + i), zero);
            const __m128i zb = _mm_cmpeq_epi8(Load16(b + i), zero);
            unsigned changes = unsigned(_mm_movemask_epi8(_mm_xor_si128(za, zb)));
            for (; changes != 0; changes &= changes - 1) fn(i + __builtin_ctz(changes));
        }
    }
#endif
    for (; i < n; ++i)
        if ((a[i * step] == 0) != (b[i * step] == 0)) fn(i);
}

// e = 1 for each of the n pixels whose matte m is 0 and whose column is
// covered by a marker span (covers > 0).
static inline void MarkCovered(uint8_t* e, ptrdiff_t eStep, const uint8_t* m, ptrdiff_t mStep,
                               const int32_t* covers, int32_t n) {
    int32_t i = 0;
#if defined(__SSE2__)
    if (eStep == 1 && mStep == 1) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i one = _mm_set1_epi8(1);
        for (; i + 16 <= n; i += 16) {
            const int32_t* c = covers + i;
            // Counts are never negative: the saturating packs keep "non-zero".
            const __m128i packed =
                _mm_packs_epi16(_mm_packs_epi32(Load16(c), Load16(c + 4)),
                                _mm_packs_epi32(Load16(c + 8), Load16(c + 12)));
            const __m128i backing = _mm_cmpeq_epi8(Load16(m + i), zero);
            const __m128i mark = _mm_andnot_si128(_mm_cmpeq_epi8(packed, zero), backing);
            if (_mm_movemask_epi8(mark) == 0) continue;
            Store16(e + i, _mm_or_si128(Load16(e + i), _mm_and_si128(mark, one)));
        }
    }
#endif
    for (; i < n; ++i)
        if (covers[i] > 0 && m[i * mStep] == 0) e[i * eStep] = 1;
}

// Builds the edge map for the job's own rows. The map is defined for the
// region as a whole, so the band re-derives every border event within reach
// of its rows, also those in the neighbouring bands' rows, and writes only
// its own rows: bands never write the same byte, and the result does not
// depend on how the region is split. The matte is only read here.
//
// Every write is either a marker (1, only where the matte is 0) or a
// distance by the minimum rule (only where it is not), so the order of the
// writes does not change the map.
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
    const int32_t width = X1 - X0 + 1;
    const auto own = [ya, yb](int32_t y) { return y >= ya && y <= yb; };

    for (int32_t y = ya; y <= yb; ++y) {
        uint8_t* row = e.Row(y) + X0 * e.step;
        if (e.step == 1)
            std::memset(row, 0, size_t(width));
        else
            for (int32_t i = 0; i < width; ++i) row[i * e.step] = 0;
    }

    // Horizontal pass: borders within a row. A border in row y marks the
    // backing in up to B columns beside it in every row within B rows of y.
    // The rows within reach of an own row are kept as a sliding window:
    // `covers` counts, per column, the marker spans of the window's rows
    // that cover it. The window's rows sit in a ring of 2B + 1 slots, each
    // holding the columns its row's spans lie within, so that an own row
    // looks only at the columns some span may cover.
    const int32_t slots = 2 * B + 1;
    const size_t storeSize = size_t(width) + 2 * size_t(slots);
    const std::unique_ptr<int32_t[]> store(new (std::nothrow) int32_t[storeSize]());
    if (!store) return 0;
    int32_t* const covers = store.get();
    int32_t* const slotFirst = covers + width;   // region columns; first > last: no span
    int32_t* const slotLast = slotFirst + slots;
    for (int32_t s = 0; s < slots; ++s) {
        slotFirst[s] = width;
        slotLast[s] = -1;
    }
    // Adds (sign 1) or removes (sign -1) the marker spans of row y's borders;
    // on adding an own row, also walks the distances into the foreground.
    const auto borders = [&](int32_t y, int32_t sign) {
        const uint8_t* row = m.Row(y);
        const bool walk = sign > 0 && own(y);
        const int32_t slot = (y - Y0) % slots;
        int32_t first = width, last = -1;
        const uint8_t* rowStart = row + X0 * m.step;
        ForEachZeroChange(rowStart, rowStart + m.step, m.step, width - 1, [&](int32_t i) {
            const int32_t x = X0 + 1 + i;
            const bool cur = row[x * m.step] != 0;
            const int32_t left = x - X0;
            const int32_t right = X1 - x;
            int32_t cx0, cx1;
            if (!cur) {   // leaving the foreground
                cx0 = x;
                cx1 = x + std::min(B, right) - 1;
                if (walk) {
                    const int32_t n = std::min(F, left);
                    for (int32_t k = 1; k <= n && row[(x - k) * m.step] != 0; ++k)
                        SetDistance(e.At(x - k, y), k);
                }
            } else {      // entering the foreground
                cx0 = x - std::min(B, left);
                cx1 = x - 1;
                if (walk) {
                    const int32_t n = std::min(F, right);
                    for (int32_t k = 1; k <= n && row[(x + k - 1) * m.step] != 0; ++k)
                        SetDistance(e.At(x + k - 1, y), k);
                }
            }
            for (int32_t c = cx0 - X0; c <= cx1 - X0; ++c) covers[c] += sign;
            if (cx0 <= cx1) {
                first = std::min(first, cx0 - X0);
                last = std::max(last, cx1 - X0);
            }
        });
        slotFirst[slot] = sign > 0 ? first : width;
        slotLast[slot] = sign > 0 ? last : -1;
    };
    for (int32_t y = std::max(Y0, ya - B); y <= std::min(Y1, ya + B); ++y) borders(y, 1);
    for (int32_t y = ya; y <= yb; ++y) {
        if (y > ya) {
            // The row leaving the window shares its slot with the one entering.
            if (y - B - 1 >= Y0) borders(y - B - 1, -1);
            if (y + B <= Y1) borders(y + B, 1);
        }
        const int32_t first = *std::min_element(slotFirst, slotFirst + slots);
        const int32_t last = *std::max_element(slotLast, slotLast + slots);
        if (first > last) continue;
        const int32_t x = X0 + first;
        MarkCovered(&e.At(x, y), e.step, &m.At(x, y), m.step, covers + first, last - first + 1);
    }

    // Vertical pass: borders within a column; markers and distances stay in
    // the column. A border up to max(B, F) rows away can reach the own rows.
    const int32_t reach = std::max(B, F);
    for (int32_t y = std::max(Y0 + 1, ya - reach); y <= std::min(Y1, yb + reach); ++y) {
        const uint8_t* above = m.Row(y - 1);
        const uint8_t* row = m.Row(y);
        const int32_t up = y - Y0;
        const int32_t down = Y1 - y;
        ForEachZeroChange(above + X0 * m.step, row + X0 * m.step, m.step, width, [&](int32_t i) {
            const int32_t x = X0 + i;
            if (row[x * m.step] == 0) {   // leaving the foreground downwards
                const int32_t nMarks = std::min(B, down);
                for (int32_t j = 0; j < nMarks && y + j <= yb; ++j)
                    if (own(y + j) && m.At(x, y + j) == 0) e.At(x, y + j) = 1;
                const int32_t n = std::min(F, up);
                for (int32_t k = 1; k <= n && y - k >= ya && m.At(x, y - k) != 0; ++k)
                    if (own(y - k)) SetDistance(e.At(x, y - k), k);
            } else {                      // entering the foreground downwards
                const int32_t nMarks = std::min(B, up);
                for (int32_t j = 1; j <= nMarks && y - j >= ya && m.At(x, y - j) == 0; ++j)
                    if (own(y - j)) e.At(x, y - j) = 1;
                const int32_t n = std::min(F, down);
                for (int32_t k = 1; k <= n && y + k - 1 <= yb && m.At(x, y + k - 1) != 0; ++k)
                    if (own(y + k - 1)) SetDistance(e.At(x, y + k - 1), k);
            }
        });
    }
    return 1;
}

// Limits the matte of every foreground pixel near a border to the ramp value
// for its distance. Runs after every band's edge map is complete, so that no
// band changes the matte while another still reads it.
//
// The map holds only 0 (nothing to limit) and 1 … F (markers, which are 1,
// lie where the matte is 0, which every limit keeps), so a pixel's new
// matte is the smaller of its matte and the ramp at its entry; packed rows
// take sixteen pixels at once, one entry value after another, and skip the
// many runs with no entry at all.
static int EdgeRampKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    const EdgeContext* ctx = static_cast<const EdgeContext*>(job->context);
    uint8_t ramp[11];
    std::copy(ctx->keyer->edgeRamp, ctx->keyer->edgeRamp + 11, ramp);
    const int32_t F = ctx->longestDistance;
    ForEachRow(
        job,
        [&ramp, F](uint16_t, uint16_t width, PixelCursor m, ConstPixelCursor e) {
            int32_t i = 0;
#if defined(__SSE2__)
            if (m.step == 1 && e.step == 1) {
                const __m128i zero = _mm_setzero_si128();
                const __m128i ones = _mm_set1_epi8(-1);
                for (; i + 16 <= width; i += 16) {
                    const __m128i entries = Load16(e.p + i);
                    if (_mm_movemask_epi8(_mm_cmpeq_epi8(entries, zero)) == 0xFFFF) continue;
                    __m128i matte = Load16(m.p + i);
                    for (int32_t d = 1; d <= F; ++d) {
                        // The ramp value where the entry is d, 255 (no limit) elsewhere.
                        const __m128i isD = _mm_cmpeq_epi8(entries, _mm_set1_epi8(char(d)));
                        const __m128i limit =
                            _mm_or_si128(_mm_set1_epi8(char(ramp[d])), _mm_xor_si128(isD, ones));
                        matte = _mm_min_epu8(matte, limit);
                    }
                    Store16(m.p + i, matte);
                }
            }
#endif
            for (; i < width; ++i) {
                uint8_t& mv = m.p[i * m.step];
                const uint8_t ev = e.p[i * e.step];
                if (mv != 0 && ev != 0 && ramp[ev] < mv) mv = ramp[ev];
            }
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
    // Without distances the map holds only markers, which limit nothing.
    if (longest == 0) return 1;
    return RunOnRegion(executor, roi, EdgeRampKernel, &ctx);
}
