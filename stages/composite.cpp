// The high-quality composite: the backing plate with the foreground's
// shadows and lights on the backing, the subject with its spill replaced by
// the expected new background, mixed by its transparency and colour
// corrected by how little it resembles the backing.
#include "stages/composite.h"
#include <atomic>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include "imaging/simd.h"
#include "imaging/simd_avx2.h"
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
    bool chromaShares;   // every component of V above 1e-8: ReflectionWeight compares shares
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

        ReplaceSpill(v.c, S, u, cv.RS.c, dom, mid, weak);

        if (a != 255) {
            Bgr back = Bgr::FromPixel(b);
            MixTransparency(v.c, back.c, rt.t, ratio);
        }
        CorrectForeground(v.c, rt.r, cv.fgTarget.c, cv.fgMode, cv.fgStrength, cv.fgBrightness);
        x[0] = v[0];
        x[1] = v[1];
        x[2] = v[2];
    }
    ClampColour(x.c);
    x.ToPixel(o, ToByte);
}

// Per-byte tables of a job: the transparency t and 1 − t of a matte byte as
// ReflectionWeight computes them, and the ramp limit of an edge byte (none,
// as +inf, at 0), so that lanes look them up instead of branching.
struct CompositeTables {
    double t[256];
    double opacity[256];
    double limit[256];

    explicit CompositeTables(const double rampWeight[11]) {
        for (int a = 0; a < 256; ++a) {
            t[a] = a == 0 ? 1.0 : a == 255 ? 0.0 : 1.0 - a / 255.0;
            opacity[a] = 1.0 - t[a];
            limit[a] = a == 0 ? HUGE_VAL : rampWeight[a > 10 ? 10 : a];
        }
    }
};

// The pointers of one group of pixels and their steps (bytes from a pixel to
// the next; the ratio map steps one float).
struct CompositeGroup {
    const uint8_t *f, *m, *e, *b, *p, *k;   // k: Key In, null without
    const float* r;                          // null without the ratio map
    uint8_t* o;
    int32_t fStep, mStep, eStep, bStep, pStep, kStep, oStep;

    void Advance(int n) {
        f += ptrdiff_t(n) * fStep;
        m += ptrdiff_t(n) * mStep;
        e += ptrdiff_t(n) * eStep;
        b += ptrdiff_t(n) * bStep;
        p += ptrdiff_t(n) * pStep;
        if (k) k += ptrdiff_t(n) * kStep;
        if (r) r += n;
        o += ptrdiff_t(n) * oStep;
    }
};

// The channel ranks as constants, so that lanes indexed by rank stay in
// registers.
template <int kDom, int kMid, int kWeak>
struct Ranks {
    static constexpr int dom = kDom, mid = kMid, weak = kWeak;
};

// fn(Ranks<…>()) for the ranks given; false when they are not a permutation.
template <class Fn>
bool WithRanks(int dom, int mid, int weak, Fn fn) {
    switch (dom * 9 + mid * 3 + weak) {
    case 0 * 9 + 1 * 3 + 2: fn(Ranks<0, 1, 2>()); return true;
    case 0 * 9 + 2 * 3 + 1: fn(Ranks<0, 2, 1>()); return true;
    case 1 * 9 + 0 * 3 + 2: fn(Ranks<1, 0, 2>()); return true;
    case 1 * 9 + 2 * 3 + 0: fn(Ranks<1, 2, 0>()); return true;
    case 2 * 9 + 0 * 3 + 1: fn(Ranks<2, 0, 1>()); return true;
    case 2 * 9 + 1 * 3 + 0: fn(Ranks<2, 1, 0>()); return true;
    default: return false;
    }
}


template <class V>
QUOR_LANES V LaneTable(const double* table, const uint8_t* p, int32_t step) {
    return V::Gather([=](int i) { return table[p[ptrdiff_t(i) * step]]; });
}


// CompositePixel for a group of pixels that are all backing (matte 0) or all
// covered: lane by lane the same operations in the same order, each branch a
// lane selection that is skipped when no lane takes it.
template <class V, class R, bool kSmooth, bool kCovered>
QUOR_LANES void CompositeLanes(const CompositeGroup& g, const CompositeValues& cv,
                           const CompositeTables& tables) {
    const StageLevels& lv = cv.lv;
    constexpr int dom = R::dom, mid = R::mid, weak = R::weak;
    V v[3];
    LoadBgrLanes(g.f, g.fStep, v);
    const V S = v[0] + v[1] + v[2];
    V ratio;
    if constexpr (kSmooth)
        ratio = V::Gather([&](int i) { return double(g.r[i]); });
    else
        ratio = ShadowLightRatioLanes(v, S, lv.shadowLevel, lv.shadowSum, lv.lightLevel,
                                      lv.lightSum, dom, weak);
    V x[3];
    LoadBgrLanes(g.p, g.pStep, x);
    if constexpr (!kCovered) {
        const V one = V::Splat(1.0);
        const V shadow = ratio < one, light = ratio > one;
        if (Any(shadow)) {
#pragma GCC unroll 3
            for (int c = 0; c < 3; ++c) x[c] = Select(shadow, ratio * x[c], x[c]);
        }
        if (Any(light)) {
            const V lift = (ratio - one) * x[dom];
#pragma GCC unroll 3
            for (int c = 0; c < 3; ++c) x[c] = Select(light, x[c] + lift, x[c]);
        }
    } else {
        // ReflectionWeight.
        const V t = LaneTable<V>(tables.t, g.m, g.mStep);
        const V r = ReflectionWeightLanes(v, S, cv.V.c, cv.chromaShares, cv.sigma, dom, mid, weak,
                                          LaneTable<V>(tables.limit, g.e, g.eStep),
                                          LaneTable<V>(tables.opacity, g.m, g.mStep));

        // ExpectedBacking, into x.
        ExpectedBackingLanes(x, v, S, dom, lv.shadowTint, lv.lightTint, cv.C.c, lv.reflectionSum,
                             cv.rho, r, ratio);

        ReplaceSpillLanes(v, S, x, cv.RS.c, dom, mid, weak);

        const V partial = t != V::Splat(0.0);
        if (Any(partial)) {
            V back[3];
            LoadBgrLanes(g.b, g.bStep, back);
            MixTransparencyLanes(v, back, t, ratio, partial);
        }
        CorrectForegroundLanes(v, r, cv.fgTarget.c, cv.fgMode, cv.fgStrength, cv.fgBrightness);
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) x[c] = v[c];
    }
    ClampColourLanes(x);
    StoreBgrLanes(x, g.o, g.oStep);
}

template <class V>
struct HalfOf {
    using type = void;
};
template <>
struct HalfOf<F64x4> {
    using type = F64x2;
};
#if defined(QUOR_SIMD_AVX2)
template <>
struct HalfOf<F64x4Avx2> {
    using type = F64x2;
};
#endif

// n pixels from g on, one by one (Key In pixels, groups of mixed matte, the
// end of a row); leaves g past them. Out of line: it is the rare path.
[[gnu::noinline]] void CompositeAlone(CompositeGroup& g, int n, const CompositeValues& cv) {
    for (int i = 0; i < n; ++i) {
        if (g.k && *g.k == 255) {
            g.o[0] = g.p[0];
            g.o[1] = g.p[1];
            g.o[2] = g.p[2];
        } else if (g.r) {
            CompositePixel<true>(g.f, *g.r, *g.m, *g.e, g.b, g.p, cv, g.o);
        } else {
            CompositePixel<false>(g.f, 0.0f, *g.m, *g.e, g.b, g.p, cv, g.o);
        }
        g.Advance(1);
    }
}

template <class V, class R>
void CompositeHalves(CompositeGroup& g, const CompositeValues& cv, const CompositeTables& tables);

// V::kLanes pixels from g on: in lanes when they are all backing or all
// covered and none is held by Key In, else by halves, and pixel by pixel
// once the halves are single pixels. Leaves g past them.
template <class V, class R>
QUOR_LANES void CompositeSpan(CompositeGroup& g, const CompositeValues& cv,
                              const CompositeTables& tables) {
    constexpr int kLanes = V::kLanes;
    int backing = 0, held = 0;
    for (int i = 0; i < kLanes; ++i) backing += g.m[ptrdiff_t(i) * g.mStep] == 0;
    if (g.k)
        for (int i = 0; i < kLanes; ++i) held += g.k[ptrdiff_t(i) * g.kStep] == 255;
    if (held == 0 && (backing == 0 || backing == kLanes)) {
        if (g.r) {
            if (backing == kLanes)
                CompositeLanes<V, R, true, false>(g, cv, tables);
            else
                CompositeLanes<V, R, true, true>(g, cv, tables);
        } else {
            if (backing == kLanes)
                CompositeLanes<V, R, false, false>(g, cv, tables);
            else
                CompositeLanes<V, R, false, true>(g, cv, tables);
        }
        g.Advance(kLanes);
        return;
    }
    using Half = typename HalfOf<V>::type;
    if constexpr (!std::is_void_v<Half>)
        CompositeHalves<Half, R>(g, cv, tables);
    else
        CompositeAlone(g, kLanes, cv);
}

// Two spans of V; out of line, as groups of mixed matte are few.
template <class V, class R>
[[gnu::noinline]] void CompositeHalves(CompositeGroup& g, const CompositeValues& cv,
                                       const CompositeTables& tables) {
    CompositeSpan<V, R>(g, cv, tables);
    CompositeSpan<V, R>(g, cv, tables);
}

// One row of `width` pixels from g on: groups of V::kLanes, then single pixels.
template <class V, class R>
QUOR_LANES void CompositeRow(CompositeGroup g, uint16_t width, const CompositeValues& cv,
                             const CompositeTables& tables) {
    int col = 0;
    for (; col + V::kLanes <= width; col += V::kLanes) CompositeSpan<V, R>(g, cv, tables);
    CompositeAlone(g, width - col, cv);
}

#if defined(QUOR_SIMD_AVX2)
// The same row in AVX2 lanes (the lane code is inlined into it, hence
// compiled for AVX2).
template <class R>
QUOR_AVX2_FUNCTION void CompositeRowAvx2(CompositeGroup g, uint16_t width,
                                         const CompositeValues& cv,
                                         const CompositeTables& tables) {
    CompositeRow<F64x4Avx2, R>(g, width, cv, tables);
}
#endif

// A band in lanes; false (nothing written) when the channel ranks are not a
// permutation, which the lanes need as constants.
bool CompositeBandInLanes(const CStripJob* job, const CKeyer* engine, const CompositeValues& cv,
                          bool avx2) {
    const CompositeTables tables(cv.rampWeight);
    return WithRanks(cv.dom, cv.mid, cv.weak, [&](auto ranks) {
        using R = decltype(ranks);
        const auto row = [&](uint16_t, uint16_t width, auto f, auto m, auto e, auto b, auto p,
                             auto k, auto r, auto o) {
            const CompositeGroup g{f.p,    m.p,    e.p,    b.p,    p.p,    k.p,    r.p, o.p,
                                   f.step, m.step, e.step, b.step, p.step, k.step, o.step};
#if defined(QUOR_SIMD_AVX2)
            if (avx2) {
                CompositeRowAvx2<R>(g, width, cv, tables);
                return;
            }
#else
            (void)avx2;
#endif
            CompositeRow<F64x4, R>(g, width, cv, tables);
        };
        WithFlags(
            [&](auto keyIn, auto smooth) {
                ForEachRow(job, row, ConstPixelCursor(engine->fg, job),
                           ConstPixelCursor(engine->matte, job),
                           ConstPixelCursor(engine->edgeMap, job),
                           ConstPixelCursor(engine->bgCorrected, job),
                           ConstPixelCursor(engine->backingPlate, job),
                           ConstCursorIf<keyIn>(engine->keyIn, job),
                           MapCursorIf<smooth, const float>(engine->ratioMap, engine->frameWidth,
                                                            job),
                           PixelCursor(engine->out, job));
            },
            engine->hasKeyIn != 0, engine->smoothShadow != 0);
    });
}

std::atomic<CompositeWalk> g_compositeWalk{CompositeWalk::kWidest};

// One band; the Key In test and the source of the ratio are fixed per job.
template <bool kKeyIn, bool kSmooth>
void CompositeBand(const CStripJob* job, const CKeyer* engine, const CompositeValues& cv) {
    const CompositeWalk walk = g_compositeWalk.load(std::memory_order_relaxed);
    if (walk != CompositeWalk::kPixels &&
        CompositeBandInLanes(job, engine, cv, walk == CompositeWalk::kWidest && CompositeHasAvx2()))
        return;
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

void SetCompositeWalkForTests(CompositeWalk walk) { g_compositeWalk.store(walk); }

bool CompositeHasAvx2() {
#if defined(QUOR_SIMD_AVX2)
    return HasAvx2();
#else
    return false;
#endif
}

// The job's visible columns of outAlpha made opaque, when asked.
static void WriteOpaqueAlpha(const CStripJob* job, const CKeyer* engine) {
    const int32_t columns = engine->opaqueAlphaColumns - job->x;
    if (columns <= 0) return;
    const int32_t n = columns < job->width ? columns : job->width;
    ForEachRow(
        job,
        [n](uint16_t, uint16_t, const PixelCursor& a) {
            for (int32_t i = 0; i < n; ++i) a.p[ptrdiff_t(i) * a.step] = 255;
        },
        PixelCursor(engine->outAlpha, job));
}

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
    cv.chromaShares = cv.V[0] > 1e-8 && cv.V[1] > 1e-8 && cv.V[2] > 1e-8;

    WithFlags([&](auto keyIn, auto smooth) { CompositeBand<keyIn, smooth>(job, engine, cv); },
              engine->hasKeyIn != 0, engine->smoothShadow != 0);
    WriteOpaqueAlpha(job, engine);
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
