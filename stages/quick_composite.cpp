// The draft composite: a hard cut between foreground and background along
// the separation, honouring the Key In.
#include <cstring>
#include "imaging/bool_dispatch.h"
#include "imaging/dispatch.h"
#include "imaging/parallel_executor.h"
#include "imaging/pixel_cursor.h"
#include "render/keyer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The colour bytes 1 … 3 of host pixels (alpha, red, green, blue): then four
// pixels are one 16-byte vector from the alpha byte on.
static bool ColourOfHostPixels(const CImageBaseClass* image) {
    // The fast path steps one byte back from the cursor to reach alpha, so the colour has to start
    // at byte 1 and pixels have to lie 4 bytes apart; any other layout goes through the per-pixel
    // loop.
    return image->Channels() == 4 && image->FirstChannel() == 1 && image->ChannelCount() == 3 &&
           image->GetLayout().pixelStep == 4;
}

// Hard cut: the foreground where separation found it and no Key In covers
// it, the background everywhere else.
template <bool kHasKeyIn>
static void CutBand(const CStripJob* job, const CKeyer* keyer) {
#if defined(__SSE2__)
    // Matte and Key In must be packed too, since four of their bytes are loaded at once. Without a
    // Key In the test stops before keyIn is dereferenced.
    const bool hostPixels = ColourOfHostPixels(keyer->fg) && ColourOfHostPixels(keyer->bg) &&
                            ColourOfHostPixels(keyer->out) &&
                            keyer->matte->GetLayout().pixelStep == 1 &&
                            (!kHasKeyIn || keyer->keyIn->GetLayout().pixelStep == 1);
#else
    const bool hostPixels = false;
#endif
    ForEachRow(
        job,
        [hostPixels](uint16_t, uint16_t width, ConstPixelCursor f, ConstPixelCursor b,
                     ConstPixelCursor m, auto k, PixelCursor o) {
            // Both loops share i: with a width of 10 the vector loop takes pixels 0 to 7 and the
            // scalar loop 8 and 9, or the whole row when the layout does not fit.
            int32_t i = 0;
#if defined(__SSE2__)
            if (hostPixels) {
                const __m128i zero = _mm_setzero_si128();
                // Every byte but each pixel's alpha byte.
                const __m128i colour = _mm_set1_epi32(int32_t(0xFFFFFF00u));
                for (; i + 4 <= width; i += 4) {
                    int32_t mattes;
                    std::memcpy(&mattes, m.p + i, 4);
                    // Per pixel: 0xFF where the background shows.
                    __m128i shows = _mm_cmpeq_epi8(_mm_cvtsi32_si128(mattes), zero);
                    if constexpr (kHasKeyIn) {
                        int32_t keys;
                        std::memcpy(&keys, k.p + i, 4);
                        const __m128i keyed = _mm_cmpeq_epi8(_mm_cvtsi32_si128(keys), zero);
                        // A pixel shows the background when its matte is 0 or its key is not 0,
                        // hence the inverted key test.
                        shows = _mm_or_si128(shows, _mm_xor_si128(keyed, _mm_set1_epi8(-1)));
                    }
                    // Two unpackings repeat each mask byte four times, so mask bytes FF 00 00 FF
                    // become four whole pixels of FF, 00, 00 and FF.
                    shows = _mm_unpacklo_epi8(shows, shows);
                    shows = _mm_unpacklo_epi16(shows, shows);
                    // Starting at the alpha byte, the 16 bytes end exactly with pixel i + 3, so
                    // nothing past the row's last pixel is touched.
                    const uint8_t* fp = f.p + 4 * i - 1;
                    const uint8_t* bp = b.p + 4 * i - 1;
                    uint8_t* op = o.p + 4 * i - 1;
                    const __m128i fv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fp));
                    const __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bp));
                    // The output is read first because the store covers alpha as well; its old
                    // alpha bytes are put back unchanged.
                    const __m128i ov = _mm_loadu_si128(reinterpret_cast<const __m128i*>(op));
                    const __m128i cut =
                        _mm_or_si128(_mm_and_si128(shows, bv), _mm_andnot_si128(shows, fv));
                    const __m128i mixed =
                        _mm_or_si128(_mm_and_si128(colour, cut), _mm_andnot_si128(colour, ov));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(op), mixed);
                }
            }
#endif
            for (; i < width; ++i) {
                bool foreground = m.p[i * m.step] != 0;
                if constexpr (kHasKeyIn) foreground = foreground && k.p[i * k.step] == 0;
                const uint8_t* src = foreground ? f.p + i * f.step : b.p + i * b.step;
                uint8_t* dst = o.p + i * o.step;
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
            }
        },
        ConstPixelCursor(keyer->fg, job), ConstPixelCursor(keyer->bg, job),
        ConstPixelCursor(keyer->matte, job), ConstCursorIf<kHasKeyIn>(keyer->keyIn, job),
        PixelCursor(keyer->out, job));
}

static int QuickCompositeKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    const CKeyer* keyer = static_cast<const CKeyer*>(job->context);
    // The runtime flag becomes a template argument here, so the row loops carry no Key In test per
    // pixel.
    WithFlags([&](auto keyIn) { CutBand<keyIn>(job, keyer); }, keyer->hasKeyIn != 0);
    return 1;
}

int CKeyer::QuickComposite() {
    // The cut reads the matte written here, so separation comes first; if it fails, as with a
    // black chroma, the output stays untouched.
    if (!SeparateMatte()) return 0;
    const RegionOfInterest roi = Region();
    if (roi.Empty()) {
        // Separation has cleared the matte in this rectangle, so plain background matches what a
        // cut would give.
        if (cropActive) out->CopyArea(bg, cropRect);
        return 1;
    }
    if (!RunRowBands(roi, QuickCompositeKernel, this)) return 0;
    // The matte holds only the 0/1 separation now.
    InvalidateMatte();
    return 1;
}
