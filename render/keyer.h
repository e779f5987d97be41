// The keyer engine: the frame's images, the settings, the crop, the Key Out
// mode and the dirty flags, and every keying stage as one of its operations.
//
// What every operation below follows, so that none has to say it again:
// - One engine lives for one frame: it is made, attached to the frame's
//   images, run and thrown away; nothing carries over to the next frame.
// - Results: operations that can fail return 1 on success and 0 on failure.
//   The executor does not collect its kernels' results, so a stage tests the
//   inputs every job would refuse once itself, before the run.
// - Regions: a stage works on Region(), the frame or frame ∩ crop. The
//   region is inclusive (right and bottom are pixels of it); the crop
//   rectangle excludes its right and bottom edge, as host rectangles do.
//   A region is empty by the platform's rule, which also holds for a region
//   only one column or one row wide (RegionOfInterest::Empty); each stage
//   says what it does then.
// - Channel orders: host pixels and the settings record's colour triples are
//   red, green, blue; the stages compute in blue, green, red, the order that
//   dominantChannel, middleChannel and weakestChannel index. The one
//   conversion is Bgr (imaging/bgr.h).
// - Kernels walk their images with the walkers of imaging/pixel_cursor.h
//   over the jobs that imaging/dispatch.h hands out.
// - Each stage operation is defined in the file of stages/ named beside its
//   group below; the state management is in render/keyer.cpp.
#pragma once
#include <cstdint>
#include "imaging/dispatch.h"
#include "imaging/image.h"
#include "platform/object.h"
#include "platform/rect.h"
#include "render/keyer_settings.h"

struct StageLevels;

class CKeyer : public CObject {
public:
    CKeyer();
    ~CKeyer() override;
    CKeyer(const CKeyer&) = delete;
    CKeyer& operator=(const CKeyer&) = delete;

    // --- state management (render/keyer.cpp) ---
    int Attach(CImageBaseClass* matte, CImageBaseClass* outAlpha, CImageBaseClass* keyIn,
               CImageBaseClass* bg, CImageBaseClass* fg, CImageBaseClass* out);
    void SetKeyOutMode(int32_t mode);
    void ResetSettings();
    void SetEdgeWidth(double pixels);
    int SetSmoothShadow(int32_t on);
    int AllocRatioMap(int32_t on);
    // Test seam: while set, AllocRatioMap finds no memory for a map, as when
    // the system has none. Only tests call it; the plug-in never does.
    static void RefuseRatioMaps(bool refuse);
    int ApplySettings(const CKeyerSettings& record);
    int PrepareBgCorrected();
    void InvalidateBackground();
    void InvalidateMatte();
    void InvalidateKeyIn();
    void InvalidateAll();
    int BgCorrectionOn() const { return settings.bgCcMode != 0; }
    int FgCorrectionOn() const { return settings.fgCcMode != 0; }
    int KeyOutOn() const { return keyOutMode != 3; }
    int32_t PixelCount() const { return frameWidth * frameHeight; }

    // The processing region of a stage: the frame, or frame ∩ crop.
    RegionOfInterest Region() const {
        return ProcessingRegion(frameWidth, frameHeight, cropActive, cropRect);
    }

    // --- stages/chroma_setup.cpp, chroma_refinement.cpp, shadow_light.cpp ---
    int SetChromaColour(uint8_t blue, uint8_t green, uint8_t red, int32_t refine);
    void RankChromaChannels();
    int RefineChromaColour(double colour[3]);   // (blue, green, red)
    void GetChromaBytes(uint8_t* red, uint8_t* green, uint8_t* blue) const;
    bool ComputeStageLevels(StageLevels* levels) const;

    // --- stages/pipeline.cpp: the stage order ---
    int RenderComposite();
    void BuildMatte();
    // CorrectBackground (nullptr), then BuildMatte.
    void CorrectBackgroundAndBuildMatte();
    int UpdatePlate();
    // --- stages/first_stages.cpp ---
    // Background correction (when asked), separation, transparency and Key
    // In in one banded pass, with the bytes and flags of the four stage
    // calls. False, having run nothing, where the region or the settings make
    // the stages behave otherwise than the pass: the caller then runs them
    // one by one.
    bool FuseFirstStages(bool correctBackground);

    // --- stages/background_correction.cpp ---
    int CorrectBackground(CImageBaseClass* target);   // nullptr: bring bgCorrected up to date
    int ShowCorrectedBackground();
    // --- stages/separation.cpp ---
    int SeparateMatte();
    // --- stages/transparency.cpp ---
    int ApplyTransparency();
    // The matte pipeline after Key In: edge softening, flags.
    void FinishMatte();
    // --- stages/key_in.cpp ---
    int CombineKeyIn();
    // --- stages/edge_softening.cpp ---
    void BuildEdgeRamp(double edgeWidth);
    int SoftenEdges();
    // --- stages/backing_plate.cpp ---
    int BuildBackingPlate();
    // --- stages/plate_smoothing.cpp ---
    int SmoothBackingPlate();
    // --- stages/ratio_map.cpp ---
    int SmoothRatioMap();
    // --- stages/composite.cpp ---
    int Composite();
    // --- stages/quick_composite.cpp ---
    int QuickComposite();
    // --- stages/matte_views.cpp ---
    int ShowSeparation();
    int ShowTransparency();
    // --- stages/shadow_light_views.cpp ---
    int ShowShadows();
    int ShowLights();

    // --- members, in declared order ---
    int32_t keyOutMode;          // 0 KeyIn plus FG, 1 KeyIn minus FG, 2 FG minus KeyIn, 3 none
    CKeyerSettings settings;     // what the stages read
    CKeyerSettings baseSettings; // derived from the chroma colour
    int32_t hasKeyIn;
    int32_t cropActive;
    RECT cropRect;               // right and bottom exclusive
    float* ratioMap;             // frameWidth × frameHeight while smoothShadow is on
    int32_t ratioMapSize;
    uint16_t smoothWindowWidth;
    uint16_t smoothWindowHeight;
    int32_t bgCorrectionDirty;
    int32_t matteDirty;
    int32_t plateDirty;
    int32_t compositeDirty;
    int32_t keyOutDirty;
    int32_t separationView;      // 0 … 3
    int32_t smoothShadow;
    int32_t dominantChannel;     // 0 blue, 1 green, 2 red
    int32_t middleChannel;
    int32_t weakestChannel;
    uint8_t edgeRamp[11];        // matte limit at distance d
    double edgeRampWeight[11];   // composite weight at distance d
    CImageBaseClass* matte;      // borrowed
    CImageBaseClass* keyIn;      // borrowed
    CImageBaseClass* outAlpha;   // borrowed
    CImageBaseClass* edgeMap;    // owned
    CImageBaseClass* fg;         // borrowed
    CImageBaseClass* bg;         // borrowed
    CImageBaseClass* out;        // borrowed
    CImageBaseClass* bgCorrected;       // bg itself, or bgCorrectedStore
    CImageBaseClass* bgCorrectedStore;  // owned while a correction mode is chosen
    CImageBaseClass* backingPlate;      // owned
    int32_t frameWidth;
    int32_t frameHeight;
    // Columns 0 … opaqueAlphaColumns − 1 of every row of the region: the
    // high-quality composite writes them opaque into outAlpha as it goes, for
    // a caller that would otherwise fill them so after the render; 0, the
    // default: it leaves outAlpha alone.
    int32_t opaqueAlphaColumns;
    // The matte's creator left its pixels as the allocator gave them (the
    // high-quality composite's first pass writes every byte of a whole-frame
    // region): the matte stages zero it first wherever they would not.
    int32_t matteUnzeroed;
    void ZeroMatteIfUnzeroed();
};
