// The stage order of the high-quality composite and of the matte pipeline,
// run under the engine's dirty flags.
#include "render/keyer.h"

int CKeyer::RenderComposite() {
    // One engine lives for one frame: nothing from before this call can be
    // reused, so every flag is set and each stage clears its own as it runs.
    InvalidateAll();
    // A failing earlier stage leaves its image as it was and the composite
    // still runs on it; only the composite's own result is reported.
    CorrectBackgroundAndBuildMatte();
    UpdatePlate();
    return Composite();
}

void CKeyer::CorrectBackgroundAndBuildMatte() {
    if (!FuseFirstStages(true)) {
        ZeroMatteIfUnzeroed();
        CorrectBackground(nullptr);
        SeparateMatte();
        ApplyTransparency();
        CombineKeyIn();
    }
    FinishMatte();
}

void CKeyer::BuildMatte() {
    if (!FuseFirstStages(false)) {
        ZeroMatteIfUnzeroed();
        SeparateMatte();
        ApplyTransparency();
        CombineKeyIn();
    }
    FinishMatte();
}

void CKeyer::FinishMatte() {
    BuildEdgeRamp(settings.transpEdge);
    SoftenEdges();
    matteDirty = 0;
    keyOutDirty = 0;
    compositeDirty = 1;
    plateDirty = 1;
}

int CKeyer::UpdatePlate() {
    if (!BuildBackingPlate()) return 0;
    if (!SmoothBackingPlate()) return 0;
    plateDirty = 0;
    return 1;
}
