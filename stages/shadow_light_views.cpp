// The Shadows and Lights views: false colours of the shadow and light ratio,
// blue and grey shades for shadows, magenta and yellow for lights.
#include "imaging/bgr.h"
#include "imaging/bool_dispatch.h"
#include "imaging/pixel_cursor.h"
#include "render/keyer.h"
#include "stages/shadow_light.h"

namespace {

const uint8_t kShadowNeutral[3] = {255, 255, 255};
const uint8_t kLightNeutral[3] = {100, 100, 100};

// A shade as a byte, defined for every value a host's parameters can lead
// to: the low byte of the value truncated to a 32-bit integer, and 0 for a
// NaN or a value beyond that integer's range, as the processor's conversion
// gives them (so the bytes are those of the plain conversion).
inline uint8_t ShadeByte(double x) {
    return x == x && x > -2147483649.0 && x < 2147483648.0 ? uint8_t(int32_t(x)) : 0;
}

// Colours are written red, green, blue.
struct ShadowPaint {
    static const uint8_t* Neutral() { return kShadowNeutral; }
    static void Paint(double r, uint8_t matte, uint8_t* o) {
        if (r >= 1.0) {
            o[0] = o[1] = o[2] = 255;
        } else if (matte != 0) {
            o[0] = o[1] = o[2] = ShadeByte(255.0 * r);
        } else {
            // r⁴ lets even faint shadows on the backing show clearly.
            const double r2 = r * r;
            o[0] = o[1] = ShadeByte(255.0 * (r2 * r2));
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
        o[0] = ShadeByte(c[0]);
        o[1] = ShadeByte(c[1]);
        o[2] = ShadeByte(c[2]);
    }
};

// One band; the Key In test and the source of the ratio are fixed per job.
template <class View, bool kKeyIn, bool kSmooth>
void PaintBand(const CStripJob* job, const CKeyer* engine, const StageLevels& lv) {
    const int dom = engine->dominantChannel;
    const int mid = engine->middleChannel;
    const int weak = engine->weakestChannel;
    const uint8_t* neutral = View::Neutral();
    ForEachPixel(
        job,
        [&](const uint8_t* f, const uint8_t* m, const uint8_t* k, const float* ratio, uint8_t* o) {
            if (kKeyIn && *k == 255) {
                o[0] = neutral[0];
                o[1] = neutral[1];
                o[2] = neutral[2];
            } else {
                double r;
                if (kSmooth) {
                    r = *ratio;
                } else {
                    const Bgr v = Bgr::FromPixel(f);
                    r = ShadowLightRatio(v.c, v[0] + v[1] + v[2], lv.shadowLevel, lv.shadowSum,
                                         lv.lightLevel, lv.lightSum, dom, mid, weak);
                }
                View::Paint(r, *m, o);
            }
        },
        ConstPixelCursor(engine->fg, job), ConstPixelCursor(engine->matte, job),
        ConstCursorIf<kKeyIn>(engine->keyIn, job),
        MapCursorIf<kSmooth, const float>(engine->ratioMap, engine->frameWidth, job),
        PixelCursor(engine->out, job));
}

template <class View>
int RatioViewKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    const CKeyer* engine = static_cast<const CKeyer*>(job->context);
    StageLevels lv;
    if (!engine->ComputeStageLevels(&lv)) return 0;
    WithFlags([&](auto keyIn, auto smooth) { PaintBand<View, keyIn, smooth>(job, engine, lv); },
              engine->hasKeyIn != 0, engine->smoothShadow != 0);
    return 1;
}

// The steps both views share; they differ in kernel and neutral colour.
int ShowRatioView(CKeyer& engine, StripKernel kernel, const uint8_t neutral[3]) {
    if (engine.bgCorrectionDirty && engine.matteDirty)
        engine.CorrectBackgroundAndBuildMatte();
    else if (engine.bgCorrectionDirty)
        engine.CorrectBackground(nullptr);
    else if (engine.matteDirty)
        engine.BuildMatte();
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
