// Edge softening: the edge map of distances from the matte's borders, then
// every foreground pixel near a border limited to the edge ramp.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <vector>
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

// The minimum rule for sixteen entries (0 = unset on either side): the
// minimum of value − 1, in bytes that wrap.
static inline __m128i MinRule16(__m128i e, __m128i k) {
    const __m128i one = _mm_set1_epi8(1);
    return _mm_add_epi8(_mm_min_epu8(_mm_sub_epi8(e, one), _mm_sub_epi8(k, one)), one);
}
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

// The rows one band works on: its own rows ya … yb, which it writes, and the
// rows a border can reach them from.
struct BandRows {
    int32_t X0, Y0, X1, Y1;   // the region, inclusive
    int32_t ya, yb;           // own rows
    int32_t top, bottom;      // max(B, F) rows beyond the own rows, within the region
    int32_t B, F;
};

// The vertical pass of one column, as two walks that carry the column's
// state from row to row: downwards, the distance from the border its
// foreground run began at and the rows since it last left the foreground;
// upwards, the distance to the border its foreground run ends at and, in the
// backing, the rows to where the foreground begins again. A walk starts with
// no border known: one beyond its first row reaches no own row. What a
// border reaches downwards stops short of the region's last row (min(B, D)
// markers, min(F, D) distances), and the region's first row never counts as
// a border. It is the first writer of the own rows.
static void VerticalColumn(const ConstPixelPlane& m, const PixelPlane& e, int32_t x,
                           const BandRows& b) {
    const int32_t kNone = 1 << 20;   // far beyond any reach, and far from overflowing
    int32_t run = kNone, since = kNone;
    bool prevBacking = false;
    for (int32_t y = b.top; y <= b.yb; ++y) {
        const bool backing = m.At(x, y) == 0;
        if (y > b.top) {
            run = backing ? kNone : prevBacking ? 1 : run + 1;
            since = backing && !prevBacking ? 0 : since + 1;
        }
        prevBacking = backing;
        if (y < b.ya) continue;
        uint8_t v = 0;
        if (y < b.Y1) v = backing ? uint8_t(since < b.B) : run <= b.F ? uint8_t(run) : uint8_t(0);
        e.At(x, y) = v;
    }
    int32_t up = kNone, toForeground = kNone;
    bool nextBacking = false;
    for (int32_t y = b.bottom; y >= b.ya; --y) {
        const bool backing = m.At(x, y) == 0;
        if (y < b.bottom) {
            up = backing ? kNone : nextBacking ? 1 : up + 1;
            toForeground = !backing ? kNone : nextBacking ? toForeground + 1 : 1;
        }
        nextBacking = backing;
        if (y > b.yb) continue;
        if (!backing && up <= b.F)
            SetDistance(e.At(x, y), up);
        else if (backing && toForeground <= b.B)
            e.At(x, y) = 1;
    }
}

#if defined(__SSE2__)
// The same walks for the first `columns` columns of the region (a multiple
// of 16) of a packed matte, a row at a time with sixteen columns to a vector
// and the states as saturating bytes (255: no border known), so B < 255.
// state: 3 × columns bytes.
static void VerticalPacked(const ConstPixelPlane& m, const PixelPlane& e, int32_t columns,
                           const BandRows& b, uint8_t* state) {
    uint8_t* const lastBacking = state;   // the row above (below) is backing: 0xFF
    uint8_t* const runs = state + columns;
    uint8_t* const counts = state + 2 * columns;
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    const __m128i none = _mm_set1_epi8(-1);
    const __m128i longest = _mm_set1_epi8(char(b.F));
    const __m128i reach = _mm_set1_epi8(char(b.B));
    const __m128i reachBelow = _mm_set1_epi8(char(b.B - 1));
    // a ≤ limit, for bytes.
    const auto atMost = [zero](__m128i a, __m128i limit) {
        return _mm_cmpeq_epi8(_mm_subs_epu8(a, limit), zero);
    };
    const auto select = [](__m128i mask, __m128i a, __m128i other) {
        return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, other));
    };

    for (int32_t y = b.top; y <= b.yb; ++y) {
        const uint8_t* mRow = &m.At(b.X0, y);
        uint8_t* eRow = &e.At(b.X0, y);
        const bool first = y == b.top, own = y >= b.ya, written = y < b.Y1;
        for (int32_t i = 0; i < columns; i += 16) {
            const __m128i backing = _mm_cmpeq_epi8(Load16(mRow + i), zero);
            __m128i run = none, since = none;
            if (!first) {
                const __m128i above = Load16(lastBacking + i);
                const __m128i entering = _mm_andnot_si128(backing, above);
                const __m128i leaving = _mm_andnot_si128(above, backing);
                run = select(entering, one,
                             _mm_or_si128(_mm_adds_epu8(Load16(runs + i), one), backing));
                since = _mm_andnot_si128(leaving, _mm_adds_epu8(Load16(counts + i), one));
            }
            Store16(lastBacking + i, backing);
            Store16(runs + i, run);
            Store16(counts + i, since);
            if (!own) continue;
            __m128i v = zero;
            if (written) {
                const __m128i distance = _mm_and_si128(atMost(run, longest), run);
                const __m128i marker =
                    _mm_and_si128(_mm_and_si128(backing, atMost(since, reachBelow)), one);
                v = _mm_or_si128(distance, marker);
            }
            Store16(eRow + i, v);
        }
    }
    for (int32_t y = b.bottom; y >= b.ya; --y) {
        const uint8_t* mRow = &m.At(b.X0, y);
        uint8_t* eRow = &e.At(b.X0, y);
        const bool first = y == b.bottom, own = y <= b.yb;
        for (int32_t i = 0; i < columns; i += 16) {
            const __m128i backing = _mm_cmpeq_epi8(Load16(mRow + i), zero);
            __m128i up = none, toForeground = none;
            if (!first) {
                const __m128i below = Load16(lastBacking + i);
                const __m128i upNext = _mm_adds_epu8(Load16(runs + i), one);
                const __m128i toForegroundNext = _mm_adds_epu8(Load16(counts + i), one);
                up = _mm_or_si128(select(below, one, upNext), backing);
                const __m128i foreground = _mm_xor_si128(backing, none);
                toForeground = _mm_or_si128(select(below, toForegroundNext, one), foreground);
            }
            Store16(lastBacking + i, backing);
            Store16(runs + i, up);
            Store16(counts + i, toForeground);
            if (!own) continue;
            // Distances (foreground) and markers (backing) lie in different lanes.
            const __m128i v = _mm_or_si128(_mm_and_si128(atMost(up, longest), up),
                                           _mm_and_si128(atMost(toForeground, reach), one));
            Store16(eRow + i, MinRule16(Load16(eRow + i), v));
        }
    }
}
#endif

// The distances of a border walked along a row into the foreground: k = 1,
// 2, … up to n (and no further than the foreground run) by the minimum rule,
// to the pixels right of the border from its own pixel x (entering) or left
// of it from x − 1 (leaving). `vector`: the sixteen pixels from x (right) or
// before x (left) lie in the region, so that they may be taken at once
// (n < 16).
static inline void WalkRight(const ConstPixelPlane& m, const PixelPlane& e, int32_t x, int32_t y,
                             int32_t n, bool vector) {
#if defined(__SSE2__)
    if (vector) {
        const uint8_t* mp = &m.At(x, y);
        uint8_t* ep = &e.At(x, y);
        const __m128i zero = _mm_setzero_si128();
        const __m128i one = _mm_set1_epi8(1);
        const unsigned backing = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(Load16(mp), zero)));
        const int32_t count = std::min(n, int32_t(__builtin_ctz(backing | 0x10000u)));
        const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m128i walked = _mm_cmpgt_epi8(_mm_set1_epi8(char(count)), lanes);
        const __m128i k = _mm_and_si128(walked, _mm_add_epi8(lanes, one));
        Store16(ep, MinRule16(Load16(ep), k));
        return;
    }
#else
    (void)vector;
#endif
    for (int32_t k = 1; k <= n && m.At(x + k - 1, y) != 0; ++k) SetDistance(e.At(x + k - 1, y), k);
}

static inline void WalkLeft(const ConstPixelPlane& m, const PixelPlane& e, int32_t x, int32_t y,
                            int32_t n, bool vector) {
#if defined(__SSE2__)
    if (vector) {
        const uint8_t* mp = &m.At(x - 16, y);
        uint8_t* ep = &e.At(x - 16, y);
        const __m128i zero = _mm_setzero_si128();
        // Lane 15 is the pixel left of the border; the run ends below the
        // highest backing lane.
        const unsigned backing = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(Load16(mp), zero)));
        const int32_t run = backing == 0 ? 16 : 15 - (31 - int32_t(__builtin_clz(backing)));
        const int32_t count = std::min(n, run);
        const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m128i walked = _mm_cmpgt_epi8(lanes, _mm_set1_epi8(char(15 - count)));
        const __m128i k = _mm_and_si128(walked, _mm_sub_epi8(_mm_set1_epi8(16), lanes));
        Store16(ep, MinRule16(Load16(ep), k));
        return;
    }
#else
    (void)vector;
#endif
    for (int32_t k = 1; k <= n && m.At(x - k, y) != 0; ++k) SetDistance(e.At(x - k, y), k);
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

    // Vertical pass: borders within a column; markers and distances stay in
    // the column. A border up to max(B, F) rows away can reach the own rows.
    // It writes every pixel of the own rows first.
    const int32_t reach = std::max(B, F);
    const BandRows rows{X0, Y0, X1, Y1, ya, yb, std::max(Y0, ya - reach), std::min(Y1, yb + reach),
                        B, F};
    int32_t packedColumns = 0;
#if defined(__SSE2__)
    if (m.step == 1 && e.step == 1 && B < 255) {
        packedColumns = width / 16 * 16;
        if (packedColumns > 0) {
            const size_t stateBytes = 3 * size_t(packedColumns);
            const std::unique_ptr<uint8_t[]> state(new (std::nothrow) uint8_t[stateBytes]);
            if (!state) return 0;
            VerticalPacked(m, e, packedColumns, rows, state.get());
        }
    }
#endif
    for (int32_t x = X0 + packedColumns; x <= X1; ++x) VerticalColumn(m, e, x, rows);

    // Horizontal pass: borders within a row. A border in row y marks the
    // backing in up to B columns beside it in every row within B rows of y.
    // The rows within reach of an own row are kept as a sliding window:
    // `covers` counts, per column, the marker spans of the window's rows
    // that cover it. The window's rows sit in a ring of 2B + 1 slots, each
    // holding its row's spans (to take them out again) and the columns they
    // lie within, so that an own row looks only at the columns some span may
    // cover.
    struct Span {
        int32_t first, last;   // region columns
    };
    struct Slot {
        std::vector<Span> spans;
        int32_t first, last;   // first > last: no span
    };
    const int32_t slots = 2 * B + 1;
    const std::unique_ptr<int32_t[]> covers(new (std::nothrow) int32_t[size_t(width)]());
    if (!covers) return 0;
    std::vector<Slot> window;
    try {
        window.resize(size_t(slots), Slot{{}, width, -1});
        // Vectors of sixteen pixels from a border stay within the region and
        // within the packed rows.
        const bool packed = m.step == 1 && e.step == 1;
        const auto add = [&](int32_t y) {
            Slot& slot = window[size_t((y - Y0) % slots)];
            const uint8_t* row = m.Row(y);
            const bool walk = F > 0 && own(y);
            const uint8_t* rowStart = row + X0 * m.step;
            ForEachZeroChange(rowStart, rowStart + m.step, m.step, width - 1, [&](int32_t i) {
                const int32_t x = X0 + 1 + i;
                const int32_t left = x - X0;
                const int32_t right = X1 - x;
                if (row[x * m.step] == 0) {   // leaving the foreground
                    if (right > 0) slot.spans.push_back(Span{left, left + std::min(B, right) - 1});
                    if (walk) WalkLeft(m, e, x, y, std::min(F, left), packed && left >= 16);
                } else {                      // entering the foreground
                    slot.spans.push_back(Span{left - std::min(B, left), left - 1});
                    if (walk) WalkRight(m, e, x, y, std::min(F, right), packed && right >= 15);
                }
            });
            for (const Span& span : slot.spans) {
                for (int32_t c = span.first; c <= span.last; ++c) ++covers[c];
                slot.first = std::min(slot.first, span.first);
                slot.last = std::max(slot.last, span.last);
            }
        };
        const auto remove = [&](int32_t y) {
            Slot& slot = window[size_t((y - Y0) % slots)];
            for (const Span& span : slot.spans)
                for (int32_t c = span.first; c <= span.last; ++c) --covers[c];
            slot.spans.clear();
            slot.first = width;
            slot.last = -1;
        };
        for (int32_t y = std::max(Y0, ya - B); y <= std::min(Y1, ya + B); ++y) add(y);
        for (int32_t y = ya; y <= yb; ++y) {
            if (y > ya) {
                // The row leaving the window shares its slot with the one entering.
                if (y - B - 1 >= Y0) remove(y - B - 1);
                if (y + B <= Y1) add(y + B);
            }
            int32_t first = width, last = -1;
            for (const Slot& slot : window) {
                first = std::min(first, slot.first);
                last = std::max(last, slot.last);
            }
            if (first > last) continue;
            const int32_t x = X0 + first;
            MarkCovered(&e.At(x, y), e.step, &m.At(x, y), m.step, covers.get() + first,
                        last - first + 1);
        }
    } catch (const std::bad_alloc&) {
        return 0;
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
