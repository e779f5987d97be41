// The backing plate: tile levels, the seed colour, the seed-only and fill
// cases, the tile colours, and a plain model of the whole stage for the
// invariance over processor counts and crops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>
#include "platform/processors.h"
#include "render/keyer.h"
#include "stages/backing_plate.h"
#include "stage_fixture.h"

namespace {

class BackingPlateTest : public ::testing::Test {
protected:
    void TearDown() override { ForceProcessorCount(0); }
};

// An engine over owned images, matte and edge map cleared, the plate
// poisoned so that pixels the stage must not touch are recognisable.
struct PlateFrame {
    StageImages images;
    CKeyer keyer;
    PlateFrame(int32_t w, int32_t h) : images(w, h) {
        EXPECT_TRUE(images.AttachTo(keyer));
        StageImages::FillByte(*keyer.edgeMap, 0);
        StageImages::FillRgb(*keyer.backingPlate, Rgb{0xAB, 0xCD, 0xEF});
        SetChroma(keyer, 86, 112, 200);
    }
    uint8_t& Matte(int32_t x, int32_t y) { return StageImages::At(images.matte, x, y); }
    uint8_t& Edge(int32_t x, int32_t y) { return StageImages::At(*keyer.edgeMap, x, y); }
    Rgb Plate(int32_t x, int32_t y) const { return StageImages::Get(*keyer.backingPlate, x, y); }
    Rgb Bg(int32_t x, int32_t y) const { return StageImages::Get(images.bg, x, y); }
    void Crop(int32_t l, int32_t t, int32_t r, int32_t b) {
        keyer.cropActive = 1;
        keyer.cropRect = RECT{l, t, r, b};
    }
    std::vector<uint8_t> PlateBytes() const {
        std::vector<uint8_t> bytes;
        for (int32_t y = 0; y < images.h; ++y)
            for (int32_t x = 0; x < images.w; ++x) {
                const Rgb c = Plate(x, y);
                bytes.insert(bytes.end(), {c.r, c.g, c.b});
            }
        return bytes;
    }
};

TEST_F(BackingPlateTest, LevelCountsAndFirstTiles) {
    struct Case {
        int32_t w, h;
        int levels;
        int32_t firstTile;
    };
    const Case cases[] = {
        {720, 576, 8, 640},  // s = 575: 640, 320, …, 5
        {720, 486, 8, 640},  // s = 485
        {576, 720, 8, 640},  // the smaller side counts
        {5, 100, 0, 0},      // s = 4: seed only
        {1, 1, 0, 0},
        {6, 6, 1, 5},        // s = 5: one level of 5 × 5 tiles
        {7, 50, 2, 10},      // s = 6
        {11, 11, 2, 10},     // s = 10 = 5 × 2
        {12, 12, 3, 20},     // s = 11
        {641, 700, 8, 640},  // s = 640 = 5 × 2^7 exactly: no extra level
        {642, 700, 9, 1280}, // s = 641
        {1920, 1080, 9, 1280},
        {65535, 65535, 15, 81920},
    };
    for (const Case& c : cases) {
        int32_t tile = -1;
        EXPECT_EQ(PlateLevelCount(c.w, c.h, &tile), c.levels) << c.w << " x " << c.h;
        EXPECT_EQ(tile, c.firstTile) << c.w << " x " << c.h;
        if (c.levels > 0) {
            EXPECT_EQ(tile >> (c.levels - 1), 5) << "last level must be 5 × 5";
        }
    }
    EXPECT_EQ(PlateLevelCount(720, 576, nullptr), 8);
}

// Without border backing the whole region, uncovered pixels included,
// becomes the brightened chroma colour.
TEST_F(BackingPlateTest, NoBorderBackingFillsTheRegionWithTheBrightenedChroma) {
    struct Case {
        double r, g, b;
        Rgb expected;
    };
    const Case cases[] = {
        {86, 112, 200, {141, 167, 255}},
        {0, 0, 0, {255, 255, 255}},
        {255, 10, 20, {255, 10, 20}},
        {100.7, 50.2, 30, {255, 204, 184}},  // g = 154.3; bytes by truncation
    };
    for (const Case& c : cases) {
        PlateFrame f(9, 7);
        SetChroma(f.keyer, c.r, c.g, c.b);
        StageImages::FillRgb(f.images.bg, Rgb{1, 2, 3});
        for (int32_t y = 1; y < 6; ++y)
            for (int32_t x = 2; x < 8; ++x) f.Matte(x, y) = 255;
        ASSERT_EQ(f.keyer.BuildBackingPlate(), 1);
        for (int32_t y = 0; y < 7; ++y)
            for (int32_t x = 0; x < 9; ++x) ASSERT_EQ(f.Plate(x, y), c.expected) << x << "," << y;
    }
}

TEST_F(BackingPlateTest, NoCoveredPixelLeavesTheCorrectedBackground) {
    PlateFrame f(23, 17);
    for (int32_t y = 0; y < 17; ++y)
        for (int32_t x = 0; x < 23; ++x) {
            StageImages::Put(f.images.bg, x, y, Rgb{uint8_t(x * 11), uint8_t(y * 13), uint8_t(x + y)});
            f.Edge(x, y) = (x + y) % 3 == 0;   // markers alone do not make a subject
        }
    f.Crop(3, 2, 20, 15);
    ASSERT_EQ(f.keyer.BuildBackingPlate(), 1);
    for (int32_t y = 0; y < 17; ++y)
        for (int32_t x = 0; x < 23; ++x) {
            const bool inside = x >= 3 && x < 20 && y >= 2 && y < 15;
            ASSERT_EQ(f.Plate(x, y), (inside ? f.Bg(x, y) : Rgb{0xAB, 0xCD, 0xEF})) << x << "," << y;
        }
}

// A region lower than 6 rows gets the seed alone: E × P + (1 − E) × the
// border mean, with E the covered share.
TEST_F(BackingPlateTest, ShortRegionGetsTheSeedOnly) {
    PlateFrame f(20, 5);
    StageImages::FillRgb(f.images.bg, Rgb{10, 20, 31});
    for (int32_t y = 0; y < 5; ++y) {
        for (int32_t x = 8; x < 12; ++x) f.Matte(x, y) = 255;
        f.Edge(7, y) = f.Edge(12, y) = 1;
    }
    f.Matte(9, 2) = 60;   // partial opacity makes no difference to the seed fill
    ASSERT_EQ(f.keyer.BuildBackingPlate(), 1);
    // E = 20 / 100; 0.2 × 141 + 0.8 × 10 = 36.2, 0.2 × 167 + 0.8 × 20 = 49.4,
    // 0.2 × 255 + 0.8 × 31 = 75.8.
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 20; ++x)
            ASSERT_EQ(f.Plate(x, y), ((x >= 8 && x < 12) ? Rgb{36, 49, 75} : Rgb{10, 20, 31})) << x << "," << y;
    EXPECT_EQ(f.keyer.plateDirty, 1);
    EXPECT_EQ(f.keyer.compositeDirty, 1);
}

// With a background correction the seed sums still read the uncorrected
// background, while the plate copies the corrected one and mixes with it.
TEST_F(BackingPlateTest, SeedReadsTheBackgroundAndThePlateTheCorrectedBackground) {
    PlateFrame f(20, 5);
    f.keyer.settings.bgCcMode = 1;
    ASSERT_EQ(f.keyer.PrepareBgCorrected(), 1);
    ASSERT_NE(f.keyer.bgCorrected, &f.images.bg);
    StageImages::FillRgb(f.images.bg, Rgb{10, 20, 31});
    StageImages::FillRgb(*f.keyer.bgCorrected, Rgb{200, 100, 50});
    for (int32_t y = 0; y < 5; ++y) {
        for (int32_t x = 8; x < 12; ++x) f.Matte(x, y) = 255;
        f.Edge(7, y) = f.Edge(12, y) = 1;
    }
    ASSERT_EQ(f.keyer.BuildBackingPlate(), 1);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 20; ++x)
            ASSERT_EQ(f.Plate(x, y), ((x >= 8 && x < 12) ? Rgb{36, 49, 75} : Rgb{200, 100, 50})) << x << "," << y;

    // A partly covered pixel of a 6 × 6 frame mixes its tile colour with the
    // corrected background: T = (40.08, 80.08, 120.12) as without the
    // correction, then α T + (1 − α) × (0, 110, 250) with α = 128/255.
    PlateFrame g(6, 6);
    g.keyer.settings.bgCcMode = 1;
    ASSERT_EQ(g.keyer.PrepareBgCorrected(), 1);
    StageImages::FillRgb(g.images.bg, Rgb{40, 80, 120});
    StageImages::FillRgb(*g.keyer.bgCorrected, Rgb{40, 80, 120});
    StageImages::Put(*g.keyer.bgCorrected, 2, 2, Rgb{0, 110, 250});
    g.Matte(2, 2) = 128;
    g.Edge(1, 2) = 1;
    ASSERT_EQ(g.keyer.BuildBackingPlate(), 1);
    EXPECT_EQ(g.Plate(2, 2), (Rgb{20, 94, 184}));
}

// One level of 5 × 5 tiles on a 16 × 6 frame. The grid is centred: its first
// column (−5 … −1) and first row lie outside the region, then tiles start at
// 0, 5, 10 and 15. Tile (0…4): 15 covered, 5 border backing, pulled towards
// the border by 10/25. Tile (5…9) lies inside the subject and tile (10…14)
// has uncovered pixels but no border backing: both keep the plain mean of
// their plate values, the seed.
TEST_F(BackingPlateTest, TileColoursOfOneLevel) {
    PlateFrame f(16, 6);
    const Rgb bg{22, 61, 101};
    StageImages::FillRgb(f.images.bg, bg);
    for (int32_t y = 0; y < 5; ++y) {
        for (int32_t x = 2; x < 14; ++x) f.Matte(x, y) = 255;
        f.Edge(1, y) = 1;
    }
    ASSERT_EQ(f.keyer.BuildBackingPlate(), 1);
    // E = 60 / 96: seed = (96.375, 127.25, 197.25) → (96, 127, 197);
    // first tile 96 + 0.4 × (22 − 96) = 66.4, 127 − 26.4 = 100.6, 197 − 38.4 = 158.6.
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            Rgb expected = bg;
            if (y < 5 && x >= 2 && x < 5) expected = Rgb{66, 100, 158};
            if (y < 5 && x >= 5 && x < 14) expected = Rgb{96, 127, 197};
            ASSERT_EQ(f.Plate(x, y), expected) << x << "," << y;
        }
}

// A pixel of matte 128 at the last level takes about half of its tile's
// colour and half of the corrected background under it.
TEST_F(BackingPlateTest, PartlyCoveredPixelMixesTileColourAndBackground) {
    PlateFrame f(6, 6);
    StageImages::FillRgb(f.images.bg, Rgb{40, 80, 120});
    StageImages::Put(f.images.bg, 2, 2, Rgb{200, 200, 200});   // hidden: no sum reads it
    f.Matte(2, 2) = 128;
    f.Edge(1, 2) = 1;
    ASSERT_EQ(f.keyer.BuildBackingPlate(), 1);
    // E = 1/36: seed (42, 82, 123); tile T = seed + 24/25 × (border − seed)
    // = (40.08, 80.08, 120.12); α = 128/255: α T + (1 − α) 200.
    EXPECT_EQ(f.Plate(2, 2), (Rgb{119, 139, 159}));
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 6; ++x)
            if (x != 2 || y != 2) {
                EXPECT_EQ(f.Plate(x, y), (Rgb{40, 80, 120})) << x << "," << y;
            }
}

// A 120 × 120 region gets tiles of 160, 80, 40, 20, 10 and 5. The grid of 40
// starts at -1 and leaves row and column 119 out; the finer levels still
// reach them, and the last level's grid of 5 from -3 covers every pixel. A
// subject over the whole frame with one backing hole in every 5 × 5 tile of
// that grid makes each tile's colour move towards the hole's: after the last
// level every opaque pixel of a tile, those of row and column 119 included,
// holds its tile's colour, not the seed (145, 161, 245) nor a coarser level's.
TEST_F(BackingPlateTest, LastRowAndColumnLeftOutByOneLevelAreFilledByTheFinerOnes) {
    PlateFrame f(120, 120);
    StageImages::FillRgb(f.images.bg, Rgb{250, 20, 20});
    auto hole = [](int32_t x, int32_t y) { return x % 5 == 2 && y % 5 == 3; };
    for (int32_t y = 0; y < 120; ++y)
        for (int32_t x = 0; x < 120; ++x) {
            f.Matte(x, y) = hole(x, y) ? 0 : 255;
            f.Edge(x, y) = hole(x, y) ? 1 : 0;
        }
    ASSERT_EQ(f.keyer.BuildBackingPlate(), 1);
    const Rgb seed{145, 161, 245};
    for (int32_t ty = -3; ty < 120; ty += 5)
        for (int32_t tx = -3; tx < 120; tx += 5) {
            const int32_t x0 = std::max(tx, 0), y0 = std::max(ty, 0);
            const Rgb tile = f.Plate(x0 + (x0 % 5 == 2), y0 + (y0 % 5 == 3));
            for (int32_t y = y0; y < std::min(ty + 5, 120); ++y)
                for (int32_t x = x0; x < std::min(tx + 5, 120); ++x)
                    if (!hole(x, y)) {
                        ASSERT_EQ(f.Plate(x, y), tile) << "tile at " << tx << "," << ty;
                    }
        }
    for (int32_t i = 0; i < 120; ++i) {
        EXPECT_FALSE(f.Plate(i, 119) == seed) << "row 119, column " << i;
        EXPECT_FALSE(f.Plate(119, i) == seed) << "column 119, row " << i;
    }
    EXPECT_FALSE(f.Plate(118, 119) == f.Plate(118, 116));   // last tile row and the one above differ
}

// ---------------------------------------------------------------------------
// A plain model of the stage: the whole region at once, each level's centred
// grid laid out from its own formula and every tile computed on its own.

struct Model {
    int32_t w, h;
    std::vector<uint8_t> matte, edge, bg, plate;   // plate: 3 bytes per pixel

    int I(int32_t x, int32_t y) const { return y * w + x; }

    void Build(RECT r, const double chroma[3]) {
        const int32_t rw = r.right - r.left + 1, rh = r.bottom - r.top + 1;
        uint64_t covered = 0, border = 0, sum[3] = {0, 0, 0};
        for (int32_t y = r.top; y <= r.bottom; ++y)
            for (int32_t x = r.left; x <= r.right; ++x) {
                if (matte[I(x, y)]) {
                    ++covered;
                } else if (edge[I(x, y)]) {
                    ++border;
                    for (int k = 0; k < 3; ++k) sum[k] += bg[3 * I(x, y) + k];
                }
            }
        const double top = std::max(chroma[0], std::max(chroma[1], chroma[2]));
        double seed[3];
        for (int k = 0; k < 3; ++k) seed[k] = chroma[k] + 255 - top;
        if (covered && !border) {
            for (int32_t y = r.top; y <= r.bottom; ++y)
                for (int32_t x = r.left; x <= r.right; ++x)
                    for (int k = 0; k < 3; ++k) plate[3 * I(x, y) + k] = uint8_t(seed[k]);
            return;
        }
        if (covered) {
            const double e = double(covered) / (double(rw) * rh);
            for (int k = 0; k < 3; ++k) seed[k] = std::trunc(e * seed[k] + (1 - e) * (double(sum[k]) / double(border)));
        }
        for (int32_t y = r.top; y <= r.bottom; ++y)
            for (int32_t x = r.left; x <= r.right; ++x)
                for (int k = 0; k < 3; ++k)
                    plate[3 * I(x, y) + k] = matte[I(x, y)] ? uint8_t(seed[k]) : bg[3 * I(x, y) + k];

        const int32_t s = std::min(rw, rh) - 1;
        if (s < 5) return;
        const int levels = int(std::ceil(std::log2(s / 5.0))) + 1;
        for (int32_t o = 5 << (levels - 1); o >= 5; o /= 2) {
            auto grid = [o](int32_t first, int32_t last, int32_t* start) {
                const int32_t size = last - first + 1;
                if (o >= size) {
                    *start = first;
                    return 1;
                }
                int32_t n = (size + o - 1) / o;
                if (n % 2 == 0) ++n;
                *start = (first + last) / 2 - o * (n / 2) - o / 2;
                return n;
            };
            int32_t gx, gy;
            const int32_t cols = grid(r.left, r.right, &gx), rows = grid(r.top, r.bottom, &gy);
            for (int32_t ty = 0; ty < rows; ++ty)
                for (int32_t tx = 0; tx < cols; ++tx) {
                    const int32_t x0 = std::max(r.left, gx + tx * o), x1 = std::min(r.right, gx + tx * o + o - 1);
                    const int32_t y0 = std::max(r.top, gy + ty * o), y1 = std::min(r.bottom, gy + ty * o + o - 1);
                    if (x1 < x0 || y1 < y0) continue;
                    Tile(x0, y0, x1, y1);
                }
        }
    }

    void Tile(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        uint64_t j = 0, i = 0, f[3] = {0, 0, 0}, g[3] = {0, 0, 0};
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x) {
                const uint8_t* p = &plate[3 * I(x, y)];
                if (matte[I(x, y)]) {
                    ++j;
                    for (int k = 0; k < 3; ++k) f[k] += p[k];
                } else if (edge[I(x, y)]) {
                    ++i;
                    for (int k = 0; k < 3; ++k) g[k] += p[k];
                }
            }
        if (!j) return;
        const uint64_t n = uint64_t(x1 - x0 + 1) * (y1 - y0 + 1);
        double t[3];
        for (int k = 0; k < 3; ++k) {
            t[k] = double(f[k]) / double(j);
            if (j < n && i) t[k] = t[k] + (double(n - j) / double(n)) * (double(g[k]) / double(i) - t[k]);
        }
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x) {
                const uint8_t a = matte[I(x, y)];
                if (!a) continue;
                const double alpha = a / 255.0;
                for (int k = 0; k < 3; ++k) {
                    uint8_t& q = plate[3 * I(x, y) + k];
                    q = a == 255 ? uint8_t(t[k]) : uint8_t(alpha * t[k] + (1 - alpha) * bg[3 * I(x, y) + k]);
                }
            }
    }
};

// A subject with soft edges on a background with a gradient and noise,
// border markers around it as the edge map would set them.
void Scene(PlateFrame& f, Model& m) {
    const int32_t w = f.images.w, h = f.images.h;
    m.w = w;
    m.h = h;
    uint32_t noise = 12345;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            noise = noise * 1103515245u + 12345u;
            const Rgb c{uint8_t(40 + x * 100 / w + (noise >> 28)), uint8_t(90 + y * 60 / h),
                        uint8_t(200 - (noise >> 27))};
            StageImages::Put(f.images.bg, x, y, c);
            const double dx = (x - w * 0.45) / (w * 0.3), dy = (y - h * 0.55) / (h * 0.35);
            const double d = dx * dx + dy * dy;
            f.Matte(x, y) = d < 0.8 ? 255 : d < 1.0 ? uint8_t(255 * (1.0 - d) / 0.2) : 0;
            f.Edge(x, y) = (d >= 1.0 && d < 1.25) || (noise >> 29) == 0;
        }
    m.matte = f.images.Bytes(f.images.matte);
    m.edge = f.images.Bytes(*f.keyer.edgeMap);
    m.bg.clear();
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const Rgb c = f.Bg(x, y);
            m.bg.insert(m.bg.end(), {c.r, c.g, c.b});
        }
    m.plate = f.PlateBytes();
}

TEST_F(BackingPlateTest, MatchesThePlainModelForEveryProcessorCountAndCrop) {
    struct Case {
        int32_t w, h;
        bool crop;
        RECT cropRect;   // exclusive
    };
    const Case cases[] = {
        {97, 83, false, {}},            // six levels; band mode for up to 8 slots at 5 × 5
        {97, 83, true, {7, 5, 90, 71}}, // region 83 × 66
        {64, 40, true, {-10, 3, 30, 100}}, // region 30 × 37: tiles of 10 from -1 leave column 29 out
        {120, 120, false, {}},          // tiles of 40 from -1 leave row and column 119 out
        {31, 6, false, {}},             // one level, first tile row outside the region
        {13, 260, false, {}},           // tall: band mode at every level that has tiles
    };
    const unsigned counts[] = {1, 2, 3, 7, 16};
    const double chroma[3] = {86, 112, 200};
    for (const Case& c : cases) {
        std::vector<uint8_t> first;
        for (unsigned n : counts) {
            ForceProcessorCount(n);
            PlateFrame f(c.w, c.h);
            Model m;
            Scene(f, m);
            RECT region{0, 0, c.w - 1, c.h - 1};
            if (c.crop) {
                f.Crop(c.cropRect.left, c.cropRect.top, c.cropRect.right, c.cropRect.bottom);
                region = RECT{std::max(0, c.cropRect.left), std::max(0, c.cropRect.top),
                              std::min(c.w, c.cropRect.right) - 1, std::min(c.h, c.cropRect.bottom) - 1};
            }
            ASSERT_EQ(f.keyer.BuildBackingPlate(), 1);
            const std::vector<uint8_t> bytes = f.PlateBytes();
            if (first.empty()) {
                m.Build(region, chroma);
                ASSERT_EQ(bytes, m.plate) << c.w << " x " << c.h << (c.crop ? " cropped" : "");
                first = bytes;
            } else {
                ASSERT_EQ(bytes, first) << c.w << " x " << c.h << " on " << n << " slots";
            }
        }
    }
}

// Random frames against the plain model: sizes and crops that make some level
// leave out a last row or column (a side that is an exact odd multiple of an
// even tile) and others that do not, mattes from solid subjects with soft
// edges to scattered partly covered pixels and holes, on 1 to 16 slots; the
// levels summed from tables (the coarse levels' way and the fine levels' way
// at every level) and swept pixel by pixel.
enum class LevelPath { kTables, kTablesInTileBands, kSweeps };

class PlateLevelPaths : public ::testing::TestWithParam<LevelPath> {
protected:
    void SetUp() override {
        SweepPlateLevels(GetParam() == LevelPath::kSweeps);
        PlateLevelsInTileBands(GetParam() == LevelPath::kTablesInTileBands);
    }
    void TearDown() override {
        SweepPlateLevels(false);
        PlateLevelsInTileBands(false);
        ForceProcessorCount(0);
    }
};

INSTANTIATE_TEST_SUITE_P(TablesAndSweeps, PlateLevelPaths,
                         ::testing::Values(LevelPath::kTables, LevelPath::kTablesInTileBands, LevelPath::kSweeps));

TEST_P(PlateLevelPaths, RandomFramesMatchThePlainModel) {
    uint32_t state = 20261221;
    auto next = [&state](uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    const int32_t exactSides[] = {30, 50, 60, 70, 90, 100, 120, 140};
    const unsigned counts[] = {1, 2, 3, 7, 16};
    const double chroma[3] = {86, 112, 200};
    for (int round = 0; round < 60; ++round) {
        auto side = [&]() {
            return next(2) ? exactSides[next(8)] : int32_t(6 + next(150));
        };
        int32_t w = side(), h = side();
        RECT region{0, 0, w - 1, h - 1};
        bool crop = next(3) == 0;
        RECT cropRect{};
        if (crop) {
            // The region is what the sides say; the frame is larger around it.
            const int32_t left = int32_t(next(9)), top = int32_t(next(9));
            cropRect = RECT{left, top, left + w, top + h};
            region = RECT{left, top, left + w - 1, top + h - 1};
            w += left + int32_t(next(9));
            h += top + int32_t(next(9));
        }
        ForceProcessorCount(counts[round % 5]);
        PlateFrame f(w, h);
        const int kind = int(next(3));
        const double cx = w * (0.2 + 0.6 * next(100) / 100.0), cy = h * (0.2 + 0.6 * next(100) / 100.0);
        const double rx = w * (0.1 + 0.5 * next(100) / 100.0), ry = h * (0.1 + 0.5 * next(100) / 100.0);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                StageImages::Put(f.images.bg, x, y,
                                 Rgb{uint8_t(next(256)), uint8_t(next(256)), uint8_t(next(256))});
                const double dx = (x - cx) / rx, dy = (y - cy) / ry, d = dx * dx + dy * dy;
                uint8_t a = 0;
                if (kind == 0) {
                    a = d < 0.7 ? 255 : d < 1.0 ? uint8_t(255 * (1.0 - d) / 0.3) : 0;
                } else if (kind == 1) {
                    const uint32_t r = next(10);
                    a = r < 4 ? 0 : r < 8 ? 255 : uint8_t(1 + next(254));
                } else {
                    a = d < 1.5 && next(12) ? 255 : next(20) == 0 ? uint8_t(1 + next(254)) : 0;
                }
                f.Matte(x, y) = a;
                f.Edge(x, y) = a == 0 && (d < 2.0 || next(6) == 0) ? 1 : 0;
            }
        Model m;
        m.w = w;
        m.h = h;
        m.matte = f.images.Bytes(f.images.matte);
        m.edge = f.images.Bytes(*f.keyer.edgeMap);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const Rgb c = f.Bg(x, y);
                m.bg.insert(m.bg.end(), {c.r, c.g, c.b});
            }
        m.plate = f.PlateBytes();
        if (crop) f.Crop(cropRect.left, cropRect.top, cropRect.right, cropRect.bottom);
        ASSERT_EQ(f.keyer.BuildBackingPlate(), 1);
        m.Build(region, chroma);
        ASSERT_EQ(f.PlateBytes(), m.plate)
            << "round " << round << ": " << w << " x " << h << ", region " << region.left << ","
            << region.top << " to " << region.right << "," << region.bottom << ", matte kind " << kind
            << ", " << counts[round % 5] << " slots";
    }
}

// Inside a crop the plate is what the same content gives as a frame of its
// own: nothing outside the crop is read, and nothing outside is written.
TEST_F(BackingPlateTest, CropBehavesAsAFrameOfItsOwn) {
    const int32_t w = 50, h = 44, cl = 6, ct = 9, cr = 41, cb = 40;
    PlateFrame whole(w, h);
    Model unused;
    Scene(whole, unused);
    PlateFrame alone(cr - cl, cb - ct);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if (x >= cl && x < cr && y >= ct && y < cb) {
                StageImages::Put(alone.images.bg, x - cl, y - ct, whole.Bg(x, y));
                alone.Matte(x - cl, y - ct) = whole.Matte(x, y);
                alone.Edge(x - cl, y - ct) = whole.Edge(x, y);
            } else {
                // Poison: a subject with markers around it and a saturated background.
                StageImages::Put(whole.images.bg, x, y, Rgb{255, 0, 255});
                whole.Matte(x, y) = (x + y) % 2 ? 255 : 0;
                whole.Edge(x, y) = 1;
            }
        }
    whole.Crop(cl, ct, cr, cb);
    ASSERT_EQ(whole.keyer.BuildBackingPlate(), 1);
    ASSERT_EQ(alone.keyer.BuildBackingPlate(), 1);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const bool inside = x >= cl && x < cr && y >= ct && y < cb;
            ASSERT_EQ(whole.Plate(x, y), (inside ? alone.Plate(x - cl, y - ct) : Rgb{0xAB, 0xCD, 0xEF}))
                << x << "," << y;
        }
}

TEST_F(BackingPlateTest, CropThatMissesTheFrameWritesNothing) {
    PlateFrame f(12, 12);
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 12; ++x) f.Matte(x, y) = 255;
    f.Crop(20, 20, 30, 30);
    ASSERT_EQ(f.keyer.BuildBackingPlate(), 1);
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 12; ++x) ASSERT_EQ(f.Plate(x, y), (Rgb{0xAB, 0xCD, 0xEF}));
}

}  // namespace
