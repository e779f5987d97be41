// The high-quality composite: the backing plate with the foreground's
// shadows and lights on the backing, the subject with its spill replaced by
// the expected new background, mixed by its transparency and colour
// corrected by how little it resembles the backing.
#include "stages/composite.h"
#include "imaging/bgr.h"
#include "imaging/bool_dispatch.h"
#include "imaging/pixel_cursor.h"
#include "render/keyer.h"
#include "stages/colour_correction.h"
#include "stages/shadow_light.h"

namespace {

// After ClampColour a component is 0 … 255 or a NaN, which writes 0.
inline uint8_t ToByte(double x) { return x == x ? uint8_t(x) : 0; }

// What every pixel of a job needs, read once at the job's start.
struct CompositeValues {
    StageLevels lv;
    int dom, mid, weak;
    Bgr C;    // base separation colour
    Bgr V;    // chromaticity of the chroma colour
    Bgr RS;   // reflection suppression colour
    double rho, sigma;
    int fgMode;
    Bgr fgTarget;
    double fgStrength, fgBrightness;
    double rampWeight[11];
};

// One output pixel (bytes red, green, blue) from the foreground pixel f,
// its matte byte a and edge byte e, the corrected background b and the
// plate p. The shadow and light ratio is the map's when smoothing is on.
template <bool kSmooth>
inline void CompositePixel(const uint8_t* f, float mapRatio, uint8_t a, uint8_t e, const uint8_t* b,
                           const uint8_t* p, const CompositeValues& cv, uint8_t* o) {
    const StageLevels& lv = cv.lv;
    const int dom = cv.dom, mid = cv.mid, weak = cv.weak;
    Bgr v = Bgr::FromPixel(f);
    const double S = v[0] + v[1] + v[2];
    const double ratio = kSmooth ? double(mapRatio)
                                 : ShadowLightRatio(v.c, S, lv.shadowLevel, lv.shadowSum,
                                                    lv.lightLevel, lv.lightSum, dom, mid, weak);
    const Bgr plate = Bgr::FromPixel(p);
    Bgr x;
    if (a == 0) {
        x[0] = plate[0];
        x[1] = plate[1];
        x[2] = plate[2];
        if (ratio < 1.0) {
            for (int c = 0; c < 3; ++c) x[c] = ratio * x[c];
        } else if (ratio > 1.0) {
            const double lift = (ratio - 1.0) * x[dom];
            for (int c = 0; c < 3; ++c) x[c] = x[c] + lift;
        }
    } else {
        const ReflectionResult rt =
            ReflectionWeight(v.c, S, a, e, cv.V.c, cv.sigma, dom, mid, weak, cv.rampWeight);
        double u[3];
        ExpectedBacking(plate.c, v.c, S, dom, lv.shadowTint, lv.lightTint, cv.C.c, lv.reflectionSum,
                        cv.rho, rt.r, ratio, u);

        // Spill replacement, strongest at mid brightness: E is 1 at
        // S = 382.5 and 0 at black and white.
        const double* RS = cv.RS.c;
        const double E = S * (765.0 - S) * 6.834977999914563e-6;
        const double qMid = v[mid] - E * RS[mid];
        const double qWeak = v[weak] - E * RS[weak];
        const double qDom = 255.0 - (v[dom] - E * RS[dom]);
        if (qDom > 0.0) {
            const double room = 255.0 - qMid < 255.0 - qWeak ? 255.0 - qMid : 255.0 - qWeak;
            if (room >= 0.0) {
                const double share = E * room / qDom;
                for (int c = 0; c < 3; ++c) v[c] = v[c] + share * (u[c] - RS[c]);
            }
        }

        if (a != 255) {
            Bgr back = Bgr::FromPixel(b);
            if (ratio < 1.0) {
                // Shadows darken the background behind the pane; lights do not brighten it.
                for (int c = 0; c < 3; ++c) back[c] = ratio * back[c];
            }
            for (int c = 0; c < 3; ++c) v[c] = v[c] + rt.t * (back[c] - v[c]);
        }

        // Without a correction mode the blend below would give v back unchanged.
        if (cv.fgMode != 0 && rt.r > 1e-8) {
            const double before[3] = {v[0], v[1], v[2]};
            CorrectColour(v[0], v[1], v[2], cv.fgTarget[0], cv.fgTarget[1], cv.fgTarget[2],
                          cv.fgMode, cv.fgStrength, cv.fgBrightness);
            if (rt.r < 1.0) {
                for (int c = 0; c < 3; ++c) v[c] = before[c] + rt.r * (v[c] - before[c]);
            }
        }
        x[0] = v[0];
        x[1] = v[1];
        x[2] = v[2];
    }
    ClampColour(x.c);
    x.ToPixel(o, ToByte);
}

// One band; the Key In test and the source of the ratio are fixed per job.
template <bool kKeyIn, bool kSmooth>
void CompositeBand(const CStripJob* job, const CKeyer* engine, const CompositeValues& cv) {
    ForEachPixel(
        job,
        [&cv](const uint8_t* f, const uint8_t* m, const uint8_t* e, const uint8_t* b,
              const uint8_t* p, const uint8_t* k, const float* r, uint8_t* o) {
            if (kKeyIn && *k == 255) {
                o[0] = p[0];
                o[1] = p[1];
                o[2] = p[2];
            } else {
                CompositePixel<kSmooth>(f, kSmooth ? *r : 0.0f, *m, *e, b, p, cv, o);
            }
        },
        ConstPixelCursor(engine->fg, job), ConstPixelCursor(engine->matte, job),
        ConstPixelCursor(engine->edgeMap, job), ConstPixelCursor(engine->bgCorrected, job),
        ConstPixelCursor(engine->backingPlate, job), ConstCursorIf<kKeyIn>(engine->keyIn, job),
        MapCursorIf<kSmooth, const float>(engine->ratioMap, engine->frameWidth, job),
        PixelCursor(engine->out, job));
}

}  // namespace

static int CompositeKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    const CKeyer* engine = static_cast<const CKeyer*>(job->context);
    const CKeyerSettings s = engine->settings;
    CompositeValues cv;
    if (!engine->ComputeStageLevels(&cv.lv)) return 0;
    cv.dom = engine->dominantChannel;
    cv.mid = engine->middleChannel;
    cv.weak = engine->weakestChannel;
    cv.C = Bgr::FromRgb(engine->baseSettings.sepChroma);
    cv.V = Bgr::FromRgb(s.chromaRatio);
    cv.RS = Bgr::FromRgb(s.reflSuppress);
    cv.fgTarget = Bgr::FromRgb(s.fgCcColor);
    cv.rho = s.reflChroma;
    cv.sigma = s.reflStrength;
    cv.fgMode = s.fgCcMode;
    cv.fgStrength = s.fgCcStrength;
    cv.fgBrightness = s.fgCcBrightness;
    for (int i = 0; i < 11; ++i) cv.rampWeight[i] = engine->edgeRampWeight[i];

    WithFlags([&](auto keyIn, auto smooth) { CompositeBand<keyIn, smooth>(job, engine, cv); },
              engine->hasKeyIn != 0, engine->smoothShadow != 0);
    return 1;
}

int CKeyer::Composite() {
    const RegionOfInterest roi = Region();
    if (smoothShadow && !SmoothRatioMap()) return 0;
    // A black base separation colour fails every job before it writes; the
    // run cannot tell, so the stage asks once itself.
    StageLevels levels;
    if (!ComputeStageLevels(&levels)) return 0;
    if (!RunRowBands(roi, CompositeKernel, this)) return 0;
    compositeDirty = 0;
    return 1;
}
