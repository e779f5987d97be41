// Plate smoothing and its box filter: the rounded 7 × 7 mean, the pull
// towards the background, pixels that must not be written, and a plain
// clamp-to-edge mean over the region as the reference for every processor
// count, crop and small region.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include "imaging/box_filter.h"
#include "platform/processors.h"
#include "render/keyer.h"
#include "stage_fixture.h"

namespace {

class PlateSmoothingTest : public ::testing::Test {
protected:
    void TearDown() override { ForceProcessorCount(0); }
};

struct SmoothFrame {
    StageImages images;
    CKeyer keyer;
    SmoothFrame(int32_t w, int32_t h) : images(w, h) {
        EXPECT_TRUE(images.AttachTo(keyer));
        StageImages::FillRgb(*keyer.backingPlate, Rgb{0, 0, 0});
    }
    uint8_t& Matte(int32_t x, int32_t y) { return StageImages::At(images.matte, x, y); }
    void Plate(int32_t x, int32_t y, Rgb c) { StageImages::Put(*keyer.backingPlate, x, y, c); }
    Rgb Plate(int32_t x, int32_t y) const { return StageImages::Get(*keyer.backingPlate, x, y); }
    void Crop(int32_t l, int32_t t, int32_t r, int32_t b) {
        keyer.cropActive = 1;
        keyer.cropRect = RECT{l, t, r, b};
    }
    std::vector<Rgb> PlatePixels() const {
        std::vector<Rgb> pixels;
        for (int32_t y = 0; y < images.h; ++y)
            for (int32_t x = 0; x < images.w; ++x) pixels.push_back(Plate(x, y));
        return pixels;
    }
};

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The 7 × 7 mean of the plate over the inclusive region alone, edge pixels
// repeated outward, rounded half up in integers, then the pull towards the
// background for partly opaque pixels.
std::vector<Rgb> ReferenceSmooth(const SmoothFrame& f, RECT r) {
    std::vector<Rgb> before = f.PlatePixels(), after = before;
    const int32_t w = f.images.w;
    for (int32_t y = r.top; y <= r.bottom; ++y)
        for (int32_t x = r.left; x <= r.right; ++x) {
            const uint8_t a = *f.images.matte.PixelAddress(x, y);
            if (!a) continue;
            int sum[3] = {0, 0, 0};
            for (int32_t dy = -3; dy <= 3; ++dy)
                for (int32_t dx = -3; dx <= 3; ++dx) {
                    const Rgb c = before[Clamp(y + dy, r.top, r.bottom) * w + Clamp(x + dx, r.left, r.right)];
                    sum[0] += c.r;
                    sum[1] += c.g;
                    sum[2] += c.b;
                }
            const Rgb bg = StageImages::Get(f.images.bg, x, y);
            const uint8_t bgBytes[3] = {bg.r, bg.g, bg.b};
            uint8_t v[3];
            for (int k = 0; k < 3; ++k) {
                const int mean = (2 * sum[k] + 49) / 98;
                double mixed = mean;
                if (a != 255) {
                    const double t = a * (-1.0 / 255.0) + 1.0;
                    mixed = mean + t * (bgBytes[k] - mean);
                }
                v[k] = uint8_t(mixed < 0 ? 0 : mixed > 255 ? 255 : mixed);
            }
            after[y * w + x] = Rgb{v[0], v[1], v[2]};
        }
    return after;
}

// Plate, matte and background with structure everywhere.
void Scene(SmoothFrame& f, uint32_t seed) {
    for (int32_t y = 0; y < f.images.h; ++y)
        for (int32_t x = 0; x < f.images.w; ++x) {
            seed = seed * 1103515245u + 12345u;
            f.Plate(x, y, Rgb{uint8_t(seed >> 24), uint8_t(x * 7 + y), uint8_t(200 - ((seed >> 16) & 63))});
            StageImages::Put(f.images.bg, x, y, Rgb{uint8_t(seed >> 8), uint8_t(255 - x), uint8_t(y * 3)});
            const uint8_t m = uint8_t(seed >> 20);
            f.Matte(x, y) = m < 60 ? 0 : m > 180 ? 255 : m;
        }
}

TEST_F(PlateSmoothingTest, OpaquePixelGetsTheRoundedWindowMean) {
    struct Case {
        int elevens;   // window pixels of 11 among 49, the others 10
        uint8_t expected;
    };
    const Case cases[] = {
        {1, 10},    // 481 / 49 = 9.82 → 10
        {24, 10},   // 514 / 49 = 10.49
        {25, 11},   // 515 / 49 = 10.51
        {49, 11},
    };
    for (const Case& c : cases) {
        SmoothFrame f(15, 15);
        StageImages::FillRgb(*f.keyer.backingPlate, Rgb{10, 10, 10});
        for (int i = 0; i < c.elevens; ++i) f.Plate(4 + i % 7, 4 + i / 7, Rgb{11, 10, 11});
        f.Matte(7, 7) = 255;
        const std::vector<Rgb> before = f.PlatePixels();
        ASSERT_EQ(f.keyer.SmoothBackingPlate(), 1);
        EXPECT_EQ(f.Plate(7, 7), (Rgb{c.expected, 10, c.expected})) << c.elevens;
        for (int32_t y = 0; y < 15; ++y)
            for (int32_t x = 0; x < 15; ++x)
                if (x != 7 || y != 7) {
                    ASSERT_EQ(f.Plate(x, y), before[y * 15 + x]) << "matte 0 written";
                }
    }
}

TEST_F(PlateSmoothingTest, PartlyOpaquePixelIsPulledTowardsTheBackground) {
    struct Case {
        uint8_t matte;
        uint8_t expected;   // plate mean 100, background 200
    };
    const Case cases[] = {
        {128, 149},   // t = 1 − 128/255 = 0.498: 149.8
        {1, 199},     // 199.6
        {254, 100},   // 100.39
        {255, 100},
    };
    for (const Case& c : cases) {
        SmoothFrame f(9, 9);
        StageImages::FillRgb(*f.keyer.backingPlate, Rgb{100, 100, 100});
        StageImages::FillRgb(f.images.bg, Rgb{200, 200, 200});
        f.Matte(4, 4) = c.matte;
        ASSERT_EQ(f.keyer.SmoothBackingPlate(), 1);
        EXPECT_EQ(f.Plate(4, 4), (Rgb{c.expected, c.expected, c.expected})) << int(c.matte);
    }
}

// Sizes around the window: narrower and lower than 7, and lower than the
// four rows the window's loading needs.
TEST_F(PlateSmoothingTest, UniformPlateStaysUniformUpToTheBorders) {
    const SIZE sizes[] = {{20, 13}, {7, 7}, {3, 3}, {2, 2}, {2, 9}, {9, 2}, {9, 3}, {40, 15}};
    const unsigned counts[] = {1, 3, 16};
    for (const SIZE& s : sizes)
        for (unsigned n : counts) {
            ForceProcessorCount(n);
            SmoothFrame f(s.cx, s.cy);
            StageImages::FillRgb(*f.keyer.backingPlate, Rgb{37, 142, 250});
            StageImages::FillRgb(f.images.bg, Rgb{1, 2, 3});
            StageImages::FillByte(f.images.matte, 255);
            ASSERT_EQ(f.keyer.SmoothBackingPlate(), 1);
            for (int32_t y = 0; y < s.cy; ++y)
                for (int32_t x = 0; x < s.cx; ++x)
                    ASSERT_EQ(f.Plate(x, y), (Rgb{37, 142, 250})) << s.cx << " x " << s.cy << " at " << x << "," << y;
            EXPECT_EQ(f.keyer.plateDirty, 1);
            EXPECT_EQ(f.keyer.compositeDirty, 1);
        }
}

TEST_F(PlateSmoothingTest, MatchesTheReferenceForEveryProcessorCountAndCrop) {
    struct Case {
        int32_t w, h;
        bool crop;
        RECT cropRect;   // exclusive
    };
    const Case cases[] = {
        {61, 50, false, {}},
        {61, 50, true, {5, 4, 50, 47}},
        {33, 120, true, {-4, 9, 20, 200}},   // narrow and tall: many bands
        {10, 16, false, {}},
        {3, 30, false, {}},                  // narrower than the window
        {40, 12, true, {3, 4, 37, 7}},       // region of 3 rows
        {40, 12, true, {3, 4, 37, 6}},       // region of 2 rows
        {40, 12, true, {3, 0, 5, 12}},       // region of 2 columns
    };
    const unsigned counts[] = {1, 2, 3, 7, 16};
    for (const Case& c : cases) {
        std::vector<Rgb> first;
        for (unsigned n : counts) {
            ForceProcessorCount(n);
            SmoothFrame f(c.w, c.h);
            Scene(f, 99);
            RECT region{0, 0, c.w - 1, c.h - 1};
            if (c.crop) {
                f.Crop(c.cropRect.left, c.cropRect.top, c.cropRect.right, c.cropRect.bottom);
                region = RECT{std::max(0, c.cropRect.left), std::max(0, c.cropRect.top),
                              std::min(c.w, c.cropRect.right) - 1, std::min(c.h, c.cropRect.bottom) - 1};
                // Poison outside the crop: any read there shows in the means.
                for (int32_t y = 0; y < c.h; ++y)
                    for (int32_t x = 0; x < c.w; ++x)
                        if (x < region.left || x > region.right || y < region.top || y > region.bottom) {
                            f.Plate(x, y, Rgb{255, 255, 255});
                            f.Matte(x, y) = 255;
                        }
            }
            const std::vector<Rgb> expected = first.empty() ? ReferenceSmooth(f, region) : first;
            ASSERT_EQ(f.keyer.SmoothBackingPlate(), 1);
            ASSERT_EQ(f.PlatePixels(), expected) << c.w << " x " << c.h << (c.crop ? " cropped" : "") << " on " << n;
            first = expected;
        }
    }
}

// Rows with few covered pixels: none at all, one at the row's ends and
// around the 16-pixel steps of the matte scans, a pair far apart; the
// pixels between and beyond them must stay as they were. Then long opaque
// runs, which are copied as a whole, ended by partly covered and bare pixels.
TEST_F(PlateSmoothingTest, SparselyCoveredRowsMatchTheReference) {
    struct Row {
        std::vector<int32_t> covered;
    };
    const Row rows[] = {{{}}, {{0}}, {{49}}, {{15}}, {{16}}, {{17}}, {{31, 32}}, {{1, 48}},
                        {{15, 16, 17, 18, 33}}, {{}}, {{47}}, {{0, 49}}, {{}}, {{}}, {{}}};
    const int32_t w = 50, h = int32_t(sizeof rows / sizeof rows[0]);
    for (unsigned n : {1u, 3u}) {
        ForceProcessorCount(n);
        SmoothFrame f(w, h);
        Scene(f, 3);
        StageImages::FillByte(f.images.matte, 0);
        for (int32_t y = 0; y < h; ++y)
            for (size_t i = 0; i < rows[y].covered.size(); ++i)
                f.Matte(rows[y].covered[i], y) = i % 2 ? 255 : uint8_t(100 + 10 * y);
        // Long opaque runs, broken by a partly covered pixel, and a whole row.
        for (int32_t x = 2; x <= 45; ++x) f.Matte(x, h - 3) = x == 20 ? 128 : 255;
        for (int32_t x = 0; x < w; ++x) f.Matte(x, h - 2) = 255;
        for (int32_t x = 0; x < w; ++x) f.Matte(x, h - 1) = x == 33 ? 0 : 255;
        const std::vector<Rgb> expected = ReferenceSmooth(f, RECT{0, 0, w - 1, h - 1});
        ASSERT_EQ(f.keyer.SmoothBackingPlate(), 1);
        ASSERT_EQ(f.PlatePixels(), expected) << "on " << n;
    }
}

// A region one row or one column wide counts as empty: the plate stays.
TEST_F(PlateSmoothingTest, RegionOneRowOrColumnWideIsLeftAlone) {
    const SIZE sizes[] = {{9, 1}, {1, 9}, {1, 1}};
    for (const SIZE& s : sizes) {
        SmoothFrame f(s.cx, s.cy);
        Scene(f, 7);
        StageImages::FillByte(f.images.matte, 255);
        const std::vector<Rgb> before = f.PlatePixels();
        ASSERT_EQ(f.keyer.SmoothBackingPlate(), 1);
        EXPECT_EQ(f.PlatePixels(), before) << s.cx << " x " << s.cy;
    }
}

// ---------------------------------------------------------------------------
// The box filter on its own, with a kernel that writes every mean into a
// separate image.

struct MeanSink {
    CImageBaseClass* out;
    bool rowMeans = false;   // through RowMeans, a row in three pieces, instead of the walk
};

// The means of a row through RowMeans, asked for in three pieces of uneven
// lengths (so that every piece starts at a different offset).
void WriteRowMeans(CBoxFilterJob* filter, uint8_t* q) {
    const uint16_t w = filter->width, channels = filter->m_nChannels;
    const uint16_t cuts[4] = {0, uint16_t(w / 3), uint16_t((2 * w) / 3 + (w > 2)), w};
    for (int piece = 0; piece < 3; ++piece) {
        const uint16_t first = cuts[piece], count = uint16_t(cuts[piece + 1] - first);
        if (count == 0) continue;
        const uint8_t* means = filter->RowMeans(first, count);
        std::memcpy(q + size_t(first) * channels, means, size_t(count) * channels);
    }
}

int WriteMeansKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    CBoxFilterJob* filter = static_cast<CBoxFilterJob*>(job);
    const MeanSink* sink = static_cast<MeanSink*>(job->context);
    CImageBaseClass* out = sink->out;
    for (uint16_t row = 0; row < job->height; ++row) {
        if (sink->rowMeans) WriteRowMeans(filter, out->PixelAddress(job->x, job->y + row));
        for (uint16_t col = 0; !sink->rowMeans && col < job->width; ++col) {
            if (col == 0)
                filter->FirstSum();
            else
                filter->NextSum();
            uint8_t* q = out->PixelAddress(job->x + col, job->y + row);
            for (uint16_t k = 0; k < filter->m_nChannels; ++k) q[k] = uint8_t(filter->Mean(k));
        }
        if (row + 1 < job->height &&
            !filter->NextRow(filter->m_pSource->PixelAddress(job->x, job->y + row + 1)))
            break;
    }
    return 1;
}

// Frame of w × h pixels with `channels` bytes each, the filter reading
// `count` of them from `first` on.
struct FilterFrame {
    int32_t w, h;
    std::vector<uint8_t> pixels;
    CImageBaseClass source, out;
    FilterFrame(int32_t width, int32_t height, uint16_t channels, uint16_t count, uint16_t first)
        : w(width), h(height), pixels(size_t(width) * height * channels) {
        uint32_t seed = 5;
        for (uint8_t& b : pixels) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
        source.Create(w, h, channels, pixels.data());
        source.SelectChannels(count, first);
        source.SetBlank(0);
        out.Create(w, h, count, nullptr);
        const uint8_t marker[4] = {0x5A, 0x5A, 0x5A, 0x5A};
        out.FillAll(marker);
        out.SetBlank(0);
    }
    // Runs the filter with the means kernel over region (null: the frame).
    int Run(int32_t ww, int32_t wh, RECT* region, bool clamp, CImageBaseClass* filtered,
            bool rowMeans = false) {
        CBoxFilterExecutor executor(0);
        const SIZE frame{w, h};
        executor.SetFrame(&frame, region);
        executor.SetWindow(SIZE{ww, wh});
        executor.SetSource(filtered);
        executor.SetClampMargins(clamp);
        MeanSink sink{&out, rowMeans};
        executor.SetKernel(WriteMeansKernel, &sink);
        return executor.Run();
    }
    // Mean of the selected channel k over the window ww × wh around (x, y),
    // coordinates clamped to the rectangle [l, r] × [t, b].
    int Mean(int32_t x, int32_t y, int k, int32_t ww, int32_t wh, int32_t l, int32_t t, int32_t r, int32_t b) const {
        int sum = 0;
        for (int32_t dy = -wh / 2; dy <= wh / 2; ++dy)
            for (int32_t dx = -ww / 2; dx <= ww / 2; ++dx)
                sum += source.PixelAddress(Clamp(x + dx, l, r), Clamp(y + dy, t, b))[k];
        return (2 * sum + ww * wh) / (2 * ww * wh);
    }
};

TEST_F(PlateSmoothingTest, BoxFilterMeansForSmallRegionsMarginsAndLayouts) {
    struct Case {
        uint16_t channels, count, first;
        int32_t ww, wh;
        RECT region;   // inclusive, inside a 14 × 12 frame
        bool clamp;    // clamped margins: the region alone; else up to the frame
    };
    const Case cases[] = {
        {3, 3, 0, 7, 7, {2, 3, 11, 3}, true},     // one row
        {3, 3, 0, 7, 7, {2, 3, 11, 4}, true},     // two rows
        {3, 3, 0, 7, 7, {2, 3, 11, 5}, true},     // three rows
        {3, 3, 0, 7, 7, {2, 3, 2, 9}, true},      // one column
        {3, 3, 0, 7, 7, {2, 3, 3, 9}, true},      // two columns
        {3, 3, 0, 7, 7, {2, 3, 11, 4}, false},    // two rows seeing rows around them
        {3, 3, 0, 7, 7, {1, 1, 12, 10}, false},   // margins of 1: nearer than the half window
        {3, 3, 0, 7, 7, {1, 2, 10, 8}, false},    // margins 1 left, 3 right, 2 above, 3 below
        {3, 3, 0, 7, 7, {0, 0, 13, 11}, false},
        {4, 3, 1, 7, 7, {0, 0, 13, 11}, true},    // colour view of a 4-byte frame
        {4, 3, 1, 5, 3, {3, 2, 9, 2}, false},
        {1, 1, 0, 3, 5, {0, 0, 13, 11}, true},
        {1, 1, 0, 1, 3, {4, 4, 9, 10}, false},    // a window one column wide
        {1, 1, 0, 9, 1, {4, 4, 9, 5}, false},     // and one row high
    };
    const unsigned counts[] = {1, 2, 5};
    for (const Case& c : cases)
        for (unsigned n : counts)
            for (bool rowMeans : {false, true}) {
            ForceProcessorCount(n);
            FilterFrame f(14, 12, c.channels, c.count, c.first);
            RECT region = c.region;
            ASSERT_EQ(f.Run(c.ww, c.wh, &region, c.clamp, &f.source, rowMeans), 1);
            const RECT& r = c.region;
            const RECT reach = c.clamp ? r : RECT{0, 0, f.w - 1, f.h - 1};
            for (int32_t y = 0; y < f.h; ++y)
                for (int32_t x = 0; x < f.w; ++x)
                    for (int k = 0; k < c.count; ++k) {
                        const bool inside = x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
                        const int expected = inside ? f.Mean(x, y, k, c.ww, c.wh, reach.left, reach.top,
                                                             reach.right, reach.bottom)
                                                    : 0x5A;
                        ASSERT_EQ(f.out.PixelAddress(x, y)[k], expected)
                            << "case " << (&c - cases) << " on " << n << (rowMeans ? " by rows" : "")
                            << " at " << x << "," << y << " channel " << k;
                    }
        }
}

// Row means over rows of every length around the vector widths (8 means, 16
// bytes), with windows whose sums fit 16 bits and one whose sums do not.
TEST_F(PlateSmoothingTest, RowMeansMatchTheDirectMeanForEveryRowLengthAndWindow) {
    struct Window {
        int32_t ww, wh;
    };
    const Window windows[] = {{7, 7}, {3, 5}, {1, 3}, {17, 17}, {5, 61}};
    struct Layout {
        uint16_t channels, count, first;
    };
    const Layout layouts[] = {{3, 3, 0}, {1, 1, 0}, {4, 3, 1}};
    for (const Window& win : windows)
        for (const Layout& l : layouts)
            for (int32_t w : {1, 2, 5, 8, 9, 15, 16, 17, 23, 40, 71}) {
                FilterFrame f(w, 9, l.channels, l.count, l.first);
                // Full-white patches push the window sums to their largest.
                for (int32_t y = 0; y < 5; ++y)
                    for (int32_t x = 0; x < std::min(w, 20); ++x)
                        for (uint16_t k = 0; k < l.count; ++k) f.source.PixelAddress(x, y)[k] = 255;
                ASSERT_EQ(f.Run(win.ww, win.wh, nullptr, true, &f.source, true), 1);
                for (int32_t y = 0; y < f.h; ++y)
                    for (int32_t x = 0; x < w; ++x)
                        for (uint16_t k = 0; k < l.count; ++k)
                            ASSERT_EQ(f.out.PixelAddress(x, y)[k],
                                      f.Mean(x, y, k, win.ww, win.wh, 0, 0, w - 1, f.h - 1))
                                << win.ww << " x " << win.wh << ", " << l.channels << " bytes, width " << w
                                << " at " << x << "," << y << " channel " << k;
            }
}

TEST_F(PlateSmoothingTest, BoxFilterRejectsBadWindowsAndMissingSource) {
    struct Case {
        int32_t ww, wh;
        bool source;
    };
    const Case cases[] = {{6, 7, true}, {7, 6, true}, {1, 1, true}, {0, 7, true}, {7, -1, true}, {7, 7, false}};
    for (const Case& c : cases) {
        FilterFrame f(10, 10, 3, 3, 0);
        EXPECT_EQ(f.Run(c.ww, c.wh, nullptr, false, c.source ? &f.source : nullptr), 1) << c.ww << " x " << c.wh;
        for (int32_t y = 0; y < f.h; ++y)
            for (int32_t x = 0; x < f.w; ++x) ASSERT_EQ(f.out.PixelAddress(x, y)[0], 0x5A) << "a band ran";
    }
}

TEST_F(PlateSmoothingTest, PreparingAPreparedJobReleasesItAndFails) {
    FilterFrame f(10, 10, 3, 3, 0);
    auto place = [](CBoxFilterJob& job, int32_t x, uint16_t width) {
        job.x = x;
        job.y = 0;
        job.width = width;
        job.height = 10;
    };
    CBoxFilterJob job(nullptr);
    place(job, 0, 10);
    EXPECT_TRUE(job.Prepare(&f.source, 7, 7));
    EXPECT_FALSE(job.Prepare(&f.source, 7, 7));
    EXPECT_EQ(job.m_bPrepared, 0);
    EXPECT_EQ(job.m_pRing, nullptr);
    EXPECT_TRUE(job.Prepare(&f.source, 7, 7));
    // A job whose rectangle reaches outside the image is refused.
    CBoxFilterJob outside(nullptr);
    place(outside, 5, 6);
    EXPECT_FALSE(outside.Prepare(&f.source, 3, 3));
}

}  // namespace
