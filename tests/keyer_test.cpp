// The engine object: construction, attaching images, the ratio map, the
// corrected-background store, the edge width and the dirty flags.
#include <gtest/gtest.h>

#include "render/keyer.h"
#include "tests/engine_images.h"

namespace {

// Snapshot of the engine's five dirty flags. The tables below fill it by position, so the field
// order is part of every expected value: {1, 0, 1, 1, 0} means all but the matte and the key out
// are dirty. Reordering the fields would silently change what those tables expect.
struct Flags {
    int bg, matte, plate, composite, keyOut;
    bool operator==(const Flags& o) const {
        return bg == o.bg && matte == o.matte && plate == o.plate && composite == o.composite &&
               keyOut == o.keyOut;
    }
};
// GoogleTest prints a failed comparison through this operator. The digits run together in field
// order, so a dirty background, plate and composite show as 10110.
std::ostream& operator<<(std::ostream& os, const Flags& f) {
    return os << f.bg << f.matte << f.plate << f.composite << f.keyOut;
}
// Copies the values at the moment of the call, so it has to run after the operation under test.
Flags FlagsOf(const CKeyer& k) {
    return {k.bgCorrectionDirty, k.matteDirty, k.plateDirty, k.compositeDirty, k.keyOutDirty};
}
// A new engine starts with every flag set, so a test clears them first; otherwise a flag raised by
// the tested call could not be told from one left by the constructor.
void ClearFlags(CKeyer& k) {
    k.bgCorrectionDirty = k.matteDirty = k.plateDirty = k.compositeDirty = k.keyOutDirty = 0;
}
const Flags kAllSet = {1, 1, 1, 1, 1};

TEST(KeyerEngine, StartsWithDefaultsAndOneByOneImages) {
    CKeyer k;
    EXPECT_EQ(k.keyOutMode, 3);
    EXPECT_EQ(FlagsOf(k), kAllSet);
    EXPECT_EQ(k.separationView, 3);
    EXPECT_EQ(k.hasKeyIn, 0);
    EXPECT_EQ(k.cropActive, 0);
    EXPECT_EQ(k.smoothShadow, 0);
    EXPECT_EQ(k.ratioMap, nullptr);
    EXPECT_EQ(k.ratioMapSize, 0);
    EXPECT_EQ(k.smoothWindowWidth, 3);
    EXPECT_EQ(k.smoothWindowHeight, 3);
    EXPECT_EQ(k.dominantChannel, 0);
    EXPECT_EQ(k.middleChannel, 1);
    EXPECT_EQ(k.weakestChannel, 2);
    EXPECT_EQ(k.frameWidth, 1);
    EXPECT_EQ(k.frameHeight, 1);
    // The OR of the four edges is 0 only when each one is 0. Unlike a sum, edges of opposite sign
    // cannot cancel out.
    EXPECT_EQ(k.cropRect.left | k.cropRect.top | k.cropRect.right | k.cropRect.bottom, 0);
    // Eleven entries, 0 to 10 inclusive; 10 is also the largest edge width that SetEdgeWidth
    // stores.
    for (int d = 0; d <= 10; ++d) {
        EXPECT_EQ(k.edgeRamp[d], 0);
        EXPECT_EQ(k.edgeRampWeight[d], 0.0);
    }
    ASSERT_NE(k.edgeMap, nullptr);
    ASSERT_NE(k.backingPlate, nullptr);
    EXPECT_EQ(k.edgeMap->Width(), 1);
    EXPECT_EQ(k.edgeMap->Channels(), 1);
    EXPECT_EQ(k.backingPlate->Channels(), 3);
    EXPECT_TRUE(k.edgeMap->OwnsPixels());
    EXPECT_EQ(k.bgCorrected, nullptr);
    EXPECT_EQ(k.bgCorrectedStore, nullptr);
    EXPECT_EQ(k.settings.transpThreshold, 0.75);
    EXPECT_EQ(k.baseSettings.reflBrightness, 0.35);
    EXPECT_EQ(k.matte, nullptr);
    EXPECT_EQ(k.fg, nullptr);
}

TEST(KeyerEngine, AttachTakesTheFrameSize) {
    CKeyer k;
    EngineImages images(7, 5);
    ClearFlags(k);
    ASSERT_EQ(images.AttachTo(k), 1);
    EXPECT_EQ(k.frameWidth, 7);
    EXPECT_EQ(k.frameHeight, 5);
    EXPECT_EQ(k.PixelCount(), 35);
    EXPECT_EQ(FlagsOf(k), kAllSet);   // a new size invalidates everything
    // The engine keeps the addresses of the caller's images, so they have to outlive its use of
    // them. With no correction mode set, bgCorrected is simply another pointer to the caller's
    // background.
    EXPECT_EQ(k.matte, &images.matte);
    EXPECT_EQ(k.fg, &images.fg);
    EXPECT_EQ(k.bgCorrected, &images.bg);
    EXPECT_EQ(k.edgeMap->Width(), 7);
    EXPECT_EQ(k.edgeMap->Height(), 5);
    EXPECT_EQ(k.backingPlate->Width(), 7);
    EXPECT_FALSE(k.edgeMap->IsBlank());
    EXPECT_FALSE(k.backingPlate->IsBlank());

    // The same size again leaves the matte's flags alone.
    ClearFlags(k);
    ASSERT_EQ(images.AttachTo(k), 1);
    // Only these two flags are pinned down; what a repeated attach does to the other three is left
    // open here.
    EXPECT_EQ(k.matteDirty, 0);
    EXPECT_EQ(k.keyOutDirty, 0);
}

TEST(KeyerEngine, AttachComparesOnlyTheImagesThatTakePart) {
    EngineImages images(6, 4);
    // Against the 6 x 4 frame, one image is a column too wide and the other a row too tall, so
    // between them the cases need both dimensions to be compared.
    CImageBaseClass wide, tall;
    EngineImages::Make(wide, 7, 4, 1);
    EngineImages::Make(tall, 6, 5, 3);

    // Without Key Out and Key In, outAlpha and keyIn take no part.
    {
        CKeyer k;
        // A new engine has key out mode 3, which is off, and no Key In, so the two 7-wide planes
        // are accepted beside 6-wide images.
        EXPECT_EQ(k.Attach(&images.matte, &wide, &wide, &images.bg, &images.fg, &images.out), 1);
    }
    // Each row makes one image the wrong size and sets the switches so that this image counts:
    // outAlpha needs a key out mode other than 3, keyIn needs hasKeyIn, and bg, fg and out are
    // compared even with both off.
    const struct {
        const char* what;
        int32_t keyOutMode;
        int32_t hasKeyIn;
        bool wrongOutAlpha, wrongKeyIn, wrongBg, wrongFg, wrongOut;
    } cases[] = {
        {"outAlpha with Key Out", 0, 0, true, false, false, false, false},
        {"keyIn with Key In", 3, 1, false, true, false, false, false},
        {"bg", 3, 0, false, false, true, false, false},
        {"fg", 3, 0, false, false, false, true, false},
        {"out", 3, 0, false, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CKeyer k;
        k.keyOutMode = c.keyOutMode;
        k.hasKeyIn = c.hasKeyIn;
        ClearFlags(k);
        EXPECT_EQ(k.Attach(&images.matte, c.wrongOutAlpha ? &wide : &images.outAlpha,
                           c.wrongKeyIn ? &wide : &images.keyIn, c.wrongBg ? &tall : &images.bg,
                           c.wrongFg ? &tall : &images.fg, c.wrongOut ? &tall : &images.out),
                  0);
        // Nothing changed.
        EXPECT_EQ(k.frameWidth, 1);
        EXPECT_EQ(k.matte, nullptr);
        EXPECT_EQ(FlagsOf(k), (Flags{0, 0, 0, 0, 0}));
    }
}

TEST(KeyerEngine, RatioMapFollowsTheSwitchAndTheFrameSize) {
    CKeyer k;
    EngineImages images(720, 486);
    ASSERT_EQ(images.AttachTo(k), 1);
    ASSERT_EQ(k.SetSmoothShadow(1), 1);
    EXPECT_EQ(k.smoothShadow, 1);
    ASSERT_NE(k.ratioMap, nullptr);
    // The size counts entries, not bytes: 720 x 486 = 349920, which makes 349919 the last valid
    // index. Reading both ends checks that the zero fill reaches the whole map.
    EXPECT_EQ(k.ratioMapSize, 349920);
    EXPECT_EQ(k.ratioMap[0], 0.0f);
    EXPECT_EQ(k.ratioMap[349919], 0.0f);

    // The same size keeps the map.
    const float* map = k.ratioMap;
    EXPECT_EQ(k.AllocRatioMap(1), 1);
    EXPECT_EQ(k.ratioMap, map);
    EXPECT_EQ(k.SetSmoothShadow(1), 1);
    EXPECT_EQ(k.ratioMap, map);

    // Another size re-allocates it.
    EngineImages smaller(100, 50);
    // Attaching alone resizes an existing map, with no further SetSmoothShadow call. The old
    // address in `map` must not be used from here on.
    ASSERT_EQ(smaller.AttachTo(k), 1);
    EXPECT_EQ(k.ratioMapSize, 5000);
    EXPECT_EQ(k.smoothShadow, 1);
    ASSERT_NE(k.ratioMap, nullptr);
    EXPECT_EQ(k.ratioMap[4999], 0.0f);

    ASSERT_EQ(k.SetSmoothShadow(0), 1);
    EXPECT_EQ(k.smoothShadow, 0);
    EXPECT_EQ(k.ratioMap, nullptr);
    EXPECT_EQ(k.ratioMapSize, 0);
    // Without a map a re-attach allocates nothing.
    ASSERT_EQ(images.AttachTo(k), 1);
    EXPECT_EQ(k.ratioMap, nullptr);
}

TEST(KeyerEngine, RatioMapIsRebuiltWhenTheSwitchIsOnWithoutOne) {
    CKeyer k;
    EngineImages images(4, 3);
    ASSERT_EQ(images.AttachTo(k), 1);
    k.smoothShadow = 1;   // switch on, map missing
    // The switch already reads 1, so a check of the switch alone would skip the work; the missing
    // map has to be noticed as well. 4 x 3 pixels give 12 entries.
    EXPECT_EQ(k.AllocRatioMap(1), 1);
    EXPECT_EQ(k.smoothShadow, 1);
    ASSERT_NE(k.ratioMap, nullptr);
    EXPECT_EQ(k.ratioMapSize, 12);
    // Off without the switch on does nothing.
    CKeyer other;
    EXPECT_EQ(other.AllocRatioMap(0), 1);
    EXPECT_EQ(other.ratioMap, nullptr);
}

TEST(KeyerEngine, EdgeWidthStopsAtTenAndDirtiesOnlyOnChange) {
    // The limit applies before the comparison with the stored width. With 10 stored, a request for
    // 25 becomes 10, equals the stored value and leaves the matte clean; comparing the raw 25
    // would dirty it for nothing. Zero is a valid width, and going from 4 to 0 counts as a change.
    const struct {
        double stored, requested, expected;
        int dirty;
    } cases[] = {
        {0, 25, 10, 1}, {0, 3.5, 3.5, 1}, {10, 10, 10, 0}, {10, 25, 10, 0}, {4, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        CKeyer k;
        k.settings.transpEdge = c.stored;
        ClearFlags(k);
        k.SetEdgeWidth(c.requested);
        EXPECT_EQ(k.settings.transpEdge, c.expected);
        EXPECT_EQ(FlagsOf(k), (Flags{0, c.dirty, 0, 0, 0}));
    }
}

TEST(KeyerEngine, KeyOutModeAlwaysDirtiesTheKeyOut) {
    CKeyer k;
    ClearFlags(k);
    // Unlike SetEdgeWidth, this setter does not compare with the current value: repeating mode 3
    // still marks the key out, and nothing else.
    k.SetKeyOutMode(3);   // the mode already in force
    EXPECT_EQ(FlagsOf(k), (Flags{0, 0, 0, 0, 1}));
    k.SetKeyOutMode(1);
    EXPECT_EQ(k.keyOutMode, 1);
    EXPECT_TRUE(k.KeyOutOn());
}

TEST(KeyerEngine, InvalidationsSetTheirFlags) {
    // Plate and composite are dirtied in every row, while a background change leaves the matte and
    // the key out valid.
    const struct {
        const char* what;
        void (CKeyer::*operation)();
        Flags expected;
    } cases[] = {
        {"background", &CKeyer::InvalidateBackground, {1, 0, 1, 1, 0}},
        {"matte", &CKeyer::InvalidateMatte, {0, 1, 1, 1, 1}},
        {"key in", &CKeyer::InvalidateKeyIn, {0, 1, 1, 1, 1}},
        {"all", &CKeyer::InvalidateAll, {1, 1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CKeyer k;
        ClearFlags(k);
        (k.*c.operation)();
        EXPECT_EQ(FlagsOf(k), c.expected);
    }
}

TEST(KeyerEngine, CorrectionModeOwnsAStoreOfFrameSize) {
    CKeyer k;
    EngineImages images(9, 6);
    ASSERT_EQ(images.AttachTo(k), 1);

    // Starting from the engine's own settings keeps bgCcMode the only difference, so the flags
    // checked below come from the mode change alone.
    CKeyerSettings record = k.settings;
    record.bgCcMode = 2;
    ClearFlags(k);
    ASSERT_EQ(k.ApplySettings(record), 1);
    ASSERT_NE(k.bgCorrectedStore, nullptr);
    EXPECT_EQ(k.bgCorrected, k.bgCorrectedStore);
    EXPECT_NE(k.bgCorrected, &images.bg);
    EXPECT_EQ(k.bgCorrectedStore->Width(), 9);
    EXPECT_EQ(k.bgCorrectedStore->Height(), 6);
    EXPECT_EQ(k.bgCorrectedStore->Channels(), 3);
    EXPECT_TRUE(k.bgCorrectedStore->OwnsPixels());
    EXPECT_FALSE(k.bgCorrectedStore->IsBlank());
    EXPECT_EQ(FlagsOf(k), (Flags{1, 0, 1, 1, 0}));

    // A new frame size resizes the same store.
    CImageBaseClass* store = k.bgCorrectedStore;
    // 6 x 9 has the same 54 pixels as 9 x 6, so a resize test based on the pixel count alone would
    // miss this change. The store object stays the same, which keeps bgCorrected pointing at it.
    EngineImages other(6, 9);
    ASSERT_EQ(other.AttachTo(k), 1);
    EXPECT_EQ(k.bgCorrectedStore, store);
    EXPECT_EQ(store->Width(), 6);
    EXPECT_EQ(store->Height(), 9);

    // Back to none: the store goes, bg is used as it is.
    record.bgCcMode = 0;
    ASSERT_EQ(k.ApplySettings(record), 1);
    EXPECT_EQ(k.bgCorrectedStore, nullptr);
    // The pointer has to return to the background attached last, not to the one in use when the
    // store was created.
    EXPECT_EQ(k.bgCorrected, &other.bg);
}

TEST(KeyerEngine, CorrectionWithoutStorageSwitchesTheModeOff) {
    CKeyer k;
    // A frame beyond what an image can hold: the store cannot be created.
    k.frameWidth = 65536;
    CKeyerSettings record = k.settings;
    record.bgCcMode = 4;
    ClearFlags(k);
    // On failure the call returns 0 and the mode falls back to 0, so the settings never ask for a
    // correction that has no store behind it. The flags stay clear.
    EXPECT_EQ(k.ApplySettings(record), 0);
    EXPECT_EQ(k.settings.bgCcMode, 0);
    EXPECT_EQ(k.bgCorrectedStore, nullptr);
    EXPECT_EQ(k.bgCorrected, k.bg);
    EXPECT_EQ(FlagsOf(k), (Flags{0, 0, 0, 0, 0}));
}

TEST(KeyerEngine, ResetSettingsReturnsToTheDefaults) {
    CKeyer k;
    EngineImages images(5, 5);
    ASSERT_EQ(images.AttachTo(k), 1);
    ASSERT_EQ(k.SetSmoothShadow(1), 1);
    k.dominantChannel = 2;
    k.weakestChannel = 0;
    k.settings.transpThreshold = 0.1;
    k.baseSettings.sepChroma[0] = 99;
    // Writing the field directly bypasses ApplySettings, so PrepareBgCorrected must be called to
    // create the store that the reset then has to release.
    k.settings.bgCcMode = 1;
    ASSERT_EQ(k.PrepareBgCorrected(), 1);
    ClearFlags(k);

    k.ResetSettings();
    EXPECT_EQ(k.dominantChannel, 0);
    EXPECT_EQ(k.middleChannel, 1);
    EXPECT_EQ(k.weakestChannel, 2);
    EXPECT_EQ(k.settings.transpThreshold, 0.75);
    EXPECT_EQ(k.baseSettings.sepChroma[0], 0);
    EXPECT_EQ(k.settings.bgCcMode, 0);
    EXPECT_EQ(k.bgCorrectedStore, nullptr);
    // The reset drops the store and the ratio map but keeps the attached images, so bgCorrected
    // goes back to the caller's background instead of null.
    EXPECT_EQ(k.bgCorrected, &images.bg);
    EXPECT_EQ(k.smoothShadow, 0);
    EXPECT_EQ(k.ratioMap, nullptr);
    EXPECT_EQ(FlagsOf(k), kAllSet);
}

}  // namespace
