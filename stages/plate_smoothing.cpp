// Smoothing of the backing plate: inside the subject every plate pixel takes
// the 7 × 7 box mean of the plate around it, pulled towards the corrected
// background by the pixel's transparency. The plate is filtered in place;
// each band's filter holds copies of every row it reads beyond its own.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "imaging/box_filter.h"
#include "imaging/dispatch.h"
#include "imaging/pixel_cursor.h"
#include "render/keyer.h"
#include "stages/shadow_light.h"

// The plate pixel under a partly opaque matte a: the window mean pulled
// towards the corrected background by the transparency.
static inline void PullTowardsBackground(uint8_t a, const uint8_t* mean, const uint8_t* bg, uint8_t* plate) {
    const double t = a * (-1.0 / 255.0) + 1.0;
    double v[3];
    for (uint16_t k = 0; k < 3; ++k) {
        const double mu = mean[k];
        v[k] = mu + t * (bg[k] - mu);
    }
    ClampColour(v);
    plate[0] = static_cast<uint8_t>(v[0]);
    plate[1] = static_cast<uint8_t>(v[1]);
    plate[2] = static_cast<uint8_t>(v[2]);
}

// The first matte byte of a row that is not 0 (w when there is none) and,
// given one, the last; packed mattes are scanned 16 bytes at a time.
static uint16_t FirstCovered(const uint8_t* matte, int32_t step, uint16_t w) {
    uint16_t i = 0;
#if defined(__SSE2__)
    if (step == 1) {
        const __m128i zero = _mm_setzero_si128();
        for (; i + 16 <= w; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(matte + i));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)) != 0xFFFF) break;
        }
    }
#endif
    while (i < w && matte[static_cast<ptrdiff_t>(i) * step] == 0) ++i;
    return i;
}

static uint16_t LastCovered(const uint8_t* matte, int32_t step, uint16_t first, uint16_t w) {
    uint16_t end = w;   // one past the pixel looked at next
    (void)first;        // only the vector scan needs it
#if defined(__SSE2__)
    if (step == 1) {
        const __m128i zero = _mm_setzero_si128();
        for (; end >= first + 16; end = static_cast<uint16_t>(end - 16)) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(matte + end - 16));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)) != 0xFFFF) break;
        }
    }
#endif
    while (matte[static_cast<ptrdiff_t>(end - 1) * step] == 0) --end;
    return static_cast<uint16_t>(end - 1);
}

// The number of matte bytes of 255 from matte[0] on (at least 1, at most
// count) in a packed matte.
static int32_t OpaqueRun(const uint8_t* matte, int32_t count) {
    int32_t n = 1;
#if defined(__SSE2__)
    const __m128i opaque = _mm_set1_epi8(static_cast<char>(-1));
    for (; n + 16 <= count; n += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(matte + n));
        const int notOpaque = ~_mm_movemask_epi8(_mm_cmpeq_epi8(v, opaque)) & 0xFFFF;
        if (notOpaque) return n + __builtin_ctz(static_cast<unsigned>(notOpaque));
    }
#endif
    while (n < count && matte[n] == 255) ++n;
    return n;
}

static int PlateSmoothKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    CBoxFilterJob* filter = static_cast<CBoxFilterJob*>(job);
    const CKeyer* keyer = static_cast<const CKeyer*>(job->context);
    const uint16_t h = job->height;
    const uint16_t channels = filter->m_nChannels;
    ForEachRow(
        job,
        [filter, h, channels](uint16_t row, uint16_t w, ConstPixelCursor m, ConstPixelCursor c,
                              PixelCursor p) {
            // Only the pixels from the row's first to its last covered one
            // need the window mean; a row without any needs none.
            const uint16_t first = FirstCovered(m.p, m.step, w);
            if (first < w) {
                const uint16_t last = LastCovered(m.p, m.step, first, w);
                const uint8_t* mean = filter->RowMeans(first, static_cast<uint16_t>(last - first + 1));
                const uint8_t* mp = m.p + static_cast<ptrdiff_t>(first) * m.step;
                const uint8_t* cp = c.p + static_cast<ptrdiff_t>(first) * c.step;
                uint8_t* pp = p.p + static_cast<ptrdiff_t>(first) * p.step;
                // Packed mattes and plates take runs of opaque pixels as one copy.
                const bool packed = m.step == 1 && p.step == 3 && channels == 3;
                for (int32_t col = first; col <= last;) {
                    const uint8_t a = *mp;
                    int32_t n = 1;
                    if (a == 255) {
                        // The mean is a byte already: no clamp can change it.
                        if (packed) {
                            n = OpaqueRun(mp, last - col + 1);
                            std::memcpy(pp, mean, static_cast<size_t>(n) * 3);
                        } else {
                            pp[0] = mean[0];
                            pp[1] = mean[1];
                            pp[2] = mean[2];
                        }
                    } else if (a != 0) {
                        PullTowardsBackground(a, mean, cp, pp);
                    }
                    col += n;
                    mean += static_cast<ptrdiff_t>(n) * channels;
                    mp += static_cast<ptrdiff_t>(n) * m.step;
                    cp += static_cast<ptrdiff_t>(n) * c.step;
                    pp += static_cast<ptrdiff_t>(n) * p.step;
                }
            }
            p.SkipRow(w);
            // The plate cursor now stands at the next row's first pixel.
            return row + 1 >= h || filter->NextRow(p.p);
        },
        ConstPixelCursor(keyer->matte, job), ConstPixelCursor(keyer->bgCorrected, job),
        PixelCursor(keyer->backingPlate, job));
    return 1;
}

int CKeyer::SmoothBackingPlate() {
    const RegionOfInterest roi = Region();
    if (roi.Empty()) return 1;

    CBoxFilterExecutor executor(0);
    executor.SetWindow(SIZE{7, 7});
    executor.SetBandsPerSlot(kBandsPerSlot);
    executor.SetSource(backingPlate);
    // Bands repeat the region's edge rows and columns rather than read
    // beyond it, so the result does not depend on the crop's surroundings.
    executor.SetClampMargins(1);
    if (!RunOnRegion(executor, roi, PlateSmoothKernel, this)) return 0;

    compositeDirty = 1;
    plateDirty = 1;
    return 1;
}
