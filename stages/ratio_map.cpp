// The smoothed ratio map: the shadow and light ratio of every pixel,
// averaged over its 3 × 3 neighbourhood on the backing, unaveraged on the
// subject and near the matte's edge.
#include <algorithm>
#include <cstdint>
#include <limits>
#include "imaging/box_window.h"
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

    const CImageBaseClass* matte = engine->matte;
    const CImageBaseClass* edgeMap = engine->edgeMap;
    const int32_t lastFullRow = h - 1 - bottomMiss;

    for (int32_t j = 0; j < h; ++j, outRow += frameWidth) {
        step();
        const float* middle = window.MiddleRow() + leftExt;
        // Rows without a full neighbourhood inside the frame keep their own ratios.
        if (j < topMiss || j > lastFullRow) {
            std::copy(middle, middle + w, outRow);
            continue;
        }
        std::copy(middle, middle + leftMiss, outRow);
        // The subject and the matte's edge keep their own ratios; the means
        // of the whole row are taken first, as the running sums along the
        // row need every column whatever the masks.
        ConstPixelCursor m(matte, x + leftMiss, y + j, uint16_t(midCols));
        ConstPixelCursor e(edgeMap, x + leftMiss, y + j, uint16_t(midCols));
        const float* means = window.RowMeans();
        const float* own = middle + leftMiss;
        float* out = outRow + leftMiss;
        for (int32_t i = 0; i < midCols; ++i, m.Next(), e.Next()) out[i] = (*m.p | *e.p) ? own[i] : means[i];
        std::copy(middle + w - rightMiss, middle + w, out + midCols);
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
    return RunOnRegion(executor, Region(), RatioSmoothKernel, this);
}
