#include <gtest/gtest.h>
#include "stage_fixture.h"

namespace {

// Each pixel of a one-row fixture is one (matte, Key In alpha) pair.
struct Pair {
    uint8_t matte, keyIn;
};
const Pair kPairs[] = {{180, 255}, {255, 255}, {255, 100}, {180, 100},
                       {60, 100},  {0, 100},   {0, 0},     {130, 0}};
const int kCount = sizeof(kPairs) / sizeof(kPairs[0]);

// The combined matte for the pairs above, by the Key In table.
const uint8_t kCombined[kCount] = {0, 0, 255, 80, 0, 0, 0, 130};

struct ModeCase {
    const char* what;
    int32_t mode;
    uint8_t alpha[kCount];   // expected output alpha
};
const ModeCase kModes[] = {
    {"KeyIn plus FG: the larger of matte and Key In", 0, {255, 255, 255, 180, 100, 100, 0, 130}},
    {"KeyIn minus FG: Key In less the matte as read", 1, {75, 0, 0, 0, 40, 100, 0, 0}},
    {"FG minus KeyIn: the combined matte", 2, {0, 0, 255, 80, 0, 0, 0, 130}},
};

struct KeyInFixture {
    // Two equal rows: a crop of a one-row frame would meet it in one row only.
    StageImages im{kCount, 2};
    CKeyer keyer;
    explicit KeyInFixture(bool withKeyIn, int32_t mode) {
        keyer.SetKeyOutMode(mode);
        keyer.hasKeyIn = withKeyIn ? 1 : 0;
        EXPECT_TRUE(im.AttachTo(keyer));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < kCount; ++x) {
                StageImages::At(im.matte, x, y) = kPairs[x].matte;
                StageImages::At(im.keyIn, x, y) = kPairs[x].keyIn;
                im.outFrame[(size_t(y) * kCount + x) * 4] = 7;   // alpha untouched marker
            }
        ClearDirtyFlags(keyer);
        keyer.keyOutDirty = 1;
    }
    void ExpectFlags() const {
        EXPECT_TRUE(keyer.matteDirty && keyer.plateDirty && keyer.compositeDirty);
        EXPECT_FALSE(keyer.keyOutDirty);
    }
};

TEST(KeyIn, CombinationAndKeyOutModes) {
    for (const ModeCase& c : kModes) {
        SCOPED_TRACE(c.what);
        KeyInFixture f(true, c.mode);
        ASSERT_EQ(f.keyer.CombineKeyIn(), 1);
        for (int x = 0; x < kCount; ++x) {
            EXPECT_EQ(StageImages::At(f.im.matte, x, 0), kCombined[x]) << "pixel " << x;
            EXPECT_EQ(f.im.Alpha(x, 0), c.alpha[x]) << "pixel " << x;
        }
        f.ExpectFlags();
    }
}

TEST(KeyIn, KeyInWithoutKeyOutLeavesTheAlpha) {
    KeyInFixture f(true, 3);
    ASSERT_EQ(f.keyer.CombineKeyIn(), 1);
    for (int x = 0; x < kCount; ++x) {
        EXPECT_EQ(StageImages::At(f.im.matte, x, 0), kCombined[x]) << "pixel " << x;
        EXPECT_EQ(f.im.Alpha(x, 0), 7) << "pixel " << x;
    }
    f.ExpectFlags();
}

// Without a Key In layer the Key In plane is not read (it holds values that
// would change the matte): every mode writes the matte as alpha.
TEST(KeyIn, NoKeyInLayer) {
    for (int32_t mode = 0; mode <= 3; ++mode) {
        SCOPED_TRACE(mode);
        KeyInFixture f(false, mode);
        ASSERT_EQ(f.keyer.CombineKeyIn(), 1);
        for (int x = 0; x < kCount; ++x) {
            EXPECT_EQ(StageImages::At(f.im.matte, x, 0), kPairs[x].matte);
            EXPECT_EQ(f.im.Alpha(x, 0), mode == 3 ? 7 : kPairs[x].matte);
        }
        f.ExpectFlags();
    }
}

// The stage works inside the processing region only; a crop that misses the
// frame processes nothing.
TEST(KeyIn, CropLimitsTheWork) {
    for (const RECT crop : {RECT{2, 0, 5, 2}, RECT{20, 0, 30, 2}}) {
        KeyInFixture f(true, 0);
        f.keyer.cropActive = 1;
        f.keyer.cropRect = crop;
        ASSERT_EQ(f.keyer.CombineKeyIn(), 1);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < kCount; ++x) {
                const bool inside = x >= crop.left && x < crop.right;
                EXPECT_EQ(StageImages::At(f.im.matte, x, y), inside ? kCombined[x] : kPairs[x].matte);
                EXPECT_EQ(f.im.Alpha(x, y), inside ? kModes[0].alpha[x] : 7);
            }
    }
}

}  // namespace
