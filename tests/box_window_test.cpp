// The sliding float box: its size checks, the ring of rows and the means
// and centre values along a row, against a direct sum over the window.
#include <gtest/gtest.h>
#include <cstdint>
#include <cstring>
#include <vector>
#include "imaging/box_window.h"

namespace {

TEST(BoxWindow, InitAcceptsOnlyOddWindowsThatFitTheRow) {
    struct Case {
        int32_t width, height, rowLength;
        bool accepted;
    };
    const Case cases[] = {
        {3, 3, 10, true},  {1, 3, 10, true},  {3, 1, 10, true},  {5, 3, 5, true},
        {1, 1, 10, false}, {0, 3, 10, false}, {3, 0, 10, false}, {-3, 3, 10, false},
        {2, 3, 10, false}, {3, 4, 10, false}, {3, 3, 2, false},  {5, 3, 4, false},
    };
    for (const Case& c : cases) {
        CBoxWindow window;
        EXPECT_EQ(window.Init(c.width, c.height, c.rowLength), c.accepted)
            << c.width << " x " << c.height << " over " << c.rowLength;
        EXPECT_EQ(window.IsReady() != 0, c.accepted);
    }
}

TEST(BoxWindow, ARefusedInitDropsTheEarlierBuffers) {
    CBoxWindow window;
    ASSERT_TRUE(window.Init(3, 3, 8));
    EXPECT_FALSE(window.Init(4, 3, 8));
    EXPECT_FALSE(window.IsReady());
    ASSERT_TRUE(window.Init(5, 5, 9));   // and a later one works again
}

// Loads the rows of a w × h float picture one by one and checks every mean
// and centre value of every row that has a full window, in both forms.
void CheckAgainstDirectSums(int32_t ww, int32_t wh, int32_t length, int32_t rows) {
    std::vector<float> picture(size_t(length) * rows);
    uint32_t seed = 12345;
    for (float& v : picture) {
        seed = seed * 1103515245u + 12345u;
        v = float((seed >> 16) % 2001) / 1000.0f;   // 0 … 2
    }
    auto at = [&](int32_t x, int32_t y) { return picture[size_t(y) * length + x]; };

    CBoxWindow window;
    ASSERT_TRUE(window.Init(ww, wh, length));
    for (int32_t n = 0; n < rows; ++n) {
        window.Advance();
        float* newest = window.NewestRow();
        for (int32_t i = 0; i < length; ++i) newest[i] = at(i, n);
        const int32_t middle = n - wh / 2;
        if (middle < 0) continue;
        for (int32_t i = 0; i < length; ++i) ASSERT_EQ(window.MiddleRow()[i], at(i, middle));
        if (n < wh - 1) continue;

        // The whole row at once: bit for bit the means of the walk below.
        const float* rowMeans = window.RowMeans();
        ASSERT_NE(rowMeans, nullptr);
        for (int32_t c = ww / 2; c + ww / 2 < length; ++c) {
            const float walked = c == ww / 2 ? window.FirstMean() : window.NextMean();
            ASSERT_EQ(std::memcmp(&rowMeans[c - ww / 2], &walked, sizeof walked), 0)
                << "row " << middle << " column " << c;
        }
        window.Advance();
        for (int32_t k = 1; k < wh; ++k) window.Advance();

        for (int pass = 0; pass < 2; ++pass) {
            const bool centres = pass == 1;
            for (int32_t c = ww / 2; c + ww / 2 < length; ++c) {
                float got;
                if (c == ww / 2)
                    got = centres ? window.FirstCentre() : window.FirstMean();
                else
                    got = centres ? window.NextCentre() : window.NextMean();
                if (centres) {
                    ASSERT_EQ(got, at(c, middle)) << "row " << middle << " column " << c;
                } else {
                    double sum = 0;
                    for (int32_t dy = -(wh / 2); dy <= wh / 2; ++dy)
                        for (int32_t dx = -(ww / 2); dx <= ww / 2; ++dx) sum += at(c + dx, middle + dy);
                    ASSERT_NEAR(got, sum / (ww * wh), 2e-5) << "row " << middle << " column " << c;
                }
            }
            window.Advance();   // back to the same rows: rotate the ring once around
            for (int32_t k = 1; k < wh; ++k) window.Advance();
        }
    }
}

TEST(BoxWindow, MeansAndCentresMatchDirectSums) {
    CheckAgainstDirectSums(3, 3, 12, 9);
    CheckAgainstDirectSums(5, 3, 17, 8);
    CheckAgainstDirectSums(3, 5, 6, 11);
    CheckAgainstDirectSums(1, 3, 4, 6);
    CheckAgainstDirectSums(7, 1, 7, 3);
    CheckAgainstDirectSums(3, 3, 41, 7);   // rows longer than a few vectors
}

// Several rows' running means side by side are each row's own means, bit
// for bit, for every number of rows taken together.
TEST(BoxWindow, RunningMeansOfSeveralRowsAreThoseOfEachRow) {
    const int32_t length = 23, ww = 3;
    std::vector<float> sums(4 * length);
    uint32_t seed = 99;
    for (float& v : sums) v = float((seed = seed * 1103515245u + 12345u) >> 8) / 16777216.0f * 3.0f;
    const float scale = 1.0f / 9.0f;
    std::vector<float> alone(4 * length), together(4 * length);
    for (int32_t k = 0; k < 4; ++k) {
        const float* s = &sums[size_t(k) * length];
        float* m = &alone[size_t(k) * length];
        RunningMeans(&s, &m, 1, length, ww, scale);
    }
    for (int32_t rows = 2; rows <= 4; ++rows) {
        const float* s[4];
        float* m[4];
        for (int32_t k = 0; k < rows; ++k) {
            s[k] = &sums[size_t(k) * length];
            m[k] = &together[size_t(k) * length];
        }
        RunningMeans(s, m, rows, length, ww, scale);
        for (int32_t k = 0; k < rows; ++k)
            EXPECT_EQ(std::memcmp(m[k], &alone[size_t(k) * length], (length - ww + 1) * sizeof(float)), 0)
                << rows << " rows, row " << k;
    }
}

TEST(BoxWindow, OneDarkValueAmongOnesGivesNineTenths) {
    CBoxWindow window;
    ASSERT_TRUE(window.Init(3, 3, 3));
    for (int row = 0; row < 3; ++row) {
        window.Advance();
        float* newest = window.NewestRow();
        newest[0] = newest[1] = newest[2] = 1.0f;
        if (row == 1) newest[1] = 0.1f;
    }
    EXPECT_NEAR(window.FirstMean(), 0.9f, 1e-6f);
    window.Advance();
    window.Advance();
    window.Advance();
    EXPECT_EQ(window.FirstCentre(), 0.1f);
}

}  // namespace
