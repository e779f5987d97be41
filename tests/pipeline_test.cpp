// The stage order under the dirty flags: what BuildMatte, UpdatePlate and
// RenderComposite leave set and clear, and which failure reaches the caller.
#include <gtest/gtest.h>
#include "render/keyer.h"
#include "tests/stage_fixture.h"

namespace {

// A blue backing with an orange square in the middle.
struct PipelineRig {
    StageImages images;
    CKeyer keyer;
    PipelineRig() : images(16, 12) {
        StageImages::FillRgb(images.fg, Rgb{60, 90, 210});
        for (int32_t y = 4; y < 8; ++y)
            for (int32_t x = 5; x < 11; ++x) StageImages::Put(images.fg, x, y, Rgb{220, 140, 60});
        StageImages::FillRgb(images.bg, Rgb{30, 160, 40});
        EXPECT_TRUE(images.AttachTo(keyer));
        EXPECT_EQ(keyer.SetChromaColour(210, 90, 60, 0), 1);
    }
    int32_t Flags() const {
        return keyer.bgCorrectionDirty << 4 | keyer.matteDirty << 3 | keyer.plateDirty << 2 |
               keyer.compositeDirty << 1 | keyer.keyOutDirty;
    }
};

TEST(Pipeline, BuildMatteClearsTheMatteFlagsAndMarksPlateAndComposite) {
    PipelineRig rig;
    ClearDirtyFlags(rig.keyer);
    rig.keyer.matteDirty = 1;
    rig.keyer.keyOutDirty = 1;   // no Key In layer, Key Out none: still cleared
    rig.keyer.BuildMatte();
    EXPECT_EQ(rig.Flags(), 0b00110);
    EXPECT_NE(StageImages::At(rig.images.matte, 7, 5), 0);
    EXPECT_EQ(StageImages::At(rig.images.matte, 1, 1), 0);

    ASSERT_EQ(rig.keyer.UpdatePlate(), 1);
    EXPECT_EQ(rig.Flags(), 0b00010);   // the plate stages leave only the composite pending
}

TEST(Pipeline, RenderCompositeRunsEveryStageAndClearsEveryFlag) {
    PipelineRig rig;
    ClearDirtyFlags(rig.keyer);   // it sets its own flags: stale clear flags change nothing
    ASSERT_EQ(rig.keyer.RenderComposite(), 1);
    EXPECT_EQ(rig.Flags(), 0);
    // The backing shows the background, the square keeps warm colours.
    EXPECT_TRUE(StageImages::Get(rig.images.out, 1, 1) == (Rgb{30, 160, 40}));
    const Rgb inside = StageImages::Get(rig.images.out, 7, 5);
    EXPECT_GT(inside.r, inside.b);
}

TEST(Pipeline, OnlyTheCompositesFailureIsReported) {
    // A black base colour: the composite fails and the output keeps its bytes.
    PipelineRig rig;
    SetChroma(rig.keyer, 0, 0, 0);
    StageImages::FillRgb(rig.images.out, Rgb{5, 6, 7});
    EXPECT_EQ(rig.keyer.RenderComposite(), 0);
    EXPECT_EQ(rig.keyer.compositeDirty, 1);
    EXPECT_TRUE(StageImages::Get(rig.images.out, 7, 5) == (Rgb{5, 6, 7}));
}

}  // namespace
