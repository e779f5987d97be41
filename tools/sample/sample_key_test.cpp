// The first command a new user types keys the bundled sample: quor with the
// three files only picks the backing colour, chooses the blue preset and
// writes every frame as a composite, the backing replaced by the new
// background and the figure kept.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "cli_fixture.h"

namespace {

const std::string kSample = QUOR_SAMPLE_DIR;

TEST(SampleKeyTest, TheThreeFilesAloneKeyTheSample) {
    quortest::TempDir dir;
    const quortest::RunResult r =
        quortest::RunQuor({"render", "--fg", kSample + "/fg.#.png", "--bg", kSample + "/bg.png",
                           "--out", dir.Path("out.#.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("quor: chroma colour "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" picked from " + kSample +
                         "/fg.0001.png; automatic choice for a blue backing\n"),
              std::string::npos)
        << r.err;

    const quortest::Image bg = quortest::ReadImage(kSample + "/bg.png");
    for (const char* frame : {"0001", "0003", "0005"}) {
        const quortest::Image fg = quortest::ReadImage(kSample + "/fg." + frame + ".png");
        const quortest::Image truth = quortest::ReadImage(kSample + "/true_matte." + frame + ".png");
        const quortest::Image out = quortest::ReadImage(dir.Path(std::string("out.") + frame + ".png"));
        ASSERT_EQ(out.width, fg.width);
        // Backing right of the light stand (which no hold-out removes here)
        // against the new background; the figure's opaque inside against
        // the foreground. Mean differences per channel.
        double backingToBg = 0, backingToFg = 0, insideToFg = 0;
        long backing = 0, inside = 0;
        for (int y = 0; y < fg.height; ++y)
            for (int x = 60; x < fg.width; ++x) {
                const int m = truth.At(x, y)[0];
                for (int c = 0; c < 3; ++c) {
                    const int o = out.At(x, y)[c];
                    if (m == 0) {
                        backingToBg += std::abs(o - bg.At(x, y)[c]);
                        backingToFg += std::abs(o - fg.At(x, y)[c]);
                    } else if (m == 255) {
                        insideToFg += std::abs(o - fg.At(x, y)[c]);
                    }
                }
                backing += m == 0;
                inside += m == 255;
            }
        ASSERT_GT(backing, 10000);
        ASSERT_GT(inside, 5000);
        backingToBg /= 3.0 * double(backing);
        backingToFg /= 3.0 * double(backing);
        insideToFg /= 3.0 * double(inside);
        std::printf("frame %s: backing off the new background by %.1f (off the shot by %.1f), "
                    "inside off the shot by %.1f\n",
                    frame, backingToBg, backingToFg, insideToFg);
        // The backing keeps its shadow and light, so it is not exactly the
        // background, but far closer to it than to the blue it was.
        EXPECT_LT(backingToBg, 25);
        EXPECT_GT(backingToFg, 3 * backingToBg);
        EXPECT_LT(insideToFg, 6);
    }
}

}  // namespace
