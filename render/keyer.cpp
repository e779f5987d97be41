// The engine object: construction, attaching the frame's images, and the
// operations that keep its settings, owned images and dirty flags in step.
#include "render/keyer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>

// The widest transparency edge the edge ramp covers, in pixels.
static const double kMaxEdgeWidth = 10.0;

static std::atomic<bool> g_refuseRatioMaps{false};

void CKeyer::RefuseRatioMaps(bool refuse) { g_refuseRatioMaps.store(refuse, std::memory_order_relaxed); }

// An owned image with no content yet, or null when it cannot be had.
static CImageBaseClass* NewOwnedImage(uint32_t width, uint32_t height, uint16_t channels) {
    CImageBaseClass* image = new (std::nothrow) CImageBaseClass;
    if (image && !image->Create(width, height, channels, nullptr)) {
        delete image;
        image = nullptr;
    }
    return image;
}

CKeyer::CKeyer()
    : keyOutMode(3),
      hasKeyIn(0),
      cropActive(0),
      cropRect{0, 0, 0, 0},
      ratioMap(nullptr),
      ratioMapSize(0),
      smoothWindowWidth(3),
      smoothWindowHeight(3),
      bgCorrectionDirty(1),
      matteDirty(1),
      plateDirty(1),
      compositeDirty(1),
      keyOutDirty(1),
      separationView(3),
      smoothShadow(0),
      dominantChannel(0),
      middleChannel(1),
      weakestChannel(2),
      matte(nullptr),
      keyIn(nullptr),
      outAlpha(nullptr),
      edgeMap(nullptr),
      fg(nullptr),
      bg(nullptr),
      out(nullptr),
      bgCorrected(nullptr),
      bgCorrectedStore(nullptr),
      backingPlate(nullptr),
      frameWidth(1),
      frameHeight(1),
      opaqueAlphaColumns(0),
      matteUnzeroed(0) {
    std::memset(edgeRamp, 0, sizeof edgeRamp);
    std::fill(edgeRampWeight, edgeRampWeight + 11, 0.0);
    // Without memory either image stays null; the engine is still safe to
    // configure and destroy, and Attach then refuses.
    backingPlate = NewOwnedImage(1, 1, 3);
    edgeMap = NewOwnedImage(1, 1, 1);
    ResetSettings();
    PrepareBgCorrected();
}

CKeyer::~CKeyer() {
    delete backingPlate;
    delete edgeMap;
    delete bgCorrectedStore;
    delete[] ratioMap;
}

int CKeyer::Attach(CImageBaseClass* matteImage, CImageBaseClass* outAlphaImage,
                   CImageBaseClass* keyInImage, CImageBaseClass* bgImage,
                   CImageBaseClass* fgImage, CImageBaseClass* outImage) {
    if (!matteImage) return 0;
    const int w = matteImage->Width();
    const int h = matteImage->Height();
    auto differs = [w, h](const CImageBaseClass* image) {
        return !image || image->Height() != h || image->Width() != w;
    };
    // outAlpha and keyIn take part only while they are used.
    if (keyOutMode != 3 && differs(outAlphaImage)) return 0;
    if (hasKeyIn && differs(keyInImage)) return 0;
    if (differs(bgImage) || differs(fgImage) || differs(outImage)) return 0;

    if (w != frameWidth || h != frameHeight) InvalidateAll();
    frameWidth = w;
    frameHeight = h;
    matte = matteImage;
    outAlpha = outAlphaImage;
    keyIn = keyInImage;
    bg = bgImage;
    fg = fgImage;
    out = outImage;

    if (!edgeMap || !edgeMap->Resize(w, h)) return 0;
    if (!backingPlate || !backingPlate->Resize(w, h)) return 0;
    edgeMap->SetBlank(0);
    backingPlate->SetBlank(0);
    if (!PrepareBgCorrected()) return 0;
    // A map that exists follows the new size.
    return AllocRatioMap(smoothShadow);
}

void CKeyer::SetKeyOutMode(int32_t mode) {
    keyOutDirty = 1;
    keyOutMode = mode;
}

void CKeyer::ResetSettings() {
    dominantChannel = 0;
    middleChannel = 1;
    weakestChannel = 2;
    baseSettings = CKeyerSettings();
    ApplySettings(baseSettings);
    SetEdgeWidth(settings.transpEdge);
    SetSmoothShadow(0);
    bgCorrectionDirty = 1;
    matteDirty = 1;
    plateDirty = 1;
    compositeDirty = 1;
    keyOutDirty = 1;
}

void CKeyer::SetEdgeWidth(double pixels) {
    const double e = std::min(pixels, kMaxEdgeWidth);
    if (settings.transpEdge != e) {
        settings.transpEdge = e;
        matteDirty = 1;
    }
}

int CKeyer::SetSmoothShadow(int32_t on) {
    on = on ? 1 : 0;
    if (on == smoothShadow) return 1;
    if (!AllocRatioMap(on)) return 0;
    smoothShadow = on;
    return 1;
}

int CKeyer::AllocRatioMap(int32_t on) {
    if (!on) {
        if (smoothShadow) {
            delete[] ratioMap;
            ratioMap = nullptr;
            ratioMapSize = 0;
            smoothShadow = 0;
        }
        return 1;
    }

    if (smoothShadow && !ratioMap) {
        // The switch is on without a map: allocate as if it were off.
        smoothShadow = 0;
        if (!AllocRatioMap(on)) return 0;
        smoothShadow = 1;
        return 1;
    }

    // The count in 64 bits: a frame of more cells than the size member holds
    // cannot have a map.
    const int64_t cells = int64_t(frameWidth) * int64_t(frameHeight);
    if (smoothShadow && ratioMapSize == cells) return 1;

    delete[] ratioMap;
    ratioMap = nullptr;
    ratioMapSize = 0;
    if (cells > 0 && cells <= std::numeric_limits<int32_t>::max() &&
        !g_refuseRatioMaps.load(std::memory_order_relaxed)) {
        // Zeroed in bands on every slot rather than here by the allocation.
        ratioMap = new (std::nothrow) float[size_t(cells)];
        if (ratioMap)
            ZeroInBands(reinterpret_cast<uint8_t*>(ratioMap), uint32_t(frameHeight),
                        size_t(frameWidth) * sizeof(float));
    }
    if (!ratioMap) {
        // A switch that was on goes off with its map; one that was off is
        // left off (the caller sets it on success only).
        smoothShadow = 0;
        return 0;
    }
    ratioMapSize = int32_t(cells);
    return 1;
}

int CKeyer::ApplySettings(const CKeyerSettings& record) {
    settings = record;
    return PrepareBgCorrected();
}

int CKeyer::PrepareBgCorrected() {
    if (BgCorrectionOn()) {
        int ok;
        if (bgCorrectedStore && bgCorrected == bgCorrectedStore) {
            ok = bgCorrectedStore->Resize(frameWidth, frameHeight);
        } else {
            delete bgCorrectedStore;
            bgCorrectedStore = NewOwnedImage(frameWidth, frameHeight, 3);
            ok = bgCorrectedStore != nullptr;
        }
        if (!ok) {
            // Without storage the background is composited uncorrected.
            delete bgCorrectedStore;
            bgCorrectedStore = nullptr;
            bgCorrected = bg;
            settings.bgCcMode = 0;
            return 0;
        }
        bgCorrectedStore->SetBlank(0);
        bgCorrected = bgCorrectedStore;
    } else {
        delete bgCorrectedStore;
        bgCorrectedStore = nullptr;
        bgCorrected = bg;
    }
    InvalidateBackground();
    return 1;
}

void CKeyer::ZeroMatteIfUnzeroed() {
    if (!matteUnzeroed) return;
    if (matte) matte->Zero();
    matteUnzeroed = 0;
}

void CKeyer::InvalidateBackground() {
    bgCorrectionDirty = 1;
    plateDirty = 1;
    compositeDirty = 1;
}

void CKeyer::InvalidateMatte() {
    matteDirty = 1;
    keyOutDirty = 1;
    plateDirty = 1;
    compositeDirty = 1;
}

void CKeyer::InvalidateKeyIn() { InvalidateMatte(); }

void CKeyer::InvalidateAll() {
    InvalidateBackground();
    InvalidateMatte();
    InvalidateKeyIn();
}
