// The smoothed ratio map against a direct formulation: the mean of the nine
// ratios around a backing pixel away from the matte's edge and the frame's
// border, the pixel's own ratio everywhere else; the same bytes for every
// band split, with and without a crop; and the minimum band height.
#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include <vector>
#include "imaging/min_rows_executor.h"
#include "platform/processors.h"
#include "render/keyer.h"
#include "stages/shadow_light.h"
#include "tests/ratio_levels.h"
#include "tests/stage_fixture.h"

namespace {

struct ProcessorsForced {
    explicit ProcessorsForced(unsigned n) { ForceProcessorCount(n); }
    ~ProcessorsForced() { ForceProcessorCount(0); }
};

const float kUntouched = -7.0f;

// An engine whose ratios are blue / 200 (1 from 200 on), over a frame of
// pseudo-random blues with a sprinkle of matte and edge-map pixels.
struct MapRig {
    int32_t w, h;
    StageImages images;
    CKeyer keyer;

    MapRig(int32_t width, int32_t height, uint32_t seed = 7) : w(width), h(height), images(width, height) {
        EXPECT_TRUE(images.AttachTo(keyer));
        UseReadableRatios(keyer);
        EXPECT_EQ(keyer.SetSmoothShadow(1), 1);
        StageImages::FillByte(*keyer.edgeMap, 0);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                seed = seed * 1103515245u + 12345u;
                const uint32_t bits = seed >> 8;
                StageImages::Put(images.fg, x, y, Rgb{uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits % 251)});
                StageImages::At(images.matte, x, y) = (seed >> 3) % 9 == 0 ? 200 : 0;
                StageImages::At(*keyer.edgeMap, x, y) = (seed >> 13) % 11 == 0 ? 2 : 0;
            }
    }
    double Own(int32_t x, int32_t y) const {
        const double blue = StageImages::Get(images.fg, x, y).b;
        return blue < 200 ? blue / 200.0 : 1.0;
    }
    bool Flagged(int32_t x, int32_t y) {
        return StageImages::At(images.matte, x, y) != 0 || StageImages::At(*keyer.edgeMap, x, y) != 0;
    }
    std::vector<float> Render(unsigned processors) {
        ProcessorsForced force(processors);
        std::fill(keyer.ratioMap, keyer.ratioMap + keyer.ratioMapSize, kUntouched);
        EXPECT_EQ(keyer.SmoothRatioMap(), 1);
        return std::vector<float>(keyer.ratioMap, keyer.ratioMap + keyer.ratioMapSize);
    }
    // The map over the inclusive region (l, t) … (r, b), cell by cell.
    void Check(const std::vector<float>& map, int32_t l, int32_t t, int32_t r, int32_t b) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const float got = map[size_t(y) * w + x];
                if (x < l || x > r || y < t || y > b) {
                    ASSERT_EQ(got, kUntouched) << x << ", " << y;
                    continue;
                }
                const bool inside = x >= 1 && y >= 1 && x + 1 < w && y + 1 < h;
                if (inside && !Flagged(x, y)) {
                    double sum = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) sum += Own(x + dx, y + dy);
                    ASSERT_NEAR(got, sum / 9.0, 2e-6) << "mean at " << x << ", " << y;
                } else {
                    ASSERT_NEAR(got, Own(x, y), 1e-6) << "own ratio at " << x << ", " << y;
                }
            }
    }
};

TEST(RatioMap, NineTenthsAroundADarkPixelAndOwnRatiosAtTheFrameEdge) {
    MapRig rig(7, 6);
    StageImages::FillRgb(rig.images.fg, Rgb{0, 0, 200});
    StageImages::FillByte(rig.images.matte, 0);
    StageImages::FillByte(*rig.keyer.edgeMap, 0);
    StageImages::Put(rig.images.fg, 3, 2, Rgb{0, 0, 20});   // ratio 0.1
    StageImages::Put(rig.images.fg, 0, 4, Rgb{0, 0, 20});   // on the first column
    const std::vector<float> map = rig.Render(1);
    auto at = [&](int x, int y) { return map[size_t(y) * 7 + x]; };
    EXPECT_NEAR(at(3, 2), 0.9f, 1e-6f);
    EXPECT_NEAR(at(2, 1), 0.9f, 1e-6f);   // a neighbour's mean counts it too
    EXPECT_EQ(at(5, 2), 1.0f);
    EXPECT_NEAR(at(0, 4), 0.1f, 1e-7f);   // frame edge: own ratio
    EXPECT_NEAR(at(1, 4), 0.9f, 1e-6f);
    EXPECT_EQ(at(3, 0), 1.0f);
}

TEST(RatioMap, MatteAndEdgePixelsKeepTheirOwnRatio) {
    for (int flag = 0; flag < 2; ++flag) {
        MapRig rig(5, 5);
        StageImages::FillRgb(rig.images.fg, Rgb{0, 0, 200});
        StageImages::FillByte(rig.images.matte, 0);
        StageImages::FillByte(*rig.keyer.edgeMap, 0);
        StageImages::Put(rig.images.fg, 2, 2, Rgb{0, 0, 20});
        StageImages::At(flag ? *rig.keyer.edgeMap : rig.images.matte, 2, 2) = 1;
        const std::vector<float> map = rig.Render(1);
        EXPECT_NEAR(map[2 * 5 + 2], 0.1f, 1e-7f);
        EXPECT_NEAR(map[1 * 5 + 2], 0.9f, 1e-6f);   // still part of its neighbours' means
    }
}

TEST(RatioMap, MatchesTheDirectFormulationForEveryBandSplit) {
    struct Case {
        int32_t w, h;
        bool crop;
        RECT cropRect;   // right and bottom exclusive
    };
    const Case cases[] = {
        {23, 17, false, {}},          {23, 17, true, {3, 4, 15, 13}},
        {23, 17, true, {0, 0, 23, 5}}, {23, 17, true, {5, 2, 7, 16}},
        {23, 17, true, {-4, 9, 40, 30}}, {3, 3, false, {}},
        {4, 4, false, {}},             {1, 5, false, {}},
        {2, 6, false, {}},             {5, 1, false, {}},
        {6, 2, false, {}},             {2, 2, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h << (c.crop ? " cropped" : ""));
        MapRig rig(c.w, c.h);
        rig.keyer.cropActive = c.crop;
        rig.keyer.cropRect = c.cropRect;
        const RECT region = rig.keyer.Region().region;
        const std::vector<float> reference = rig.Render(1);
        rig.Check(reference, region.left, region.top, region.right, region.bottom);
        for (unsigned n : {2u, 3u, 7u, 16u}) {
            const std::vector<float> map = rig.Render(n);
            EXPECT_EQ(std::memcmp(map.data(), reference.data(), map.size() * sizeof(float)), 0)
                << n << " processors";
        }
    }
}

// Under the matte every pixel keeps its own ratio, so the map shows the
// stage's ratios bit for bit: they must be float(ShadowLightRatio) for
// every pixel, under levels that put every test on both sides (levels of 0
// and 255, sums at and around the levels, a light level below zero).
TEST(RatioMap, OwnRatiosAreTheShadowLightRatioBitForBit) {
    struct Case {
        double red, green, blue;   // base colour
        double shadowChroma, shadowBrightness, lightChroma, lightBrightness;
    };
    const Case cases[] = {
        {58, 88, 206, 0.8, 0.8, 1.0, 1.0},   // the defaults on a blue backing
        {40, 200, 60, 0.5, 0.3, 0.2, 0.1},   // green, both sides of every test
        {0, 0, 200, 1.0, 0.0, 0.0, 1.0},     // light level 0
        {255, 255, 255, 1.0, 1.0, 1.0, 0.0}, // levels at 255, sum 765
        {90, 10, 10, 0.0, 0.5, -0.5, -0.2},  // shadow level 0, negative light level and sum
    };
    const uint8_t levels[] = {0, 1, 2, 3, 57, 100, 127, 128, 199, 200, 201, 254, 255};
    const int n = int(sizeof levels);
    for (const Case& c : cases) {
        MapRig rig(n * n, n);
        SetChroma(rig.keyer, c.red, c.green, c.blue);
        rig.keyer.settings.shadowChroma = c.shadowChroma;
        rig.keyer.settings.shadowBrightness = c.shadowBrightness;
        rig.keyer.settings.lightChroma = c.lightChroma;
        rig.keyer.settings.lightBrightness = c.lightBrightness;
        StageImages::FillByte(rig.images.matte, 255);
        for (int r = 0; r < n; ++r)
            for (int g = 0; g < n; ++g)
                for (int b = 0; b < n; ++b)
                    StageImages::Put(rig.images.fg, r * n + g, b, Rgb{levels[r], levels[g], levels[b]});
        StageLevels lv;
        ASSERT_TRUE(rig.keyer.ComputeStageLevels(&lv));
        const std::vector<float> map = rig.Render(3);
        for (int32_t y = 0; y < rig.h; ++y)
            for (int32_t x = 0; x < rig.w; ++x) {
                const Rgb p = StageImages::Get(rig.images.fg, x, y);
                const double v[3] = {double(p.b), double(p.g), double(p.r)};
                const float expected =
                    float(ShadowLightRatio(v, v[1] + v[0] + v[2], lv.shadowLevel, lv.shadowSum, lv.lightLevel,
                                           lv.lightSum, rig.keyer.dominantChannel, rig.keyer.middleChannel,
                                           rig.keyer.weakestChannel));
                const float got = map[size_t(y) * rig.w + x];
                ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
                    << "pixel " << int(p.r) << "," << int(p.g) << "," << int(p.b) << ": " << got << " for "
                    << expected;
            }
    }
}

TEST(RatioMap, NothingToDoOrNoMap) {
    MapRig rig(6, 6);
    // A crop that misses the frame writes nothing and succeeds.
    rig.keyer.cropActive = 1;
    rig.keyer.cropRect = RECT{20, 20, 30, 30};
    const std::vector<float> missed = rig.Render(4);
    for (float v : missed) ASSERT_EQ(v, kUntouched);
    rig.keyer.cropActive = 0;

    // A black base colour fails every band before it writes; the stage still succeeds.
    SetChroma(rig.keyer, 0, 0, 0);
    const std::vector<float> black = rig.Render(4);
    for (float v : black) ASSERT_EQ(v, kUntouched);

    ASSERT_EQ(rig.keyer.SetSmoothShadow(0), 1);
    EXPECT_EQ(rig.keyer.SmoothRatioMap(), 1);   // switched off: nothing to do
    rig.keyer.smoothShadow = 1;                  // on, but the map is missing
    EXPECT_EQ(rig.keyer.SmoothRatioMap(), 0);
    rig.keyer.smoothShadow = 0;
}

std::atomic<int> g_jobs{0};
std::atomic<int> g_lowestBand{1 << 20};

int CountBand(CStripJob* job) {
    if (!job->IsReady()) return 0;
    ++g_jobs;
    int low = g_lowestBand.load();
    while (job->height < low && !g_lowestBand.compare_exchange_weak(low, job->height)) {
    }
    return 1;
}

TEST(RatioMap, BandsAreNeverLowerThanTheWindow) {
    struct Case {
        int32_t rows;
        int bands;
    };
    const Case cases[] = {{4, 1}, {3, 1}, {1, 1}, {2, 1}, {6, 2}, {7, 2}, {26, 8}, {100, 8}};
    ProcessorsForced force(8);
    for (const Case& c : cases) {
        g_jobs = 0;
        g_lowestBand = 1 << 20;
        CMinRowsStripExecutor executor(0);
        executor.SetWindow(SIZE{3, 3});
        SIZE size{10, c.rows};
        executor.SetFrame(&size, nullptr);
        executor.SetKernel(CountBand, nullptr);
        ASSERT_EQ(executor.Run(), 1);
        EXPECT_EQ(g_jobs.load(), c.bands) << c.rows << " rows";
        EXPECT_GE(g_lowestBand.load(), std::min(3, c.rows)) << c.rows << " rows";
    }
}

}  // namespace
