// The Shadows and Lights views: false colours of the shadow and light ratio,
// blue and grey shades for shadows, magenta and yellow for lights.
#include "render/keyer.h"
#include "stages/shadow_light.h"

namespace {

const uint8_t kShadowNeutral[3] = {255, 255, 255};
const uint8_t kLightNeutral[3] = {100, 100, 100};

// Colours are written red, green, blue.
struct ShadowPaint {
    static const uint8_t* Neutral() { return kShadowNeutral; }
    static void Paint(double r, uint8_t matte, uint8_t* o) {
        if (r >= 1.0) {
            o[0] = o[1] = o[2] = 255;
        } else if (matte != 0) {
            o[0] = o[1] = o[2] = uint8_t(255.0 * r);
        } else {
            // r⁴ lets even faint shadows on the backing show clearly.
            const double r2 = r * r;
            o[0] = o[1] = uint8_t(255.0 * (r2 * r2));
            o[2] = 255;
        }
    }
};

struct LightPaint {
    static const uint8_t* Neutral() { return kLightNeutral; }
    static void Paint(double r, uint8_t matte, uint8_t* o) {
        if (r <= 1.0) {
            o[0] = o[1] = o[2] = 100;
            return;
        }
        const double t = (r - 1.0) * 255.0;
        double c[3];   // red, green, blue
        if (matte != 0) {
            c[0] = 100.0 + t;
            c[1] = 100.0 + t;
            c[2] = 100.0 - t;
        } else {
            c[0] = 100.0 + 4.0 * t;
            c[1] = 100.0 - 4.0 * t;
            c[2] = 100.0 + 4.0 * t;
        }
        ClampColour(c);
        o[0] = uint8_t(c[0]);
        o[1] = uint8_t(c[1]);
        o[2] = uint8_t(c[2]);
    }
};

template <class View>
int RatioViewKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    const CKeyer* engine = static_cast<const CKeyer*>(job->context);
    StageLevels lv;
    if (!engine->ComputeStageLevels(&lv)) return 0;
    const int dom = engine->dominantChannel;
    const int mid = engine->middleChannel;
    const int weak = engine->weakestChannel;
    const bool useKeyIn = engine->hasKeyIn != 0;
    const bool smooth = engine->smoothShadow != 0;
    const uint8_t* neutral = View::Neutral();

    const int32_t x0 = job->x;
    const int32_t y0 = job->y;
    const uint16_t w = job->width;
    const CImageBaseClass* fgImage = engine->fg;
    const CImageBaseClass* matteImage = engine->matte;
    const CImageBaseClass* keyInImage = useKeyIn ? engine->keyIn : matteImage;
    const CImageBaseClass* outImage = engine->out;
    const uint8_t* f = fgImage->PixelAddress(x0, y0);
    const uint8_t* m = matteImage->PixelAddress(x0, y0);
    const uint8_t* k = keyInImage->PixelAddress(x0, y0);
    uint8_t* o = outImage->PixelAddress(x0, y0);
    const int32_t fStep = fgImage->GetLayout().pixelStep, fSkip = fgImage->RowSkip(w);
    const int32_t mStep = matteImage->GetLayout().pixelStep, mSkip = matteImage->RowSkip(w);
    const int32_t kStep = keyInImage->GetLayout().pixelStep, kSkip = keyInImage->RowSkip(w);
    const int32_t oStep = outImage->GetLayout().pixelStep, oSkip = outImage->RowSkip(w);
    const int32_t mapWidth = engine->frameWidth;
    const float* ratioRow = smooth ? engine->ratioMap + int64_t(y0) * mapWidth + x0 : nullptr;

    for (uint16_t row = 0; row < job->height; ++row) {
        for (uint16_t col = 0; col < w; ++col) {
            if (useKeyIn && *k == 255) {
                o[0] = neutral[0];
                o[1] = neutral[1];
                o[2] = neutral[2];
            } else {
                double r;
                if (smooth) {
                    r = ratioRow[col];
                } else {
                    const double v[3] = {double(f[2]), double(f[1]), double(f[0])};
                    r = ShadowLightRatio(v, v[0] + v[1] + v[2], lv.shadowLevel, lv.shadowSum,
                                         lv.lightLevel, lv.lightSum, dom, mid, weak);
                }
                View::Paint(r, *m, o);
            }
            f += fStep;
            m += mStep;
            k += kStep;
            o += oStep;
        }
        f += fSkip;
        m += mSkip;
        k += kSkip;
        o += oSkip;
        if (smooth) ratioRow += mapWidth;
    }
    return 1;
}

// The steps both views share; they differ in kernel and neutral colour.
int ShowRatioView(CKeyer& engine, StripKernel kernel, const uint8_t neutral[3]) {
    if (engine.bgCorrectionDirty) engine.CorrectBackground(nullptr);
    if (engine.matteDirty) engine.BuildMatte();
    const RegionOfInterest roi = engine.Region();
    if (roi.Empty()) {
        // Nothing to measure: the crop's part of the frame (the whole frame
        // without a crop) shows the neutral colour. Clipping keeps a crop
        // that reaches past the frame from failing the fill.
        const RECT frame = {0, 0, engine.frameWidth, engine.frameHeight};
        RECT area = frame;
        if (engine.cropActive) IntersectRect(&area, &engine.cropRect, &frame);
        return engine.out->Fill(area, neutral);
    }
    if (engine.smoothShadow && !engine.SmoothRatioMap()) return 0;
    if (!RunRowBands(roi, kernel, &engine)) return 0;
    engine.compositeDirty = 1;
    return 1;
}

}  // namespace

static int ShadowViewKernel(CStripJob* job) { return RatioViewKernel<ShadowPaint>(job); }
static int LightViewKernel(CStripJob* job) { return RatioViewKernel<LightPaint>(job); }

int CKeyer::ShowShadows() { return ShowRatioView(*this, ShadowViewKernel, kShadowNeutral); }
int CKeyer::ShowLights() { return ShowRatioView(*this, LightViewKernel, kLightNeutral); }
