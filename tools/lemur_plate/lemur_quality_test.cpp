// Keying quality on a photographed subject with fur: the built quor keys the
// lemur plate with the bundled preset, and the result is measured against
// the plate's true matte, the subject's own colours and the new background.
//
// The bounds sit above what the preset achieves (mean matte error 1.87, 20
// badly wrong pixels of 299 200, interior colours off by at most 13 and 0.27
// on average, the far backing exact) with room for small changes to the
// stages, and well below what a broken stage gives: without the
// transparency stage the mean error is 4.6 and 1.5 % of the pixels are badly
// wrong; at the default transparency threshold 3.3 and 0.63 %.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_fixture.h"

namespace {

using quortest::Image;

const std::string kPlateDir = QUOR_LEMUR_DIR;

// Pixels of a yes/no mask counted over square windows in constant time.
class WindowCount {
public:
    template <typename Predicate>
    WindowCount(int width, int height, Predicate inMask)
        : m_width(width), m_height(height), m_sums(size_t(width + 1) * size_t(height + 1)) {
        for (int y = 0; y < height; ++y) {
            long row = 0;
            for (int x = 0; x < width; ++x) {
                row += inMask(x, y) ? 1 : 0;
                At(x + 1, y + 1) = At(x + 1, y) + row;
            }
        }
    }
    // Mask pixels within `radius` of (x, y) in both directions, clipped to
    // the frame.
    long Around(int x, int y, int radius) const {
        const int x0 = std::max(0, x - radius), y0 = std::max(0, y - radius);
        const int x1 = std::min(m_width, x + radius + 1), y1 = std::min(m_height, y + radius + 1);
        return At(x1, y1) - At(x1, y0) - At(x0, y1) + At(x0, y0);
    }

private:
    long& At(int x, int y) { return m_sums[size_t(y) * size_t(m_width + 1) + size_t(x)]; }
    long At(int x, int y) const { return m_sums[size_t(y) * size_t(m_width + 1) + size_t(x)]; }
    int m_width, m_height;
    std::vector<long> m_sums;
};

// How far from the subject's edge the interior and the far backing begin.
constexpr int kMargin = 12;

class LemurQuality : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_plate = new Inputs;
        s_plate->trueMatte = quortest::ReadImage(kPlateDir + "/true_matte.png");
        s_plate->shadow = quortest::ReadImage(kPlateDir + "/shadow.png");
        s_plate->background = quortest::ReadImage(kPlateDir + "/bg.png");
        s_plate->foreground = quortest::ReadImage(QUOR_LEMUR_FOREGROUND);
        s_plate->composite = Render({"--set", "Key Out=FG minus KeyIn"});
    }
    static void TearDownTestSuite() {
        delete s_plate;
        s_plate = nullptr;
    }

    // Keys the plate with the preset and these extra arguments.
    static Image Render(const std::vector<std::string>& extra) {
        quortest::TempDir dir;
        std::vector<std::string> args = {"render", "--fg", kPlateDir + "/plate.png", "--bg",
                                         kPlateDir + "/bg.png", "--params", QUOR_LEMUR_PRESET,
                                         "--out", dir.Path("out.png")};
        args.insert(args.end(), extra.begin(), extra.end());
        const quortest::RunResult run = quortest::RunQuor(args);
        EXPECT_EQ(run.status, 0) << run.err;
        if (run.status != 0) return Image();
        return quortest::ReadImage(dir.Path("out.png"));
    }

    void SetUp() override {
        const Inputs& p = *s_plate;
        ASSERT_EQ(p.trueMatte.channels, 1);
        ASSERT_EQ(p.foreground.channels, 3);
        ASSERT_EQ(p.composite.channels, 4) << "the render failed";
        for (const Image* image : {&p.shadow, &p.background, &p.foreground, &p.composite}) {
            ASSERT_EQ(image->width, p.trueMatte.width);
            ASSERT_EQ(image->height, p.trueMatte.height);
        }
        width = p.trueMatte.width;
        height = p.trueMatte.height;
    }

    struct Inputs {
        Image trueMatte, shadow, background, foreground, composite;
    };
    static Inputs* s_plate;
    int width = 0, height = 0;
};

LemurQuality::Inputs* LemurQuality::s_plate = nullptr;

TEST_F(LemurQuality, OutputAlphaIsCloseToTheTrueMatte) {
    const Image& truth = s_plate->trueMatte;
    const Image& out = s_plate->composite;
    double errorSum = 0;
    long badlyWrong = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int error = std::abs(int(out.At(x, y)[3]) - int(truth.At(x, y)[0]));
            errorSum += error;
            if (error > 128) ++badlyWrong;
        }
    }
    const double pixels = double(width) * double(height);
    const double meanError = errorSum / pixels, badShare = double(badlyWrong) / pixels;
    std::printf("lemur matte: mean absolute error %.3f, %ld pixels (%.4f %%) off by more than 128\n",
                meanError, badlyWrong, 100 * badShare);
    EXPECT_LE(meanError, 2.3);
    EXPECT_LE(badShare, 0.0005);
}

TEST_F(LemurQuality, OpaqueInteriorKeepsTheSubjectsColours) {
    // The estimated matte holds 254 over much of the inside; a 1/255 share of
    // backing moves a colour by less than one step.
    const Image& truth = s_plate->trueMatte;
    const WindowCount notOpaque(width, height, [&](int x, int y) { return truth.At(x, y)[0] < 254; });
    long pixels = 0;
    int worst = 0;
    double errorSum = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (notOpaque.Around(x, y, kMargin) != 0) continue;
            ++pixels;
            for (int c = 0; c < 3; ++c) {
                const int error =
                    std::abs(int(s_plate->composite.At(x, y)[c]) - int(s_plate->foreground.At(x, y)[c]));
                worst = std::max(worst, error);
                errorSum += error;
            }
        }
    }
    ASSERT_GT(pixels, 50000) << "the interior should be a large part of the subject";
    const double meanError = errorSum / (3.0 * double(pixels));
    std::printf("lemur interior: %ld pixels, colour off by %d at most, %.3f on average\n", pixels,
                worst, meanError);
    EXPECT_LE(worst, 20);
    EXPECT_LE(meanError, 1.0);
}

TEST_F(LemurQuality, BackingShowsTheNewBackgroundAndTheCastShadow) {
    const Image& truth = s_plate->trueMatte;
    const WindowCount subject(width, height, [&](int x, int y) { return truth.At(x, y)[0] != 0; });
    long far = 0, wrong = 0, core = 0;
    int worst = 0;
    double shadowed = 0, unshadowed = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (subject.Around(x, y, kMargin) != 0) continue;
            const uint8_t* out = s_plate->composite.At(x, y);
            const uint8_t* bg = s_plate->background.At(x, y);
            const int shadow = s_plate->shadow.At(x, y)[0];
            if (shadow == 255) {
                ++core;
                for (int c = 0; c < 3; ++c) {
                    shadowed += out[c];
                    unshadowed += bg[c];
                }
            }
            if (shadow != 0) continue;
            ++far;
            int error = 0;
            for (int c = 0; c < 3; ++c) error = std::max(error, std::abs(int(out[c]) - int(bg[c])));
            worst = std::max(worst, error);
            if (error > 2) ++wrong;
        }
    }
    ASSERT_GT(far, 100000);
    ASSERT_GT(core, 1000);
    std::printf("lemur backing: %ld pixels, off by %d at most; shadow core at %.2f of the background\n",
                far, worst, shadowed / unshadowed);
    EXPECT_EQ(wrong, 0) << "far backing pixels not showing the new background (worst " << worst << ")";
    // The plate's shadow halves the backing; the new background there must be
    // clearly darker, not replaced by an unshadowed one.
    EXPECT_LT(shadowed / unshadowed, 0.8);
    EXPECT_GT(shadowed / unshadowed, 0.2);
}

TEST_F(LemurQuality, OutputAlphaIsTheMatteOfTheTransparencyView) {
    // The Key Out alpha is written before the edges are softened, so it is
    // the finished matte that the Transparency view shows only with
    // "Transp. Edge (pixel)" at 0, as in the preset. The view shows a matte
    // m as (0, 255 - m, 255 - m) and the backing as (0, 0, chroma blue).
    const Image view = Render({"--set", "Show=Transparency"});
    ASSERT_EQ(view.channels, 4);
    long differ = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int m = s_plate->composite.At(x, y)[3];
            const uint8_t* p = view.At(x, y);
            const bool same = m != 0 ? p[0] == 0 && p[1] == 255 - m && p[2] == 255 - m
                                     : p[0] == 0 && p[1] == 0 && p[2] != 0;
            if (!same) ++differ;
        }
    }
    EXPECT_EQ(differ, 0);
}

}  // namespace
