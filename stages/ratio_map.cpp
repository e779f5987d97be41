// The smoothed ratio map: the shadow and light ratio of every pixel,
// averaged over its 3 × 3 neighbourhood on the backing, unaveraged on the
// subject and near the matte's edge.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "imaging/box_window.h"
#include "imaging/dispatch.h"
#include "imaging/min_rows_executor.h"
#include "imaging/pixel_cursor.h"
#include "render/keyer.h"
#include "stages/shadow_light.h"

namespace {

// ShadowLightRatio of a pixel, taken from tables: each of its four
// quotients depends on one channel or on the sum alone, so a band computes
// them once per possible value instead of once per pixel. A quotient whose
// condition fails is stored as +∞, which never wins the "smaller" test
// against a darkness or brightness term (never a NaN), so every pixel gets
// the very double that ShadowLightRatio computes.
struct RatioSource {
    const CImageBaseClass* fg;
    int domByte, weakByte;   // channel k of a triple is byte 2 − k of a pixel
    double darkByDominant[256];   // 1 or v / shadowLevel
    double darkBySum[766];        // sum / shadowSum, or +∞
    double brightByWeakest[256];  // 1 or lightLevel / v
    double brightBySum[766];      // lightSum / sum, or +∞

    void Build(const StageLevels& lv) {
        const double never = std::numeric_limits<double>::infinity();
        for (int v = 0; v < 256; ++v) {
            const double value = v;
            darkByDominant[v] = lv.shadowLevel > value ? value / lv.shadowLevel : 1.0;
            brightByWeakest[v] = value > lv.lightLevel ? lv.lightLevel / value : 1.0;
        }
        for (int s = 0; s < 766; ++s) {
            const double sum = s;
            darkBySum[s] = lv.shadowSum > sum ? sum / lv.shadowSum : never;
            brightBySum[s] = lv.lightSum < sum ? lv.lightSum / sum : never;
        }
    }

    float Ratio(const uint8_t* pixel) const {
        const int sum = pixel[0] + pixel[1] + pixel[2];
        double d = darkByDominant[pixel[domByte]];
        const double qd = darkBySum[sum];
        if (qd < d) d = qd;
        double b = brightByWeakest[pixel[weakByte]];
        const double qb = brightBySum[sum];
        if (qb < b) b = qb;
        return float(d - b + 1.0);
    }
};

// Ratios of `count` foreground pixels of one row, from column x0 on.
void LoadRatios(const RatioSource& src, int32_t x0, int32_t row, int32_t count, float* dst) {
    ConstPixelCursor f(src.fg, x0, row, uint16_t(count));
    for (int32_t i = 0; i < count; ++i, f.Next()) dst[i] = src.Ratio(f.p);
}

const int32_t kBatchRows = 4;

// Output rows whose means are being taken together: the means go to the
// pixels off the subject and away from the matte's edge.
struct MeanRows {
    const CImageBaseClass* matte;
    const CImageBaseClass* edgeMap;
    int32_t x, width;   // the first pixel with a full neighbourhood, and their count
    float* out[kBatchRows];
    int32_t row[kBatchRows];
    int32_t count;

    void Write(const float* const* means) {
        for (int32_t k = 0; k < count; ++k) {
            ConstPixelCursor m(matte, x, row[k], uint16_t(width));
            ConstPixelCursor e(edgeMap, x, row[k], uint16_t(width));
            const float* mean = means[k];
            float* o = out[k];
            int32_t i = 0;
#if defined(__SSE2__)
            if (m.step == 1 && e.step == 1) {
                const __m128i zero = _mm_setzero_si128();
                for (; i + 4 <= width; i += 4) {
                    int32_t mBytes, eBytes;
                    std::memcpy(&mBytes, m.p + i, 4);
                    std::memcpy(&eBytes, e.p + i, 4);
                    __m128i flags = _mm_cvtsi32_si128(mBytes | eBytes);
                    flags = _mm_unpacklo_epi16(_mm_unpacklo_epi8(flags, zero), zero);
                    const __m128 takesMean = _mm_castsi128_ps(_mm_cmpeq_epi32(flags, zero));
                    // Lanes with neither flag take the mean.
                    const __m128 v = _mm_or_ps(_mm_and_ps(takesMean, _mm_loadu_ps(mean + i)),
                                               _mm_andnot_ps(takesMean, _mm_loadu_ps(o + i)));
                    _mm_storeu_ps(o + i, v);
                }
            }
#endif
            for (; i < width; ++i)
                if (!(m.p[ptrdiff_t(i) * m.step] | e.p[ptrdiff_t(i) * e.step])) o[i] = mean[i];
        }
        count = 0;
    }
};

}  // namespace

static int RatioSmoothKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    const CKeyer* engine = static_cast<const CKeyer*>(job->context);
    StageLevels levels;
    if (!engine->ComputeStageLevels(&levels)) return 0;
    RatioSource src;
    src.fg = engine->fg;
    src.domByte = 2 - engine->dominantChannel;
    src.weakByte = 2 - engine->weakestChannel;
    src.Build(levels);

    const int32_t ww = engine->smoothWindowWidth;
    const int32_t wh = engine->smoothWindowHeight;
    const int32_t hw = ww / 2;
    const int32_t hh = wh / 2;
    const int32_t x = job->x;
    const int32_t y = job->y;
    const int32_t w = job->width;
    const int32_t h = job->height;
    const int32_t leftExt = std::min<int32_t>(hw, job->leftMargin);
    const int32_t rightExt = std::min<int32_t>(hw, job->rightMargin);
    const int32_t topExt = std::min<int32_t>(hh, job->topMargin);
    const int32_t bottomExt = std::min<int32_t>(hh, job->bottomMargin);
    const int32_t leftMiss = hw - leftExt;
    const int32_t rightMiss = hw - rightExt;
    const int32_t topMiss = hh - topExt;
    const int32_t bottomMiss = hh - bottomExt;
    const int32_t rowLength = leftExt + w + rightExt;
    const int32_t midCols = w - leftMiss - rightMiss;

    const int32_t frameWidth = engine->frameWidth;
    float* outRow = engine->ratioMap + int64_t(y) * frameWidth + x;

    // Frames narrower than the window have no pixel with a full
    // neighbourhood; without a window every pixel keeps its own ratio too.
    CBoxWindow window;
    if (midCols < 1 || !window.Init(ww, wh, rowLength)) {
        for (int32_t j = 0; j < h; ++j, outRow += frameWidth) LoadRatios(src, x, y + j, w, outRow);
        return midCols < 1 ? 1 : 0;
    }

    // Source rows the band may read: its own and those its margins allow.
    const int32_t lastSource = y + h - 1 + bottomExt;
    int32_t nextSource = y - topExt;
    auto step = [&]() {
        window.Advance();
        if (nextSource <= lastSource) LoadRatios(src, x - leftExt, nextSource, rowLength, window.NewestRow());
        ++nextSource;
    };
    for (int32_t i = 0; i < hh + topExt; ++i) step();

    // Rows with full neighbourhoods are taken four at a time, so that the
    // four running sums along them, each a chain of dependent additions,
    // run side by side.
    const int32_t meanCount = rowLength - ww + 1;
    std::unique_ptr<float[]> batch(new (std::nothrow) float[size_t(kBatchRows) * (rowLength + meanCount)]);
    if (!batch) return 0;
    float* sums[kBatchRows];
    float* means[kBatchRows];
    for (int32_t k = 0; k < kBatchRows; ++k) {
        sums[k] = batch.get() + size_t(k) * rowLength;
        means[k] = batch.get() + size_t(kBatchRows) * rowLength + size_t(k) * meanCount;
    }
    MeanRows queued{engine->matte, engine->edgeMap, x + leftMiss, midCols, {}, {}, 0};

    const int32_t lastFullRow = h - 1 - bottomMiss;
    for (int32_t j = 0; j < h; ++j, outRow += frameWidth) {
        step();
        // Every pixel starts with its own ratio: those without a full
        // neighbourhood inside the frame, on the subject or near the matte's
        // edge keep it.
        const float* middle = window.MiddleRow() + leftExt;
        std::copy(middle, middle + w, outRow);
        if (j < topMiss || j > lastFullRow) continue;
        window.ColumnSums(sums[queued.count]);
        queued.out[queued.count] = outRow + leftMiss;
        queued.row[queued.count] = y + j;
        if (++queued.count == kBatchRows || j == lastFullRow) {
            RunningMeans(sums, means, queued.count, rowLength, ww, window.Scale());
            queued.Write(means);
        }
    }
    return 1;
}

int CKeyer::SmoothRatioMap() {
    if (!smoothShadow) return 1;
    if (!ratioMap || ratioMapSize != PixelCount()) return 0;
    // A region one column or one row wide is not skipped: the composite and
    // the views still read the map there, and the kernel gives those pixels
    // their own ratios.
    CMinRowsStripExecutor executor(0);
    executor.SetWindow(SIZE{smoothWindowWidth, smoothWindowHeight});
    // Several bands per slot even out an uneven frame; every split gives
    // the same map.
    executor.SetBandsPerSlot(kBandsPerSlot);
    return RunOnRegion(executor, Region(), RatioSmoothKernel, this);
}
