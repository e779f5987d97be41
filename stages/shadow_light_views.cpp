// The Shadows and Lights views: false colours of the shadow and light ratio,
// blue and grey shades for shadows, magenta and yellow for lights.
#include "imaging/pixel_cursor.h"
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

// One band; the Key In test and the source of the ratio are fixed per job.
template <class View, bool kKeyIn, bool kSmooth>
void PaintBand(const CStripJob* job, const CKeyer* engine, const StageLevels& lv) {
    const int dom = engine->dominantChannel;
    const int mid = engine->middleChannel;
    const int weak = engine->weakestChannel;
    const uint8_t* neutral = View::Neutral();
    PixelCursor f(engine->fg, job), m(engine->matte, job), o(engine->out, job);
    PixelCursor k = kKeyIn ? PixelCursor(engine->keyIn, job) : PixelCursor();
    const int32_t mapWidth = engine->frameWidth;
    const float* ratioRow = kSmooth ? engine->ratioMap + int64_t(job->y) * mapWidth + job->x : nullptr;
    for (int row = 0; row < job->height; ++row) {
        for (int col = 0; col < job->width; ++col) {
            if (kKeyIn && *k.p == 255) {
                o.p[0] = neutral[0];
                o.p[1] = neutral[1];
                o.p[2] = neutral[2];
            } else {
                double r;
                if (kSmooth) {
                    r = ratioRow[col];
                } else {
                    const double v[3] = {double(f.p[2]), double(f.p[1]), double(f.p[0])};
                    r = ShadowLightRatio(v, v[0] + v[1] + v[2], lv.shadowLevel, lv.shadowSum,
                                         lv.lightLevel, lv.lightSum, dom, mid, weak);
                }
                View::Paint(r, *m.p, o.p);
            }
            f.Next();
            m.Next();
            o.Next();
            if (kKeyIn) k.Next();
        }
        f.NextRow();
        m.NextRow();
        o.NextRow();
        if (kKeyIn) k.NextRow();
        if (kSmooth) ratioRow += mapWidth;
    }
}

template <class View>
int RatioViewKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    const CKeyer* engine = static_cast<const CKeyer*>(job->context);
    StageLevels lv;
    if (!engine->ComputeStageLevels(&lv)) return 0;
    if (engine->smoothShadow) {
        if (engine->hasKeyIn)
            PaintBand<View, true, true>(job, engine, lv);
        else
            PaintBand<View, false, true>(job, engine, lv);
    } else {
        if (engine->hasKeyIn)
            PaintBand<View, true, false>(job, engine, lv);
        else
            PaintBand<View, false, false>(job, engine, lv);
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
