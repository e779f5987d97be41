// Background correction, separation, transparency and Key In in one banded
// pass. The four are functions of each pixel alone: run one after another
// they read the background, the foreground and the matte over and over and
// cost four dispatches; together each band is read once, with the arithmetic
// of each stage's own per-pixel function, so the bytes are those of the four
// runs.
#include "imaging/bool_dispatch.h"
#include "imaging/dispatch.h"
#include "imaging/parallel_executor.h"
#include "imaging/pixel_cursor.h"
#include "render/keyer.h"
#include "stages/background_correction.h"
#include "stages/key_in.h"
#include "stages/separation.h"
#include "stages/transparency.h"

namespace {

struct FirstStagesContext {
    const CKeyer* keyer;
    CImageBaseClass* corrected;   // the correction's target; null: no correction
};

// Separation, then transparency of what separation found foreground, for
// `width` pixels of a row: two pixels at a time (the opacities only for a
// pair with a foreground pixel) and an odd last pixel alone.
template <bool kDominanceTest>
inline void KeyRow(const uint8_t* f, int32_t fStep, uint8_t* m, int32_t mStep, int32_t width,
                   const SeparationParams& sep, const TransparencyParams& transp) {
    int32_t x = 0;
    for (; x + 1 < width; x += 2, f += 2 * fStep, m += 2 * mStep) {
        const uint8_t* f1 = f + fStep;
        const F64x2 blue = FromBytes(f[2], f1[2]);
        const F64x2 green = FromBytes(f[1], f1[1]);
        const F64x2 red = FromBytes(f[0], f1[0]);
        const F64x2 foreground = SeparatePixels<kDominanceTest>(blue, green, red, sep);
        if (!Any(foreground)) {
            m[0] = 0;
            m[mStep] = 0;
            continue;
        }
        const F64x2 value =
            Select(foreground, TransparentMattes(blue, green, red, transp), F64x2::Splat(0.0));
        ToBytes(value, &m[0], &m[mStep]);
    }
    if (x < width) {
        const Bgr v = Bgr::FromPixel(f);
        *m = SeparatePixel<kDominanceTest>(v, sep) != 0 ? TransparentMatte(v, transp) : 0;
    }
}

template <bool kCorrect, bool kDominanceTest, bool kKeyIn, bool kAlpha>
void FirstStagesBand(const CStripJob* job, const FirstStagesContext& ctx,
                     const BackgroundCorrection& correction, const SeparationParams& sep,
                     const TransparencyParams& transp) {
    const CKeyer* keyer = ctx.keyer;
    constexpr bool kKeyInRule = kKeyIn || kAlpha;
    const int32_t mode = keyer->keyOutMode;
    const auto row = [&](uint16_t, uint16_t width, const ConstPixelCursor& f,
                         const PixelCursor& m, const auto& k, const auto& a, const auto& b,
                         const auto& t) {
        if constexpr (kCorrect) CorrectBackgroundRow(b.p, b.step, t.p, t.step, width, correction);
        KeyRow<kDominanceTest>(f.p, f.step, m.p, m.step, width, sep, transp);
        if constexpr (kKeyInRule)
            CombineKeyInRow(kKeyIn, mode, m.p, m.step, k.p, k.step, a.p, a.step, width);
    };
    if constexpr (kCorrect)
        ForEachRow(job, row, ConstPixelCursor(keyer->fg, job), PixelCursor(keyer->matte, job),
                   ConstCursorIf<kKeyIn>(keyer->keyIn, job), CursorIf<kAlpha>(keyer->outAlpha, job),
                   ConstPixelCursor(keyer->bg, job), PixelCursor(ctx.corrected, job));
    else
        ForEachRow(job, row, ConstPixelCursor(keyer->fg, job), PixelCursor(keyer->matte, job),
                   ConstCursorIf<kKeyIn>(keyer->keyIn, job), CursorIf<kAlpha>(keyer->outAlpha, job), NoCursor(),
                   NoCursor());
}

int FirstStagesKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    const FirstStagesContext* ctx = static_cast<const FirstStagesContext*>(job->context);
    const CKeyerSettings s = ctx->keyer->settings;
    SeparationParams sep;
    if (!SeparationParamsOf(s, *ctx->keyer, &sep)) return 0;
    const TransparencyParams transp = TransparencyParamsOf(s);
    const BackgroundCorrection correction = BackgroundCorrectionOf(s);
    const CKeyer* keyer = ctx->keyer;
    WithFlags(
        [&](auto correct, auto dominance, auto keyIn, auto alpha) {
            FirstStagesBand<correct, dominance, keyIn, alpha>(job, *ctx, correction, sep, transp);
        },
        ctx->corrected != nullptr, sep.level < 50.0, keyer->hasKeyIn != 0,
        keyer->keyOutMode != kKeyOutNone);
    return 1;
}

}  // namespace

bool CKeyer::FuseFirstStages(bool correctBackground) {
    // Separation and transparency run alike only over a region that is not
    // empty and with a separation chroma that is not black; anything else
    // takes the stages one by one, with their own handling of those cases.
    const RegionOfInterest roi = Region();
    if (roi.Empty()) return false;
    SeparationParams sep;
    if (!SeparationParamsOf(settings, *this, &sep)) return false;

    FirstStagesContext ctx{this, nullptr};
    if (correctBackground) {
        // A correction that changes nothing is a copy (or nothing), which
        // the stage itself does; one that does runs here, in the same bands.
        if (CorrectionEffective(settings) && bgCorrected && bgCorrected != bg) {
            bgCorrected->SetBlank(0);
            bgCorrectionDirty = 0;
            ctx.corrected = bgCorrected;
        } else {
            CorrectBackground(nullptr);
        }
    }
    // The pass writes every byte of a matte whose region is the whole plane
    // (one byte a pixel, rows back to back); any other matte left unzeroed
    // is zeroed first.
    const RECT& r = roi.region;
    const bool wholeMatte = r.left == 0 && r.top == 0 && r.right == frameWidth - 1 &&
                            r.bottom == frameHeight - 1 && matte->Channels() == 1 &&
                            matte->GetLayout().rowSkip == 0;
    if (!wholeMatte) ZeroMatteIfUnzeroed();
    // Like the stages', a failed run leaves the flags as they were.
    if (RunRowBands(roi, FirstStagesKernel, &ctx)) {
        InvalidateMatte();
        keyOutDirty = 0;   // the output alpha was written from this matte
        matteUnzeroed = 0;
    } else {
        ZeroMatteIfUnzeroed();
    }
    return true;
}
