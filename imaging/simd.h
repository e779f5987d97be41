// Two doubles side by side, for kernels that work two pixels at once.
//
// Every operation is the IEEE operation of the scalar code, lane by lane:
// the same additions, multiplications, divisions and comparisons in the same
// order give the same bits as the scalar loop (we build with
// -ffp-contract=off, so nothing is fused behind our back). On x86 the lanes
// are one SSE2 register (every build has SSE2: it is the x86-64 baseline,
// and the 32-bit Windows build is compiled with -msse2 -mfpmath=sse);
// elsewhere a pair of doubles does the same operations one after the other.
//
// A mask is an F64x2 whose lanes are all ones (true) or all zeros (false), as
// the comparisons return it. Select(mask, a, b) takes a where the mask is
// true; computing both sides and selecting is safe because the engine runs
// with floating-point exceptions off, so an inf or NaN in an unselected lane
// costs nothing.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

// Lane operations are always inlined: a call per operation, with the lanes
// passed through memory, would cost more than the operation.
#define QUOR_LANES [[gnu::always_inline]] inline

#if defined(__SSE2__)
#include <emmintrin.h>
#define QUOR_SIMD_SSE2 1
#endif

#if defined(QUOR_SIMD_SSE2)

struct F64x2 {
    __m128d v;

    static constexpr int kLanes = 2;
    QUOR_LANES static F64x2 Splat(double x) { return {_mm_set1_pd(x)}; }
    // Lane 0 is a, lane 1 is b.
    QUOR_LANES static F64x2 Set(double a, double b) { return {_mm_set_pd(b, a)}; }
    // Lane i is lane(i).
    template <class Lane>
    QUOR_LANES static F64x2 Gather(Lane lane) {
        return Set(lane(0), lane(1));
    }
    // Each lane truncated toward zero; a NaN (or a value beyond the int32
    // range) gives INT32_MIN, whose low byte is 0.
    QUOR_LANES void Truncate(int32_t out[2]) const {
        const __m128i i = _mm_cvttpd_epi32(v);
        out[0] = _mm_cvtsi128_si32(i);
        out[1] = _mm_cvtsi128_si32(_mm_srli_si128(i, 4));
    }
    QUOR_LANES static F64x2 Load(const double* p) { return {_mm_loadu_pd(p)}; }
    QUOR_LANES void Store(double* p) const { _mm_storeu_pd(p, v); }
    QUOR_LANES double Lane0() const { return _mm_cvtsd_f64(v); }
    QUOR_LANES double Lane1() const { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }

    QUOR_LANES friend F64x2 operator+(F64x2 a, F64x2 b) { return {_mm_add_pd(a.v, b.v)}; }
    QUOR_LANES friend F64x2 operator-(F64x2 a, F64x2 b) { return {_mm_sub_pd(a.v, b.v)}; }
    QUOR_LANES friend F64x2 operator*(F64x2 a, F64x2 b) { return {_mm_mul_pd(a.v, b.v)}; }
    QUOR_LANES friend F64x2 operator/(F64x2 a, F64x2 b) { return {_mm_div_pd(a.v, b.v)}; }

    // Ordered comparisons: false in a lane where either side is a NaN, as in C++.
    QUOR_LANES friend F64x2 operator<(F64x2 a, F64x2 b) { return {_mm_cmplt_pd(a.v, b.v)}; }
    QUOR_LANES friend F64x2 operator>(F64x2 a, F64x2 b) { return {_mm_cmpgt_pd(a.v, b.v)}; }
    QUOR_LANES friend F64x2 operator<=(F64x2 a, F64x2 b) { return {_mm_cmple_pd(a.v, b.v)}; }
    QUOR_LANES friend F64x2 operator>=(F64x2 a, F64x2 b) { return {_mm_cmpge_pd(a.v, b.v)}; }
    QUOR_LANES friend F64x2 operator==(F64x2 a, F64x2 b) { return {_mm_cmpeq_pd(a.v, b.v)}; }
    // Unordered: true where either side is a NaN, as != is in C++.
    QUOR_LANES friend F64x2 operator!=(F64x2 a, F64x2 b) { return {_mm_cmpneq_pd(a.v, b.v)}; }

    // Mask logic.
    QUOR_LANES friend F64x2 operator&(F64x2 a, F64x2 b) { return {_mm_and_pd(a.v, b.v)}; }
    QUOR_LANES friend F64x2 operator|(F64x2 a, F64x2 b) { return {_mm_or_pd(a.v, b.v)}; }
    // a and not b.
    QUOR_LANES friend F64x2 AndNot(F64x2 a, F64x2 b) { return {_mm_andnot_pd(b.v, a.v)}; }
};

QUOR_LANES F64x2 Select(F64x2 mask, F64x2 a, F64x2 b) {
    return {_mm_or_pd(_mm_and_pd(mask.v, a.v), _mm_andnot_pd(mask.v, b.v))};
}
QUOR_LANES bool Any(F64x2 mask) { return _mm_movemask_pd(mask.v) != 0; }
QUOR_LANES bool All(F64x2 mask) { return _mm_movemask_pd(mask.v) == 3; }

// `x > limit ? limit : x` lane by lane (a NaN x stays): minpd returns its
// second operand unless the first is smaller.
QUOR_LANES F64x2 LimitAbove(F64x2 x, F64x2 limit) { return {_mm_min_pd(limit.v, x.v)}; }
// `x < limit ? limit : x` lane by lane (a NaN x stays).
QUOR_LANES F64x2 LimitBelow(F64x2 x, F64x2 limit) { return {_mm_max_pd(limit.v, x.v)}; }

// Bytes to doubles; lane 0 from a, lane 1 from b.
QUOR_LANES F64x2 FromBytes(uint8_t a, uint8_t b) {
    return {_mm_cvtepi32_pd(_mm_setr_epi32(a, b, 0, 0))};
}
// Each lane truncated toward zero to a byte, as uint8_t(x) does for 0 … 255;
// a NaN lane gives 0. Lane 0 into *a, lane 1 into *b.
QUOR_LANES void ToBytes(F64x2 x, uint8_t* a, uint8_t* b) {
    const __m128i i = _mm_cvttpd_epi32(x.v);   // a NaN becomes 0x80000000
    *a = uint8_t(_mm_cvtsi128_si32(i));
    *b = uint8_t(_mm_cvtsi128_si32(_mm_srli_si128(i, 4)));
}


// The bits of std::sqrt (correctly rounded in both forms) and std::fabs
// (only the sign bit cleared), lane by lane.
QUOR_LANES F64x2 Sqrt(F64x2 x) { return {_mm_sqrt_pd(x.v)}; }
QUOR_LANES F64x2 Abs(F64x2 x) { return {_mm_andnot_pd(_mm_set1_pd(-0.0), x.v)}; }

// The colour bytes of two pixels `step` bytes apart as lanes in the engine's
// order (c[k] from byte 2 − k, as Bgr::FromPixel); reads only bytes 0 … 2 of
// each pixel.
QUOR_LANES void LoadBgrLanes(const uint8_t* p, int32_t step, F64x2 c[3]) {
    const uint8_t* q = p + step;
    const int first = p[0] | p[1] << 8 | p[2] << 16, second = q[0] | q[1] << 8 | q[2] << 16;
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_unpacklo_epi32(_mm_cvtsi32_si128(first), _mm_cvtsi32_si128(second));
    const __m128i words = _mm_unpacklo_epi8(bytes, zero);
    const __m128i a = _mm_unpacklo_epi16(words, zero), b = _mm_unpackhi_epi16(words, zero);
    const __m128i low = _mm_unpacklo_epi32(a, b);   // byte 0 of both, byte 1 of both
    c[2] = {_mm_cvtepi32_pd(low)};
    c[1] = {_mm_cvtepi32_pd(_mm_srli_si128(low, 8))};
    c[0] = {_mm_cvtepi32_pd(_mm_unpackhi_epi32(a, b))};
}

// Lanes in the engine's order into the colour bytes of two pixels, each
// truncated toward zero as uint8_t(x) for 0 … 255, a NaN as 0.
QUOR_LANES void StoreBgrLanes(const F64x2 c[3], uint8_t* o, int32_t step) {
    const __m128i red = _mm_cvttpd_epi32(c[2].v), green = _mm_cvttpd_epi32(c[1].v);
    const __m128i blue = _mm_cvttpd_epi32(c[0].v);
    // INT32_MIN (a NaN) saturates to -32768 and then to 0.
    const __m128i words = _mm_packs_epi32(_mm_unpacklo_epi32(red, green), blue);
    const __m128i bytes = _mm_packus_epi16(words, words);
    const uint32_t redGreen = uint32_t(_mm_cvtsi128_si32(bytes));
    const uint32_t blues = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4)));
    o[0] = uint8_t(redGreen);
    o[1] = uint8_t(redGreen >> 8);
    o[2] = uint8_t(blues);
    o[step] = uint8_t(redGreen >> 16);
    o[step + 1] = uint8_t(redGreen >> 24);
    o[step + 2] = uint8_t(blues >> 8);
}

#else   // a pair of doubles, the same operations one lane after the other

struct F64x2 {
    double v[2];

    static constexpr int kLanes = 2;
    QUOR_LANES static F64x2 Splat(double x) { return {{x, x}}; }
    QUOR_LANES static F64x2 Set(double a, double b) { return {{a, b}}; }
    template <class Lane>
    QUOR_LANES static F64x2 Gather(Lane lane) {
        return Set(lane(0), lane(1));
    }
    // As the SSE2 conversion: a NaN gives INT32_MIN (only 0 … 255 and NaN occur).
    QUOR_LANES void Truncate(int32_t out[2]) const {
        for (int i = 0; i < 2; ++i) out[i] = v[i] == v[i] ? int32_t(v[i]) : INT32_MIN;
    }
    QUOR_LANES static F64x2 Load(const double* p) { return {{p[0], p[1]}}; }
    QUOR_LANES void Store(double* p) const {
        p[0] = v[0];
        p[1] = v[1];
    }
    QUOR_LANES double Lane0() const { return v[0]; }
    QUOR_LANES double Lane1() const { return v[1]; }

    template <class Op>
    QUOR_LANES static F64x2 Map(F64x2 a, F64x2 b, Op op) {
        return {{op(a.v[0], b.v[0]), op(a.v[1], b.v[1])}};
    }
    // A comparison result as a mask of all ones or all zeros.
    QUOR_LANES static double Bits(bool t) {
        const uint64_t bits = t ? ~uint64_t(0) : 0;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    QUOR_LANES static uint64_t ToBits(double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof d);
        return bits;
    }
    QUOR_LANES static double FromBits(uint64_t bits) {
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

    QUOR_LANES friend F64x2 operator+(F64x2 a, F64x2 b) { return Map(a, b, [](double x, double y) { return x + y; }); }
    QUOR_LANES friend F64x2 operator-(F64x2 a, F64x2 b) { return Map(a, b, [](double x, double y) { return x - y; }); }
    QUOR_LANES friend F64x2 operator*(F64x2 a, F64x2 b) { return Map(a, b, [](double x, double y) { return x * y; }); }
    QUOR_LANES friend F64x2 operator/(F64x2 a, F64x2 b) { return Map(a, b, [](double x, double y) { return x / y; }); }
    QUOR_LANES friend F64x2 operator<(F64x2 a, F64x2 b) { return Map(a, b, [](double x, double y) { return Bits(x < y); }); }
    QUOR_LANES friend F64x2 operator>(F64x2 a, F64x2 b) { return Map(a, b, [](double x, double y) { return Bits(x > y); }); }
    QUOR_LANES friend F64x2 operator<=(F64x2 a, F64x2 b) { return Map(a, b, [](double x, double y) { return Bits(x <= y); }); }
    QUOR_LANES friend F64x2 operator>=(F64x2 a, F64x2 b) { return Map(a, b, [](double x, double y) { return Bits(x >= y); }); }
    QUOR_LANES friend F64x2 operator==(F64x2 a, F64x2 b) { return Map(a, b, [](double x, double y) { return Bits(x == y); }); }
    QUOR_LANES friend F64x2 operator!=(F64x2 a, F64x2 b) { return Map(a, b, [](double x, double y) { return Bits(x != y); }); }
    QUOR_LANES friend F64x2 operator&(F64x2 a, F64x2 b) {
        return Map(a, b, [](double x, double y) { return FromBits(ToBits(x) & ToBits(y)); });
    }
    QUOR_LANES friend F64x2 operator|(F64x2 a, F64x2 b) {
        return Map(a, b, [](double x, double y) { return FromBits(ToBits(x) | ToBits(y)); });
    }
    QUOR_LANES friend F64x2 AndNot(F64x2 a, F64x2 b) {
        return Map(a, b, [](double x, double y) { return FromBits(ToBits(x) & ~ToBits(y)); });
    }
};

QUOR_LANES F64x2 Select(F64x2 mask, F64x2 a, F64x2 b) {
    return {{F64x2::ToBits(mask.v[0]) ? a.v[0] : b.v[0], F64x2::ToBits(mask.v[1]) ? a.v[1] : b.v[1]}};
}
QUOR_LANES bool Any(F64x2 mask) { return F64x2::ToBits(mask.v[0]) || F64x2::ToBits(mask.v[1]); }
QUOR_LANES bool All(F64x2 mask) { return F64x2::ToBits(mask.v[0]) && F64x2::ToBits(mask.v[1]); }
QUOR_LANES F64x2 LimitAbove(F64x2 x, F64x2 limit) {
    return {{x.v[0] > limit.v[0] ? limit.v[0] : x.v[0], x.v[1] > limit.v[1] ? limit.v[1] : x.v[1]}};
}
QUOR_LANES F64x2 LimitBelow(F64x2 x, F64x2 limit) {
    return {{x.v[0] < limit.v[0] ? limit.v[0] : x.v[0], x.v[1] < limit.v[1] ? limit.v[1] : x.v[1]}};
}
QUOR_LANES F64x2 FromBytes(uint8_t a, uint8_t b) { return {{double(a), double(b)}}; }
QUOR_LANES void ToBytes(F64x2 x, uint8_t* a, uint8_t* b) {
    *a = x.v[0] == x.v[0] ? uint8_t(x.v[0]) : 0;
    *b = x.v[1] == x.v[1] ? uint8_t(x.v[1]) : 0;
}

QUOR_LANES F64x2 Sqrt(F64x2 x) { return {{std::sqrt(x.v[0]), std::sqrt(x.v[1])}}; }
QUOR_LANES F64x2 Abs(F64x2 x) { return {{std::fabs(x.v[0]), std::fabs(x.v[1])}}; }

QUOR_LANES void LoadBgrLanes(const uint8_t* p, int32_t step, F64x2 c[3]) {
    for (int k = 0; k < 3; ++k) c[k] = F64x2::Set(double(p[2 - k]), double(p[step + 2 - k]));
}
QUOR_LANES void StoreBgrLanes(const F64x2 c[3], uint8_t* o, int32_t step) {
    for (int k = 0; k < 3; ++k) ToBytes(c[k], o + 2 - k, o + step + 2 - k);
}

#endif

// Four doubles as two F64x2 side by side: lanes 0 and 1 in lo, 2 and 3 in
// hi. Two independent halves give the processor two chains of divisions to
// overlap; every lane still does the scalar operations in the scalar order.
struct F64x4 {
    F64x2 lo, hi;

    static constexpr int kLanes = 4;
    QUOR_LANES static F64x4 Splat(double x) { return {F64x2::Splat(x), F64x2::Splat(x)}; }
    template <class Lane>
    QUOR_LANES static F64x4 Gather(Lane lane) {
        return {F64x2::Set(lane(0), lane(1)), F64x2::Set(lane(2), lane(3))};
    }
    QUOR_LANES void Truncate(int32_t out[4]) const {
        lo.Truncate(out);
        hi.Truncate(out + 2);
    }
    QUOR_LANES double Lane(int i) const {
        const F64x2& half = i < 2 ? lo : hi;
        return i % 2 == 0 ? half.Lane0() : half.Lane1();
    }

    QUOR_LANES friend F64x4 operator+(F64x4 a, F64x4 b) { return {a.lo + b.lo, a.hi + b.hi}; }
    QUOR_LANES friend F64x4 operator-(F64x4 a, F64x4 b) { return {a.lo - b.lo, a.hi - b.hi}; }
    QUOR_LANES friend F64x4 operator*(F64x4 a, F64x4 b) { return {a.lo * b.lo, a.hi * b.hi}; }
    QUOR_LANES friend F64x4 operator/(F64x4 a, F64x4 b) { return {a.lo / b.lo, a.hi / b.hi}; }
    QUOR_LANES friend F64x4 operator<(F64x4 a, F64x4 b) { return {a.lo < b.lo, a.hi < b.hi}; }
    QUOR_LANES friend F64x4 operator>(F64x4 a, F64x4 b) { return {a.lo > b.lo, a.hi > b.hi}; }
    QUOR_LANES friend F64x4 operator<=(F64x4 a, F64x4 b) { return {a.lo <= b.lo, a.hi <= b.hi}; }
    QUOR_LANES friend F64x4 operator>=(F64x4 a, F64x4 b) { return {a.lo >= b.lo, a.hi >= b.hi}; }
    QUOR_LANES friend F64x4 operator==(F64x4 a, F64x4 b) { return {a.lo == b.lo, a.hi == b.hi}; }
    QUOR_LANES friend F64x4 operator!=(F64x4 a, F64x4 b) { return {a.lo != b.lo, a.hi != b.hi}; }
    QUOR_LANES friend F64x4 operator&(F64x4 a, F64x4 b) { return {a.lo & b.lo, a.hi & b.hi}; }
    QUOR_LANES friend F64x4 operator|(F64x4 a, F64x4 b) { return {a.lo | b.lo, a.hi | b.hi}; }
    QUOR_LANES friend F64x4 AndNot(F64x4 a, F64x4 b) { return {AndNot(a.lo, b.lo), AndNot(a.hi, b.hi)}; }
};

QUOR_LANES F64x4 Select(F64x4 mask, F64x4 a, F64x4 b) {
    return {Select(mask.lo, a.lo, b.lo), Select(mask.hi, a.hi, b.hi)};
}
QUOR_LANES bool Any(F64x4 mask) { return Any(mask.lo | mask.hi); }
QUOR_LANES bool All(F64x4 mask) { return All(mask.lo & mask.hi); }
QUOR_LANES F64x4 LimitAbove(F64x4 x, F64x4 limit) {
    return {LimitAbove(x.lo, limit.lo), LimitAbove(x.hi, limit.hi)};
}
QUOR_LANES F64x4 LimitBelow(F64x4 x, F64x4 limit) {
    return {LimitBelow(x.lo, limit.lo), LimitBelow(x.hi, limit.hi)};
}

QUOR_LANES void LoadBgrLanes(const uint8_t* p, int32_t step, F64x4 c[3]) {
    F64x2 lo[3], hi[3];
    LoadBgrLanes(p, step, lo);
    LoadBgrLanes(p + 2 * step, step, hi);
    for (int k = 0; k < 3; ++k) c[k] = {lo[k], hi[k]};
}
QUOR_LANES void StoreBgrLanes(const F64x4 c[3], uint8_t* o, int32_t step) {
    const F64x2 lo[3] = {c[0].lo, c[1].lo, c[2].lo}, hi[3] = {c[0].hi, c[1].hi, c[2].hi};
    StoreBgrLanes(lo, o, step);
    StoreBgrLanes(hi, o + 2 * step, step);
}
