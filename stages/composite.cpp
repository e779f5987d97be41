// The high-quality composite: the backing plate with the foreground's
// shadows and lights on the backing, the subject with its spill replaced by
// the expected new background, mixed by its transparency and colour
// corrected by how little it resembles the backing.
#include "stages/composite.h"
#include "render/keyer.h"
#include "stages/colour_correction.h"
#include "stages/shadow_light.h"

namespace {

// After ClampColour a component is 0 … 255 or a NaN, which writes 0.
inline uint8_t ToByte(double x) { return x == x ? uint8_t(x) : 0; }

}  // namespace

static int CompositeKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    const CKeyer* engine = static_cast<const CKeyer*>(job->context);
    const CKeyerSettings s = engine->settings;
    StageLevels lv;
    if (!engine->ComputeStageLevels(&lv)) return 0;

    const int dom = engine->dominantChannel;
    const int mid = engine->middleChannel;
    const int weak = engine->weakestChannel;
    const double* base = engine->baseSettings.sepChroma;
    const double C[3] = {base[kBlue], base[kGreen], base[kRed]};
    const double V[3] = {s.chromaRatio[kBlue], s.chromaRatio[kGreen], s.chromaRatio[kRed]};
    const double RS[3] = {s.reflSuppress[kBlue], s.reflSuppress[kGreen], s.reflSuppress[kRed]};
    const double rho = s.reflChroma;
    const double sigma = s.reflStrength;
    const int fgMode = s.fgCcMode;
    const double fgTarget[3] = {s.fgCcColor[kBlue], s.fgCcColor[kGreen], s.fgCcColor[kRed]};
    const double fgStrength = s.fgCcStrength;
    const double fgBrightness = s.fgCcBrightness;
    double rampWeight[11];
    for (int i = 0; i < 11; ++i) rampWeight[i] = engine->edgeRampWeight[i];
    const bool useKeyIn = engine->hasKeyIn != 0;
    const bool smooth = engine->smoothShadow != 0;

    const int32_t x0 = job->x;
    const int32_t y0 = job->y;
    const uint16_t w = job->width;
    const CImageBaseClass* fgImage = engine->fg;
    const CImageBaseClass* matteImage = engine->matte;
    const CImageBaseClass* edgeImage = engine->edgeMap;
    const CImageBaseClass* bgImage = engine->bgCorrected;
    const CImageBaseClass* plateImage = engine->backingPlate;
    const CImageBaseClass* outImage = engine->out;
    const CImageBaseClass* keyInImage = useKeyIn ? engine->keyIn : matteImage;

    const uint8_t* f = fgImage->PixelAddress(x0, y0);
    const uint8_t* m = matteImage->PixelAddress(x0, y0);
    const uint8_t* e = edgeImage->PixelAddress(x0, y0);
    const uint8_t* b = bgImage->PixelAddress(x0, y0);
    const uint8_t* p = plateImage->PixelAddress(x0, y0);
    const uint8_t* k = keyInImage->PixelAddress(x0, y0);
    uint8_t* o = outImage->PixelAddress(x0, y0);
    const int32_t fStep = fgImage->GetLayout().pixelStep, fSkip = fgImage->RowSkip(w);
    const int32_t mStep = matteImage->GetLayout().pixelStep, mSkip = matteImage->RowSkip(w);
    const int32_t eStep = edgeImage->GetLayout().pixelStep, eSkip = edgeImage->RowSkip(w);
    const int32_t bStep = bgImage->GetLayout().pixelStep, bSkip = bgImage->RowSkip(w);
    const int32_t pStep = plateImage->GetLayout().pixelStep, pSkip = plateImage->RowSkip(w);
    const int32_t kStep = keyInImage->GetLayout().pixelStep, kSkip = keyInImage->RowSkip(w);
    const int32_t oStep = outImage->GetLayout().pixelStep, oSkip = outImage->RowSkip(w);
    const int32_t mapWidth = engine->frameWidth;
    const float* ratioRow = smooth ? engine->ratioMap + int64_t(y0) * mapWidth + x0 : nullptr;

    for (uint16_t row = 0; row < job->height; ++row) {
        for (uint16_t col = 0; col < w; ++col) {
            if (useKeyIn && *k == 255) {
                o[0] = p[0];
                o[1] = p[1];
                o[2] = p[2];
            } else {
                double v[3] = {double(f[2]), double(f[1]), double(f[0])};
                const double S = v[0] + v[1] + v[2];
                const double ratio = smooth ? double(ratioRow[col])
                                            : ShadowLightRatio(v, S, lv.shadowLevel, lv.shadowSum,
                                                               lv.lightLevel, lv.lightSum, dom,
                                                               mid, weak);
                const double plate[3] = {double(p[2]), double(p[1]), double(p[0])};
                double x[3];
                const uint8_t a = *m;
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
                        ReflectionWeight(v, S, a, *e, V, sigma, dom, mid, weak, rampWeight);
                    double u[3];
                    ExpectedBacking(plate, v, S, dom, lv.shadowTint, lv.lightTint, C,
                                    lv.reflectionSum, rho, rt.r, ratio, u);

                    // Spill replacement, strongest at mid brightness: E is 1 at
                    // S = 382.5 and 0 at black and white.
                    const double E = S * (765.0 - S) * 6.834977999914563e-6;
                    const double qMid = v[mid] - E * RS[mid];
                    const double qWeak = v[weak] - E * RS[weak];
                    const double qDom = 255.0 - (v[dom] - E * RS[dom]);
                    if (qDom > 0.0) {
                        const double room = 255.0 - qMid < 255.0 - qWeak ? 255.0 - qMid
                                                                          : 255.0 - qWeak;
                        if (room >= 0.0) {
                            const double share = E * room / qDom;
                            for (int c = 0; c < 3; ++c) v[c] = v[c] + share * (u[c] - RS[c]);
                        }
                    }

                    if (a != 255) {
                        double back[3] = {double(b[2]), double(b[1]), double(b[0])};
                        if (ratio < 1.0) {
                            // Shadows darken the background behind the pane; lights do not brighten it.
                            for (int c = 0; c < 3; ++c) back[c] = ratio * back[c];
                        }
                        for (int c = 0; c < 3; ++c) v[c] = v[c] + rt.t * (back[c] - v[c]);
                    }

                    if (fgMode != 0 && rt.r > 1e-8) {
                        const double before[3] = {v[0], v[1], v[2]};
                        CorrectColour(v[0], v[1], v[2], fgTarget[0], fgTarget[1], fgTarget[2],
                                      fgMode, fgStrength, fgBrightness);
                        if (rt.r < 1.0) {
                            for (int c = 0; c < 3; ++c) v[c] = before[c] + rt.r * (v[c] - before[c]);
                        }
                    }
                    x[0] = v[0];
                    x[1] = v[1];
                    x[2] = v[2];
                }
                ClampColour(x);
                o[0] = ToByte(x[2]);
                o[1] = ToByte(x[1]);
                o[2] = ToByte(x[0]);
            }
            f += fStep;
            m += mStep;
            e += eStep;
            b += bStep;
            p += pStep;
            k += kStep;
            o += oStep;
        }
        f += fSkip;
        m += mSkip;
        e += eSkip;
        b += bSkip;
        p += pSkip;
        k += kSkip;
        o += oSkip;
        if (smooth) ratioRow += mapWidth;
    }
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
