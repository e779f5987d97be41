#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>
#include "platform/processors.h"
#include "stage_fixture.h"

namespace {

// --- the ramp ---

struct RampCase {
    double width;
    uint8_t ramp[10];
    double weight[10];
};
const RampCase kRamps[] = {
    {0, {255, 255, 255, 255, 255, 255, 255, 255, 255, 255}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {1, {231, 243, 249, 252, 253, 254, 254, 254, 254, 254},
     {0.76, 0.88, 0.94, 0.97, 0.98, 0.99, 0.99, 0.99, 0.99, 0.99}},
    {10, {55, 136, 195, 225, 240, 247, 251, 253, 254, 254},
     {0.33, 0.33, 0.40, 0.70, 0.85, 0.92, 0.96, 0.98, 0.99, 0.99}},
    // 3 pixels: 71 at the border, halved per step (219.5, 237.25, …).
    {3, {184, 219, 237, 246, 250, 252, 253, 254, 254, 254},
     {0.33, 0.64, 0.82, 0.91, 0.95, 0.97, 0.98, 0.99, 0.99, 0.99}},
};

TEST(EdgeRamp, Tables) {
    for (const RampCase& c : kRamps) {
        SCOPED_TRACE(c.width);
        CKeyer keyer;
        keyer.BuildEdgeRamp(c.width);
        EXPECT_EQ(keyer.edgeRamp[0], 0);
        EXPECT_EQ(keyer.edgeRampWeight[0], 0.0);
        for (int d = 1; d <= 10; ++d) {
            EXPECT_EQ(keyer.edgeRamp[d], c.ramp[d - 1]) << "distance " << d;
            EXPECT_NEAR(keyer.edgeRampWeight[d], c.weight[d - 1], 1e-12) << "distance " << d;
        }
    }
}

// --- small hand-drawn mattes ---

struct EdgeFixture {
    StageImages im;
    CKeyer keyer;
    EdgeFixture(int32_t w, int32_t h, double width) : im(w, h) {
        EXPECT_TRUE(im.AttachTo(keyer));
        keyer.settings.transpEdge = width;
        keyer.BuildEdgeRamp(width);
        StageImages::FillByte(*keyer.edgeMap, 9);
    }
    // Rows of characters: '.' backing (0), '#' foreground (200).
    void Draw(const std::vector<std::string>& rows) {
        for (int y = 0; y < im.h; ++y)
            for (int x = 0; x < im.w; ++x) StageImages::At(im.matte, x, y) = rows[y][x] == '#' ? 200 : 0;
    }
    // The edge map as rows of digits.
    std::vector<std::string> EdgeRows() {
        std::vector<std::string> rows;
        for (int y = 0; y < im.h; ++y) {
            std::string row;
            for (int x = 0; x < im.w; ++x) row += char('0' + StageImages::At(*keyer.edgeMap, x, y));
            rows.push_back(row);
        }
        return rows;
    }
};

// One backing pixel inside the foreground: it is marked 1, the distances run
// out along its row and column only; the diagonals get nothing.
TEST(EdgeSoftening, IsolatedBackingPixel) {
    EdgeFixture f(11, 11, 3);
    std::vector<std::string> rows(11, std::string(11, '#'));
    rows[5][5] = '.';
    f.Draw(rows);
    ASSERT_EQ(f.keyer.SoftenEdges(), 1);
    const std::vector<std::string> expected = {
        "00000000000", "00000000000", "00000300000", "00000200000", "00000100000", "00321112300",
        "00000100000", "00000200000", "00000300000", "00000000000", "00000000000",
    };
    EXPECT_EQ(f.EdgeRows(), expected);
    // Ramp for 3 pixels: 184, 219, 237; only distance 1 lies below 200.
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 11; ++x) {
            const bool neighbour = std::abs(x - 5) + std::abs(y - 5) == 1;
            const int expectedMatte = (x == 5 && y == 5) ? 0 : neighbour ? 184 : 200;
            EXPECT_EQ(StageImages::At(f.im.matte, x, y), expectedMatte) << x << "," << y;
        }
}

// Foreground entering in the region's last column and last row gets no
// distance there; the backing next to it is still marked (B = 2).
TEST(EdgeSoftening, EnteringBorderInLastColumnAndRow) {
    EdgeFixture f(6, 6, 3);
    f.Draw({".....#", ".....#", ".....#", ".....#", ".....#", "######"});
    ASSERT_EQ(f.keyer.SoftenEdges(), 1);
    const std::vector<std::string> expected = {"000110", "000110", "000110",
                                               "111110", "111110", "000000"};
    EXPECT_EQ(f.EdgeRows(), expected);
    for (uint8_t m : f.im.Bytes(f.im.matte)) EXPECT_TRUE(m == 0 || m == 200);

    // One pixel further in, the same shape gets its distances.
    EdgeFixture g(6, 6, 3);
    g.Draw({"....#.", "....#.", "....#.", "....#.", "#####.", "......"});
    ASSERT_EQ(g.keyer.SoftenEdges(), 1);
    EXPECT_EQ(StageImages::At(*g.keyer.edgeMap, 4, 0), 1);
    EXPECT_EQ(StageImages::At(g.im.matte, 4, 0), 184);
    EXPECT_EQ(StageImages::At(*g.keyer.edgeMap, 0, 4), 1);
}

// No border at all: the edge map is cleared inside the region (and kept
// outside it), the matte stays.
TEST(EdgeSoftening, UniformMattes) {
    for (bool foreground : {false, true}) {
        EdgeFixture f(8, 6, 10);
        f.Draw(std::vector<std::string>(6, std::string(8, foreground ? '#' : '.')));
        f.keyer.cropActive = 1;
        f.keyer.cropRect = RECT{1, 1, 7, 4};
        ASSERT_EQ(f.keyer.SoftenEdges(), 1);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool inside = x >= 1 && x < 7 && y >= 1 && y < 4;
                EXPECT_EQ(StageImages::At(*f.keyer.edgeMap, x, y), inside ? 0 : 9);
                EXPECT_EQ(StageImages::At(f.im.matte, x, y), foreground ? 200 : 0);
            }
    }
}

// The region's first row and column are not borders with what lies outside:
// a crop that starts inside the foreground next to backing finds no border.
TEST(EdgeSoftening, RegionEdgeIsNotABorder) {
    EdgeFixture f(6, 6, 3);
    f.Draw({"......", ".#####", ".#####", ".#####", ".#####", ".#####"});
    f.keyer.cropActive = 1;
    f.keyer.cropRect = RECT{1, 1, 6, 6};
    ASSERT_EQ(f.keyer.SoftenEdges(), 1);
    for (int y = 1; y < 6; ++y)
        for (int x = 1; x < 6; ++x) {
            EXPECT_EQ(StageImages::At(*f.keyer.edgeMap, x, y), 0);
            EXPECT_EQ(StageImages::At(f.im.matte, x, y), 200);
        }
}

// A crop that misses the frame processes nothing.
TEST(EdgeSoftening, MissedCropProcessesNothing) {
    EdgeFixture f(6, 6, 3);
    f.Draw({"......", ".##...", ".##...", "......", "......", "......"});
    f.keyer.cropActive = 1;
    f.keyer.cropRect = RECT{-10, 0, 0, 6};
    ASSERT_EQ(f.keyer.SoftenEdges(), 1);
    for (uint8_t e : f.im.Bytes(*f.keyer.edgeMap)) EXPECT_EQ(e, 9);
    EXPECT_EQ(StageImages::At(f.im.matte, 1, 1), 200);
}

// --- the whole region, against a plain single-threaded formulation ---

struct EdgeResult {
    std::vector<uint8_t> matte, edge;
};

// The edge algorithm for the region as a whole, step by step, on plain
// arrays: clear, horizontal pass, vertical pass (column by column), final
// pass.
EdgeResult ReferenceEdges(std::vector<uint8_t> M, std::vector<uint8_t> E, int W, RECT r, int B,
                          int F, const uint8_t* ramp) {
    const auto m = [&](int x, int y) { return M[size_t(y) * W + x]; };
    const auto e = [&](int x, int y) -> uint8_t& { return E[size_t(y) * W + x]; };
    const auto setMin = [&](int x, int y, int k) {
        uint8_t& v = e(x, y);
        v = uint8_t(v == 0 ? k : std::min<int>(v, k));
    };
    const int X0 = r.left, Y0 = r.top, X1 = r.right, Y1 = r.bottom;
    for (int y = Y0; y <= Y1; ++y)
        for (int x = X0; x <= X1; ++x) e(x, y) = 0;
    for (int y = Y0; y <= Y1; ++y)
        for (int x = X0; x <= X1; ++x) {
            const int prev = x == X0 ? m(x, y) : m(x - 1, y), cur = m(x, y);
            const int L = x - X0, R = X1 - x, U = std::min(B, y - Y0), D = std::min(B, Y1 - y);
            if (prev != 0 && cur == 0) {
                for (int yy = y - U; yy <= y + D; ++yy)
                    for (int xx = x; xx <= x + std::min(B, R) - 1; ++xx)
                        if (m(xx, yy) == 0) e(xx, yy) = 1;
                for (int k = 1; k <= std::min(F, L); ++k) {
                    if (m(x - k, y) == 0) break;
                    setMin(x - k, y, k);
                }
            } else if (prev == 0 && cur != 0) {
                for (int yy = y - U; yy <= y + D; ++yy)
                    for (int xx = x - std::min(B, L); xx <= x - 1; ++xx)
                        if (m(xx, yy) == 0) e(xx, yy) = 1;
                for (int k = 1; k <= std::min(F, R); ++k) {
                    if (m(x + k - 1, y) == 0) break;
                    setMin(x + k - 1, y, k);
                }
            }
        }
    for (int x = X0; x <= X1; ++x)
        for (int y = Y0; y <= Y1; ++y) {
            const int prev = y == Y0 ? m(x, y) : m(x, y - 1), cur = m(x, y);
            const int U = y - Y0, D = Y1 - y;
            if (prev != 0 && cur == 0) {
                for (int j = 0; j < std::min(B, D); ++j)
                    if (m(x, y + j) == 0) e(x, y + j) = 1;
                for (int k = 1; k <= std::min(F, U); ++k) {
                    if (m(x, y - k) == 0) break;
                    setMin(x, y - k, k);
                }
            } else if (prev == 0 && cur != 0) {
                for (int j = 1; j <= std::min(B, U); ++j) {
                    if (m(x, y - j) != 0) break;
                    e(x, y - j) = 1;
                }
                for (int k = 1; k <= std::min(F, D); ++k) {
                    if (m(x, y + k - 1) == 0) break;
                    setMin(x, y + k - 1, k);
                }
            }
        }
    for (int y = Y0; y <= Y1; ++y)
        for (int x = X0; x <= X1; ++x) {
            const size_t i = size_t(y) * W + x;
            if (M[i] != 0 && E[i] != 0) M[i] = std::min(M[i], ramp[E[i]]);
        }
    return EdgeResult{M, E};
}

const Rgb kBacking{20, 40, 200};

// A blue-backing shot: a disc with a hole, thin strands in three directions,
// a bluish semi-transparent patch, and single stray pixels.
void DrawShot(CImageBaseClass& fg, int w, int h) {
    StageImages::FillRgb(fg, kBacking);
    const double cx = w * 0.45, cy = h * 0.5, radius = std::min(w, h) * 0.3;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            if (d < radius && d >= radius / 3) StageImages::Put(fg, x, y, Rgb{200, 150, 120});
            if (d < radius / 2 && d >= radius / 3 && x < cx)
                StageImages::Put(fg, x, y, Rgb{60, 70, 170});     // semi-transparent rim of the hole
        }
    for (int y = 1; y < h - 1; ++y) StageImages::Put(fg, w - 5, y, Rgb{140, 140, 150});   // vertical strand
    for (int x = 2; x < w - 2; ++x) StageImages::Put(fg, x, 3, Rgb{140, 140, 150});       // horizontal strand
    for (int i = 0; i < std::min(w, h) - 2; ++i) StageImages::Put(fg, i + 1, i, Rgb{150, 130, 110});  // diagonal
    for (int i = 0; i < 7; ++i) {
        StageImages::Put(fg, (i * 37 + 11) % w, (i * 23 + 5) % h, Rgb{220, 200, 60});   // stray subject
        StageImages::Put(fg, int(cx) + i - 3, int(cy + radius * 0.7), kBacking);       // stray backing
    }
}

struct SplitRun {
    std::vector<uint8_t> preEdgeMatte, matte, edge, alpha;
};

SplitRun RunMattePipeline(StageImages& im, CKeyer& keyer, double width, bool crop) {
    SetChroma(keyer, kBacking.r, kBacking.g, kBacking.b);
    keyer.settings.sepDeviation = 0.3;
    keyer.settings.sepLevel = 0;
    const double sum = kBacking.r + kBacking.g + kBacking.b;
    keyer.settings.transpChroma[kRed] = kBacking.r / sum;
    keyer.settings.transpChroma[kGreen] = kBacking.g / sum;
    keyer.settings.transpChroma[kBlue] = kBacking.b / sum;
    keyer.settings.transpThreshold = 0.5;
    keyer.settings.transpStrength = 1.0;
    keyer.settings.transpEdge = width;
    keyer.cropActive = crop ? 1 : 0;
    keyer.cropRect = RECT{7, 5, im.w - 4, im.h - 6};
    StageImages::FillByte(im.matte, 0);
    StageImages::FillByte(*keyer.edgeMap, 9);
    std::fill(im.outFrame.begin(), im.outFrame.end(), 0);

    SplitRun run;
    EXPECT_EQ(keyer.SeparateMatte(), 1);
    EXPECT_EQ(keyer.ApplyTransparency(), 1);
    EXPECT_EQ(keyer.CombineKeyIn(), 1);
    run.preEdgeMatte = im.Bytes(im.matte);
    keyer.BuildEdgeRamp(width);
    EXPECT_EQ(keyer.SoftenEdges(), 1);
    run.matte = im.Bytes(im.matte);
    run.edge = im.Bytes(*keyer.edgeMap);
    for (size_t i = 0; i < im.outFrame.size(); i += 4) run.alpha.push_back(im.outFrame[i]);
    return run;
}

struct ShotCase {
    int w, h;
    int markerReach;   // B for this frame size
};

// The same bytes for every band split, with and without a crop, and the
// bytes of the plain formulation above.
TEST(EdgeSoftening, SameBytesForEveryBandSplit) {
    for (const ShotCase& shot : {ShotCase{61, 47, 2}, ShotCase{448, 440, 3}}) {
        StageImages im(shot.w, shot.h);
        DrawShot(im.fg, shot.w, shot.h);
        // Key In: a partial block and an opaque block across the disc.
        for (int y = 0; y < shot.h; ++y)
            for (int x = 0; x < shot.w; ++x)
                StageImages::At(im.keyIn, x, y) = x < shot.w / 4 ? 100 : (y > shot.h * 3 / 4 ? 255 : 0);
        for (double width : {3.0, 10.0}) {
            for (bool crop : {false, true}) {
                SCOPED_TRACE(::testing::Message() << shot.w << "x" << shot.h << " width " << width
                                                  << (crop ? " crop" : ""));
                SplitRun first;
                for (unsigned slots : {1u, 2u, 3u, 7u, 16u}) {
                    ForceProcessorCount(slots);
                    CKeyer keyer;
                    keyer.hasKeyIn = 1;
                    keyer.SetKeyOutMode(0);
                    ASSERT_TRUE(im.AttachTo(keyer));
                    SplitRun run = RunMattePipeline(im, keyer, width, crop);
                    if (slots == 1) {
                        first = run;
                        const RECT region = crop ? RECT{7, 5, shot.w - 5, shot.h - 7}
                                                 : RECT{0, 0, shot.w - 1, shot.h - 1};
                        EdgeResult ref = ReferenceEdges(run.preEdgeMatte,
                                                        std::vector<uint8_t>(run.edge.size(), 9),
                                                        shot.w, region, shot.markerReach,
                                                        int(width), keyer.edgeRamp);
                        EXPECT_TRUE(ref.matte == run.matte) << "matte differs from the reference";
                        EXPECT_TRUE(ref.edge == run.edge) << "edge map differs from the reference";
                        // The fixture exercises what it should.
                        int longest = 0;   // outside the crop the map keeps its 9s
                        for (uint8_t e : run.edge)
                            if (e != 9) longest = std::max<int>(longest, e);
                        EXPECT_GE(longest, std::min(int(width), 6));
                        EXPECT_LE(longest, int(width));
                        EXPECT_GT(std::count_if(run.preEdgeMatte.begin(), run.preEdgeMatte.end(),
                                                [](uint8_t m) { return m > 0 && m < 255; }), 0);
                    } else {
                        EXPECT_TRUE(run.preEdgeMatte == first.preEdgeMatte) << slots << " slots";
                        EXPECT_TRUE(run.matte == first.matte) << slots << " slots";
                        EXPECT_TRUE(run.edge == first.edge) << slots << " slots";
                        EXPECT_TRUE(run.alpha == first.alpha) << slots << " slots";
                    }
                }
                ForceProcessorCount(0);
            }
        }
    }
}

// Mattes full of borders, in every width around the sixteen pixels that
// are compared at once, walked through a packed matte and through one byte
// of a 4-byte frame (pixel by pixel): both give the bytes of the plain
// formulation, whatever the band split, the crop and the edge width.
uint32_t Scramble(uint32_t v) {
    v ^= v >> 16;
    v *= 0x7FEB352Du;
    v ^= v >> 15;
    v *= 0x846CA68Bu;
    return v ^ (v >> 16);
}

// Runs of backing and foreground of random lengths (speckle when
// `longest` is 1), foreground values among 1, 254, 255 and any other.
std::vector<uint8_t> NoisyMatte(int w, int h, int longest, uint32_t seed) {
    std::vector<uint8_t> m(size_t(w) * h);
    const uint8_t values[] = {1, 254, 255, 0};
    uint32_t state = seed;
    size_t i = 0;
    bool foreground = false;
    while (i < m.size()) {
        state = Scramble(state + 0x9E3779B9u);
        const size_t run = 1 + state % uint32_t(longest);
        for (size_t j = 0; j < run && i < m.size(); ++j, ++i) {
            const uint8_t v = values[(state >> 8 ^ uint32_t(j)) % 4];
            m[i] = foreground ? (v ? v : uint8_t(2 + (state >> 16) % 250)) : 0;
        }
        foreground = !foreground;
    }
    return m;
}

struct NoisyCase {
    int w, h;
    int longest;   // the longest run of backing or foreground in a row
    RECT crop;     // exclusive; all zero for no crop
};

TEST(EdgeSoftening, NoisyMattesMatchThePlainFormulation) {
    const NoisyCase cases[] = {
        {16, 9, 1, {}},           {17, 12, 2, {}},          {33, 20, 3, {1, 1, 32, 19}},
        {47, 31, 6, {3, 2, 36, 30}}, {1, 13, 2, {}},        {40, 1, 2, {}},
        {64, 24, 12, {5, 0, 64, 17}}, {31, 33, 1, {15, 4, 17, 30}}, {600, 440, 9, {}},
    };
    for (const NoisyCase& c : cases) {
        const bool cropped = c.crop.right > c.crop.left;
        const RECT region = cropped ? RECT{c.crop.left, c.crop.top, c.crop.right - 1, c.crop.bottom - 1}
                                    : RECT{0, 0, c.w - 1, c.h - 1};
        const int B = std::max(2, 4 * std::min(c.w, c.h) / 576);
        const std::vector<uint8_t> matte = NoisyMatte(c.w, c.h, c.longest, uint32_t(c.w * 131 + c.h));
        for (double width : {0.0, 1.0, 3.0, 10.0}) {
            CKeyer ramps;
            ramps.BuildEdgeRamp(width);
            const EdgeResult ref = ReferenceEdges(matte, std::vector<uint8_t>(matte.size(), 9), c.w,
                                                  region, B, int(width), ramps.edgeRamp);
            for (bool packed : {true, false}) {
                for (unsigned slots : {1u, 3u, 16u}) {
                    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " width " << width
                                                      << (packed ? " packed" : " in a 4-byte frame")
                                                      << " slots " << slots);
                    ForceProcessorCount(slots);
                    EdgeFixture f(c.w, c.h, width);
                    CImageBaseClass quad;
                    ASSERT_EQ(quad.Create(uint32_t(c.w), uint32_t(c.h), 4, nullptr), 1);
                    const uint8_t grey[4] = {7, 7, 7, 7};
                    quad.FillAll(grey);
                    quad.SelectChannels(1, 2);
                    CImageBaseClass& m = packed ? f.im.matte : quad;
                    if (!packed) {
                        ASSERT_EQ(f.keyer.Attach(&quad, &f.im.outAlpha, &f.im.keyIn, &f.im.bg, &f.im.fg,
                                                 &f.im.out), 1);
                    }
                    StageImages::FillByte(*f.keyer.edgeMap, 9);
                    for (int y = 0; y < c.h; ++y)
                        for (int x = 0; x < c.w; ++x)
                            *m.PixelAddress(x, y) = matte[size_t(y) * c.w + x];
                    f.keyer.cropActive = cropped ? 1 : 0;
                    f.keyer.cropRect = c.crop;
                    ASSERT_EQ(f.keyer.SoftenEdges(), 1);
                    EXPECT_TRUE(f.im.Bytes(m) == ref.matte) << "matte differs from the reference";
                    EXPECT_TRUE(f.im.Bytes(*f.keyer.edgeMap) == ref.edge)
                        << "edge map differs from the reference";
                    if (!packed) {   // the frame's other bytes are left alone
                        for (int y = 0; y < c.h; ++y)
                            for (int x = 0; x < c.w; ++x) {
                                const uint8_t* p = quad.Pixels() + (size_t(y) * c.w + x) * 4;
                                ASSERT_TRUE(p[0] == 7 && p[1] == 7 && p[3] == 7) << x << "," << y;
                            }
                    }
                }
            }
        }
    }
    ForceProcessorCount(0);
}

// A width beyond the ramp (an unusual scaling) still writes no distance
// above 10.
TEST(EdgeSoftening, DistancesStopAtTen) {
    EdgeFixture f(40, 5, 25.0);
    std::vector<std::string> rows(5, std::string(40, '#'));
    for (auto& row : rows) row[0] = '.';
    f.Draw(rows);
    ASSERT_EQ(f.keyer.SoftenEdges(), 1);
    for (int x = 1; x <= 10; ++x) EXPECT_EQ(StageImages::At(*f.keyer.edgeMap, x, 2), x);
    for (int x = 11; x < 40; ++x) EXPECT_EQ(StageImages::At(*f.keyer.edgeMap, x, 2), 0);
}

// Width 0: no distances, the matte unchanged, the backing markers written.
TEST(EdgeSoftening, WidthZeroStillMarksTheBacking) {
    EdgeFixture f(8, 8, 0);
    f.Draw({"........", "........", "..####..", "..####..", "..####..", "..####..", "........", "........"});
    const std::vector<uint8_t> before = f.im.Bytes(f.im.matte);
    ASSERT_EQ(f.keyer.SoftenEdges(), 1);
    EXPECT_EQ(f.im.Bytes(f.im.matte), before);
    const std::vector<uint8_t> edge = f.im.Bytes(*f.keyer.edgeMap);
    for (size_t i = 0; i < edge.size(); ++i) EXPECT_EQ(edge[i], before[i] == 0 ? edge[i] : 0);
    EXPECT_EQ(StageImages::At(*f.keyer.edgeMap, 1, 3), 1);
    EXPECT_EQ(StageImages::At(*f.keyer.edgeMap, 0, 3), 1);
    EXPECT_EQ(StageImages::At(*f.keyer.edgeMap, 3, 0), 1);
}

}  // namespace
