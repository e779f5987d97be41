// How regions are derived from the frame and the crop, and how row bands and
// tile grids cut them into jobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "imaging/dispatch.h"
#include "imaging/image.h"
#include "imaging/region_executor.h"
#include "platform/processors.h"

namespace {

struct ForcedProcessors {
    explicit ForcedProcessors(unsigned n) { ForceProcessorCount(n); }
    ~ForcedProcessors() { ForceProcessorCount(0); }
};

// Counts how often the kernels painted each pixel of a frame.
struct Coverage {
    Coverage(int32_t w, int32_t h) : width(w), height(h), hits(size_t(w) * h) {}
    int32_t width, height;
    std::vector<std::atomic<int>> hits;
    std::atomic<int> calls{0};
    std::atomic<int> outside{0};

    void Paint(int32_t x0, int32_t y0, int32_t w, int32_t h) {
        for (int32_t y = y0; y < y0 + h; ++y)
            for (int32_t x = x0; x < x0 + w; ++x) {
                if (x < 0 || y < 0 || x >= width || y >= height)
                    outside.fetch_add(1);
                else
                    hits[size_t(y) * width + x].fetch_add(1);
            }
    }
    // Every pixel of the inclusive region painted once, nothing else.
    ::testing::AssertionResult ExactlyOnce(const RECT& r) const {
        if (outside.load()) return ::testing::AssertionFailure() << "painted outside the frame";
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const bool in = x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
                const int n = hits[size_t(y) * width + x].load();
                if (n != (in ? 1 : 0))
                    return ::testing::AssertionFailure()
                           << "pixel (" << x << ", " << y << ") painted " << n << " times";
            }
        return ::testing::AssertionSuccess();
    }
};

// Walks a job the way a kernel does: for a band of tiles, the first column
// and row are the clipped ones, the inner ones are width × height and the
// last ones lastTileWidth × lastTileHeight.
int CoverageKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    Coverage& c = *static_cast<Coverage*>(job->context);
    c.calls.fetch_add(1);
    int32_t y = job->y;
    for (uint16_t row = 0; row < job->tileRows; ++row) {
        const int32_t h = job->tileRows == 1 ? job->height
                          : row == 0 ? job->firstTileHeight
                          : row + 1 == job->tileRows ? job->lastTileHeight
                                                     : job->height;
        int32_t x = job->x;
        for (uint16_t col = 0; col < job->tilesAcross; ++col) {
            const int32_t w = job->tilesAcross == 1 ? (job->tileRows == 1 ? job->width
                                                                          : job->firstTileWidth)
                              : col == 0 ? job->firstTileWidth
                              : col + 1 == job->tilesAcross ? job->lastTileWidth
                                                           : job->width;
            c.Paint(x, y, w, h);
            x += w;
        }
        y += h;
    }
    return 1;
}

struct Band {
    int32_t y;
    int rows;
    int top, bottom;   // margins
};

std::vector<Band> Bands(const CParallelExecutor& e) {
    std::vector<Band> bands;
    for (uint16_t i = 0; i < e.JobRecordCount(); ++i) {
        const CStripJob* j = e.Job(i);
        bands.push_back(Band{j->y, j->height, j->topMargin, j->bottomMargin});
    }
    return bands;
}

// ---------------------------------------------------------------------------
// Region from frame and crop

TEST(ProcessingRegion, FrameAndCrop) {
    struct Case {
        int active;
        RECT crop;
        RECT region;
        bool missed;
    } cases[] = {
        {0, {10, 20, 110, 220}, {0, 0, 719, 485}, false},     // crop off: whole frame
        {1, {10, 20, 110, 220}, {10, 20, 109, 219}, false},   // exclusive crop to inclusive region
        {1, {700, 480, 800, 600}, {700, 480, 719, 485}, false},
        {1, {-50, -50, 5, 5}, {0, 0, 4, 4}, false},
        {1, {800, 0, 900, 100}, {0, 0, 0, 0}, true},          // beside the frame
        {1, {10, 10, 11, 100}, {0, 0, 0, 0}, true},           // one column wide
        {1, {10, 10, 100, 11}, {0, 0, 0, 0}, true},           // one row high
    };
    for (const Case& c : cases) {
        const RegionOfInterest roi = ProcessingRegion(720, 486, c.active, c.crop);
        EXPECT_TRUE(EqualRect(&roi.region, &c.region))
            << c.crop.left << "," << c.crop.top << "," << c.crop.right << "," << c.crop.bottom
            << " -> " << roi.region.left << "," << roi.region.top << "," << roi.region.right
            << "," << roi.region.bottom;
        EXPECT_EQ(roi.missed, c.missed) << c.crop.left << "," << c.crop.top;
        EXPECT_EQ(roi.frameWidth, 720);
        EXPECT_EQ(roi.frameHeight, 486);
    }
}

TEST(Dispatch, MissedRegionRunsNothingAndSucceeds) {
    ForcedProcessors forced(4);
    Coverage c(20, 20);
    const RegionOfInterest roi = ProcessingRegion(20, 20, 1, RECT{30, 30, 40, 40});
    ASSERT_TRUE(roi.missed);
    EXPECT_EQ(RunRowBands(roi, CoverageKernel, &c), 1);
    CTileExecutor tiles(0);
    tiles.SetTileSize(4, 4);
    EXPECT_EQ(RunOnRegion(tiles, roi, CoverageKernel, &c), 1);
    EXPECT_EQ(c.calls.load(), 0);
}

TEST(Dispatch, RowBandsCoverTheCroppedRegion) {
    for (unsigned n : {1u, 3u, 7u}) {
        ForcedProcessors forced(n);
        Coverage c(40, 30);
        const RegionOfInterest roi = ProcessingRegion(40, 30, 1, RECT{3, 4, 37, 29});
        ASSERT_EQ(RunRowBands(roi, CoverageKernel, &c), 1);
        EXPECT_TRUE(c.ExactlyOnce(RECT{3, 4, 36, 28})) << n << " slots";
    }
}

// ---------------------------------------------------------------------------
// SetFrame

TEST(RegionExecutor, SetFrameNormalisesClipsAndIgnoresBadSizes) {
    CRowStripExecutor e(1);
    const SIZE frame{720, 486};
    RECT r{100, 50, 10, 5};
    e.SetFrame(&frame, &r);
    EXPECT_EQ(r.left, 10);   // the swap is written back
    EXPECT_EQ(r.top, 5);
    EXPECT_EQ(r.right, 100);
    EXPECT_EQ(r.bottom, 50);
    RECT want{10, 5, 100, 50};
    RECT got = e.Region();
    EXPECT_TRUE(EqualRect(&got, &want));

    RECT wide{-5, -7, 800, 600};
    e.SetFrame(&frame, &wide);
    want = RECT{0, 0, 719, 485};
    got = e.Region();
    EXPECT_TRUE(EqualRect(&got, &want));
    EXPECT_EQ(wide.left, -5);   // clipping is not written back

    // Ignored: the previous frame and region stay.
    const SIZE zero{0, 10}, negative{10, -1};
    RECT other{1, 1, 2, 2};
    e.SetFrame(nullptr, &other);
    e.SetFrame(&zero, &other);
    e.SetFrame(&negative, nullptr);
    got = e.Region();
    EXPECT_TRUE(EqualRect(&got, &want));
    EXPECT_EQ(e.FrameWidth(), 720);
    EXPECT_EQ(e.FrameHeight(), 486);

    const SIZE small{30, 20};
    e.SetFrame(&small, nullptr);
    want = RECT{0, 0, 29, 19};
    got = e.Region();
    EXPECT_TRUE(EqualRect(&got, &want));
}

// A fill cut into bands writes what one fill writes, on any slot count, and
// refuses what the fill refuses.
TEST(Dispatch, FillInBandsIsOneFill) {
    const uint8_t opaque = 200;
    for (unsigned n : {1u, 3u, 16u}) {
        ForcedProcessors forced(n);
        CImageBaseClass banded, whole;
        ASSERT_EQ(banded.Create(37, 23, 4, nullptr), 1);
        ASSERT_EQ(whole.Create(37, 23, 4, nullptr), 1);
        banded.SelectChannels(1, 0);
        whole.SelectChannels(1, 0);
        const RECT rect{3, 2, 30, 21};
        EXPECT_EQ(FillInBands(&banded, rect, &opaque), 1);
        EXPECT_EQ(whole.Fill(rect, &opaque), 1);
        EXPECT_EQ(std::vector<uint8_t>(banded.Pixels(), banded.Pixels() + 37 * 23 * 4),
                  std::vector<uint8_t>(whole.Pixels(), whole.Pixels() + 37 * 23 * 4))
            << n << " slots";
        EXPECT_EQ(FillInBands(&banded, RECT{0, 0, 38, 23}, &opaque), 0);   // beyond the image
        EXPECT_EQ(FillInBands(&banded, RECT{5, 5, 5, 9}, &opaque), 1);     // empty: nothing to do
        EXPECT_EQ(FillInBands(nullptr, rect, &opaque), 0);
    }
}

// ---------------------------------------------------------------------------
// Row bands

TEST(RowStripExecutor, BandsOf486RowsOnFourProcessors) {
    ForcedProcessors forced(4);
    const int32_t top = 7;   // region rows 7 … 492 of a 500-row frame
    Coverage c(30, 500);
    CRowStripExecutor e(0);
    const SIZE frame{30, 500};
    RECT r{2, top, 27, top + 485};
    e.SetFrame(&frame, &r);
    e.SetKernel(CoverageKernel, &c);
    ASSERT_EQ(e.Run(), 1);
    const std::vector<Band> bands = Bands(e);
    const Band want[] = {{top, 122, top, 500 - 122 - top},
                         {top + 122, 122, top + 122, 500 - 122 - (top + 122)},
                         {top + 244, 121, top + 244, 500 - 121 - (top + 244)},
                         {top + 365, 121, top + 365, 500 - 121 - (top + 365)}};
    ASSERT_EQ(bands.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(bands[i].y, want[i].y) << "band " << i + 1;
        EXPECT_EQ(bands[i].rows, want[i].rows) << "band " << i + 1;
        EXPECT_EQ(bands[i].top, want[i].top) << "band " << i + 1;
        EXPECT_EQ(bands[i].bottom, want[i].bottom) << "band " << i + 1;
        const CStripJob* j = e.Job(uint16_t(i));
        EXPECT_EQ(j->x, 2);
        EXPECT_EQ(j->width, 26);
        EXPECT_EQ(j->leftMargin, 2);
        EXPECT_EQ(j->rightMargin, 2);
        EXPECT_EQ(j->tilesAcross, 1);
        EXPECT_EQ(j->tileRows, 1);
    }
    EXPECT_TRUE(c.ExactlyOnce(r));
}

TEST(RowStripExecutor, ClampedMarginsOnlyBetweenBands) {
    ForcedProcessors forced(4);
    CRowStripExecutor e(0);
    e.SetClampMargins(1);
    const SIZE frame{720, 486};
    RECT r{10, 20, 109, 219};   // 200 rows: 50 each
    e.SetFrame(&frame, &r);
    Coverage c(720, 486);
    e.SetKernel(CoverageKernel, &c);
    ASSERT_EQ(e.Run(), 1);
    const std::vector<Band> bands = Bands(e);
    ASSERT_EQ(bands.size(), 4u);
    EXPECT_EQ(bands[0].top, 0);
    EXPECT_EQ(bands[0].bottom, 486 - 50 - 20);
    EXPECT_EQ(bands[1].top, 70);
    EXPECT_EQ(bands[1].bottom, 486 - 50 - 70);
    EXPECT_EQ(bands[2].top, 120);
    EXPECT_EQ(bands[2].bottom, 486 - 50 - 120);
    EXPECT_EQ(bands[3].top, 170);
    EXPECT_EQ(bands[3].bottom, 0);
    for (uint16_t i = 0; i < 4; ++i) {
        EXPECT_EQ(e.Job(i)->leftMargin, 0);
        EXPECT_EQ(e.Job(i)->rightMargin, 0);
    }
}

TEST(RowStripExecutor, FewRowsShrinkThePool) {
    struct Case {
        unsigned processors;
        int32_t rows;
    } cases[] = {{8, 3}, {4, 1}, {16, 15}};
    for (const Case& k : cases) {
        ForcedProcessors forced(k.processors);
        CRowStripExecutor e(0);
        const SIZE frame{50, 40};
        RECT r{0, 10, 49, 10 + k.rows - 1};
        e.SetFrame(&frame, &r);
        Coverage c(50, 40);
        e.SetKernel(CoverageKernel, &c);
        ASSERT_EQ(e.Run(), 1);
        EXPECT_EQ(e.ThreadCount(), k.rows);
        ASSERT_EQ(e.JobRecordCount(), k.rows);
        for (uint16_t i = 0; i < e.JobRecordCount(); ++i) {
            EXPECT_EQ(e.Job(i)->y, 10 + i);
            EXPECT_EQ(e.Job(i)->height, 1);
        }
        EXPECT_TRUE(c.ExactlyOnce(r));
    }
}

// Several bands per slot: as many bands as slots times the factor, never more
// than the region has rows, covering it once, with the clamped margin rule on
// the last band rather than on the last slot's.
TEST(RowStripExecutor, SeveralBandsPerSlot) {
    struct Case {
        unsigned processors;
        uint16_t perSlot;
        int32_t rows;
        uint16_t bands;
    } cases[] = {{4, 4, 200, 16}, {3, 4, 10, 10}, {1, 4, 9, 4}, {16, 1, 100, 16}};
    for (const Case& k : cases) {
        ForcedProcessors forced(k.processors);
        CRowStripExecutor e(0);
        e.SetBandsPerSlot(k.perSlot);
        e.SetClampMargins(1);
        const SIZE frame{40, 300};
        RECT r{3, 50, 36, 50 + k.rows - 1};
        e.SetFrame(&frame, &r);
        Coverage c(40, 300);
        e.SetKernel(CoverageKernel, &c);
        ASSERT_EQ(e.Run(), 1);
        EXPECT_EQ(e.ThreadCount(), std::min<unsigned>(k.processors, unsigned(k.rows)));
        ASSERT_EQ(e.JobRecordCount(), k.bands) << k.processors << " × " << k.perSlot;
        EXPECT_EQ(c.calls.load(), k.bands);
        const std::vector<Band> bands = Bands(e);
        for (size_t i = 0; i < bands.size(); ++i) {
            EXPECT_LE(bands[i].rows, (k.rows + k.bands - 1) / k.bands);
            EXPECT_GE(bands[i].rows, k.rows / k.bands);
        }
        EXPECT_EQ(bands.front().top, 0);
        EXPECT_EQ(bands.back().bottom, 0);
        if (bands.size() > 1) {
            EXPECT_EQ(bands[bands.size() - 2].bottom, 300 - bands.back().y);
        }
        EXPECT_TRUE(c.ExactlyOnce(r));
    }
}

// A region beside the frame (a caller that skipped the preamble) has no rows:
// the jobs are empty rather than wrapping to huge sizes.
TEST(RowStripExecutor, RegionOutsideTheFrameIsEmpty) {
    ForcedProcessors forced(4);
    CRowStripExecutor e(0);
    const SIZE frame{20, 20};
    RECT r{25, 25, 30, 30};
    e.SetFrame(&frame, &r);
    Coverage c(20, 20);
    e.SetKernel(CoverageKernel, &c);
    EXPECT_EQ(e.Run(), 1);
    for (uint16_t i = 0; i < e.JobRecordCount(); ++i) {
        EXPECT_EQ(e.Job(i)->width, 0);
        EXPECT_EQ(e.Job(i)->height, 0);
    }
    EXPECT_TRUE(c.ExactlyOnce(RECT{0, 0, -1, -1}));
}

// ---------------------------------------------------------------------------
// Tile grid

struct TileBox {
    int32_t x0, y0, x1, y1;   // inclusive, as clipped
};

TEST(TileExecutor, CentredGridOfSingleTiles) {
    ForcedProcessors forced(4);
    CTileExecutor e(0);
    e.SetTileSize(160, 160);
    const SIZE frame{720, 486};
    e.SetFrame(&frame, nullptr);
    Coverage c(720, 486);
    e.SetKernel(CoverageKernel, &c);
    ASSERT_EQ(e.Run(), 1);
    EXPECT_EQ(e.ThreadCount(), 4);   // (486/160 + 2) × (720/160 + 2) = 30 does not limit
    ASSERT_EQ(e.JobRecordCount(), 25);
    // Grid edges at −41 and −158, tiles 160 apart, clipped to the frame.
    const int32_t xs[] = {0, 119, 279, 439, 599}, xe[] = {118, 278, 438, 598, 719};
    const int32_t ys[] = {0, 2, 162, 322, 482}, ye[] = {1, 161, 321, 481, 485};
    for (int row = 0; row < 5; ++row)
        for (int col = 0; col < 5; ++col) {
            const CStripJob* j = e.Job(uint16_t(row * 5 + col));
            const TileBox want{xs[col], ys[row], xe[col], ye[row]};
            EXPECT_EQ(j->x, want.x0) << row << "," << col;
            EXPECT_EQ(j->y, want.y0) << row << "," << col;
            EXPECT_EQ(j->width, want.x1 - want.x0 + 1) << row << "," << col;
            EXPECT_EQ(j->height, want.y1 - want.y0 + 1) << row << "," << col;
            EXPECT_EQ(j->leftMargin, want.x0);
            EXPECT_EQ(j->topMargin, want.y0);
            EXPECT_EQ(j->rightMargin, 720 - want.x1 - 1);
            EXPECT_EQ(j->bottomMargin, 486 - want.y1 - 1);
            EXPECT_EQ(j->tilesAcross, 1);
            EXPECT_EQ(j->tileRows, 1);
        }
    EXPECT_TRUE(c.ExactlyOnce(RECT{0, 0, 719, 485}));
}

TEST(TileExecutor, BandModeOnTwoProcessors) {
    ForcedProcessors forced(2);
    CTileExecutor e(0);
    e.SetTileSize(160, 160);
    const SIZE frame{720, 486};
    e.SetFrame(&frame, nullptr);
    Coverage c(720, 486);
    e.SetKernel(CoverageKernel, &c);
    ASSERT_EQ(e.Run(), 1);
    ASSERT_EQ(e.JobRecordCount(), 2);
    const CStripJob* b1 = e.Job(0);
    const CStripJob* b2 = e.Job(1);
    EXPECT_EQ(b1->tileRows, 3);
    EXPECT_EQ(b2->tileRows, 2);
    for (const CStripJob* b : {b1, b2}) {
        EXPECT_EQ(b->tilesAcross, 5);
        EXPECT_EQ(b->width, 160);
        EXPECT_EQ(b->height, 160);
        EXPECT_EQ(b->x, 0);
        EXPECT_EQ(b->firstTileWidth, 119);
        EXPECT_EQ(b->lastTileWidth, 121);
        EXPECT_EQ(b->rightMargin, 0);
    }
    // Band 1: tile rows at −158, 2, 162; band 2: 322, 482.
    EXPECT_EQ(b1->y, 0);
    EXPECT_EQ(b1->firstTileHeight, 2);
    EXPECT_EQ(b1->lastTileHeight, 160);
    EXPECT_EQ(b1->bottomMargin, 486 - 321 - 1);
    EXPECT_EQ(b2->y, 322);
    EXPECT_EQ(b2->topMargin, 322);
    EXPECT_EQ(b2->firstTileHeight, 160);
    EXPECT_EQ(b2->lastTileHeight, 4);
    EXPECT_EQ(b2->bottomMargin, 0);
    EXPECT_TRUE(c.ExactlyOnce(RECT{0, 0, 719, 485}));
}

// Whatever the tile size, grid and processor count, the jobs cover the part
// of the region under the grid exactly once. The grid covers the whole region
// except where an even tile fits a side an exact odd number of times: the
// rounded-down centre then leaves that side's last column or row out.
TEST(TileExecutor, JobsCoverTheRegionOnce) {
    struct Case {
        unsigned processors;
        int32_t tw, th;
        RECT region;
        RECT covered;
    } cases[] = {
        // three tiles of 10 from -1 in one row, one processor: column 29 left out
        {1, 10, 10, {0, 0, 29, 9}, {0, 0, 28, 9}},
        {4, 5, 5, {0, 0, 5, 5}, {0, 0, 5, 5}},          // first tile column and row outside
        {3, 7, 3, {4, 6, 40, 33}, {4, 6, 40, 33}},      // band mode with a remainder
        {8, 1, 1, {0, 0, 9, 9}, {0, 0, 9, 9}},          // one-pixel tiles
        {2, 200, 300, {10, 5, 39, 34}, {10, 5, 39, 34}},  // one tile, larger than the region
        {16, 6, 4, {1, 1, 47, 38}, {1, 1, 47, 38}},
        // band mode, 5 rows of 8 from 1 over rows 2 … 41: row 41 left out
        {2, 8, 8, {3, 2, 49, 41}, {3, 2, 49, 40}},
    };
    for (const Case& k : cases) {
        ForcedProcessors forced(k.processors);
        CTileExecutor e(0);
        e.SetTileSize(k.tw, k.th);
        const SIZE frame{50, 44};
        RECT r = k.region;
        e.SetFrame(&frame, &r);
        Coverage c(50, 44);
        e.SetKernel(CoverageKernel, &c);
        ASSERT_EQ(e.Run(), 1);
        EXPECT_TRUE(c.ExactlyOnce(k.covered))
            << k.processors << " processors, tile " << k.tw << "x" << k.th;
        EXPECT_EQ(c.calls.load(), e.JobRecordCount());
    }
}

// A side of 120 with tiles of 40: centre 59, grid edge 59 - 40 - 20 = -1, so
// the tiles are -1 … 38, 39 … 78 and 79 … 118, and row and column 119 lie in
// no tile of this level.
TEST(TileExecutor, EvenTilesOverAnExactFitLeaveTheLastRowAndColumnOut) {
    ForcedProcessors forced(4);   // 3 tile rows < 2 × 4: single tiles
    CTileExecutor e(0);
    e.SetTileSize(40, 40);
    const SIZE frame{120, 120};
    e.SetFrame(&frame, nullptr);
    Coverage c(120, 120);
    e.SetKernel(CoverageKernel, &c);
    ASSERT_EQ(e.Run(), 1);
    ASSERT_EQ(e.JobRecordCount(), 9);
    const int32_t starts[] = {0, 39, 79}, sizes[] = {39, 40, 40};
    for (uint16_t i = 0; i < 9; ++i) {
        const CStripJob* j = e.Job(i);
        EXPECT_EQ(j->x, starts[i % 3]) << "job " << i + 1;
        EXPECT_EQ(j->width, sizes[i % 3]) << "job " << i + 1;
        EXPECT_EQ(j->y, starts[i / 3]) << "job " << i + 1;
        EXPECT_EQ(j->height, sizes[i / 3]) << "job " << i + 1;
    }
    EXPECT_EQ(e.Job(8)->rightMargin, 1);
    EXPECT_EQ(e.Job(8)->bottomMargin, 1);
    EXPECT_TRUE(c.ExactlyOnce(RECT{0, 0, 118, 118}));

    // The same grid in band mode (one slot): the last tile row and column
    // end at 118 as well.
    ForcedProcessors one(1);
    CTileExecutor b(0);
    b.SetTileSize(40, 40);
    b.SetFrame(&frame, nullptr);
    Coverage bc(120, 120);
    b.SetKernel(CoverageKernel, &bc);
    ASSERT_EQ(b.Run(), 1);
    ASSERT_EQ(b.JobRecordCount(), 1);
    EXPECT_EQ(b.Job(0)->tileRows, 3);
    EXPECT_EQ(b.Job(0)->firstTileWidth, 39);
    EXPECT_EQ(b.Job(0)->lastTileWidth, 40);
    EXPECT_EQ(b.Job(0)->firstTileHeight, 39);
    EXPECT_EQ(b.Job(0)->lastTileHeight, 40);
    EXPECT_EQ(b.Job(0)->bottomMargin, 1);
    EXPECT_TRUE(bc.ExactlyOnce(RECT{0, 0, 118, 118}));
}

TEST(TileExecutor, TileAsLargeAsTheRegionIsAnchoredTopLeft) {
    ForcedProcessors forced(4);
    CTileExecutor e(0);
    e.SetTileSize(100, 120);
    const SIZE frame{720, 486};
    RECT r{300, 200, 399, 299};   // 100 × 100
    e.SetFrame(&frame, &r);
    Coverage c(720, 486);
    e.SetKernel(CoverageKernel, &c);
    ASSERT_EQ(e.Run(), 1);
    ASSERT_EQ(e.JobRecordCount(), 1);
    EXPECT_EQ(e.Job(0)->x, 300);
    EXPECT_EQ(e.Job(0)->y, 200);
    EXPECT_EQ(e.Job(0)->width, 100);
    EXPECT_EQ(e.Job(0)->height, 100);
}

// Tile 5 over a side of 6: three columns from −5, the first one outside.
TEST(TileExecutor, TilesOutsideTheRegionAreEmptyJobs) {
    ForcedProcessors forced(4);
    CTileExecutor e(0);
    e.SetTileSize(5, 5);
    const SIZE frame{6, 6};
    e.SetFrame(&frame, nullptr);
    Coverage c(6, 6);
    e.SetKernel(CoverageKernel, &c);
    ASSERT_EQ(e.Run(), 1);
    ASSERT_EQ(e.JobRecordCount(), 9);
    const int widths[] = {0, 5, 1};
    for (uint16_t i = 0; i < 9; ++i) {
        EXPECT_EQ(e.Job(i)->width, widths[i % 3]) << "job " << i + 1;
        EXPECT_EQ(e.Job(i)->height, widths[i / 3]) << "job " << i + 1;
    }
    EXPECT_TRUE(c.ExactlyOnce(RECT{0, 0, 5, 5}));
}

TEST(TileExecutor, PoolLimitAndTileSizeChanges) {
    ForcedProcessors forced(16);
    CTileExecutor e(0);
    const SIZE frame{20, 20};
    e.SetFrame(&frame, nullptr);
    Coverage c(20, 20);
    e.SetKernel(CoverageKernel, &c);
    // No tile size: no grid, and the run fails without calling the kernel.
    EXPECT_EQ(e.Run(), 0);
    EXPECT_EQ(c.calls.load(), 0);

    e.SetTileSize(12, 12);   // (20/12 + 2)² = 9 slots
    ASSERT_EQ(e.Run(), 1);
    EXPECT_EQ(e.ThreadCount(), 9);
    EXPECT_EQ(e.JobRecordCount(), 9);   // 3 × 3 grid, fewer rows than 2 × 9
    EXPECT_TRUE(c.ExactlyOnce(RECT{0, 0, 19, 19}));

    // A finer grid on the same executor is laid out anew.
    Coverage fine(20, 20);
    e.SetKernel(CoverageKernel, &fine);
    e.SetTileSize(1, 1);   // 21 × 21 grid, band mode on 9 slots
    ASSERT_EQ(e.Run(), 1);
    EXPECT_EQ(e.JobRecordCount(), 9);
    EXPECT_EQ(e.Job(0)->tileRows, 3);   // 21 rows: 3 each
    EXPECT_TRUE(fine.ExactlyOnce(RECT{0, 0, 19, 19}));
}

}  // namespace
