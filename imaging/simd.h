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
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define QUOR_SIMD_SSE2 1
#endif

#if defined(QUOR_SIMD_SSE2)

struct F64x2 {
    __m128d v;

    static constexpr int kLanes = 2;
    static F64x2 Splat(double x) { return {_mm_set1_pd(x)}; }
    // Lane 0 is a, lane 1 is b.
    static F64x2 Set(double a, double b) { return {_mm_set_pd(b, a)}; }
    // Lane i is lane(i).
    template <class Lane>
    static F64x2 Gather(Lane lane) {
        return Set(lane(0), lane(1));
    }
    // Each lane truncated toward zero; a NaN (or a value beyond the int32
    // range) gives INT32_MIN, whose low byte is 0.
    void Truncate(int32_t out[2]) const {
        const __m128i i = _mm_cvttpd_epi32(v);
        out[0] = _mm_cvtsi128_si32(i);
        out[1] = _mm_cvtsi128_si32(_mm_srli_si128(i, 4));
    }
    static F64x2 Load(const double* p) { return {_mm_loadu_pd(p)}; }
    void Store(double* p) const { _mm_storeu_pd(p, v); }
    double Lane0() const { return _mm_cvtsd_f64(v); }
    double Lane1() const { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }

    friend F64x2 operator+(F64x2 a, F64x2 b) { return {_mm_add_pd(a.v, b.v)}; }
    friend F64x2 operator-(F64x2 a, F64x2 b) { return {_mm_sub_pd(a.v, b.v)}; }
    friend F64x2 operator*(F64x2 a, F64x2 b) { return {_mm_mul_pd(a.v, b.v)}; }
    friend F64x2 operator/(F64x2 a, F64x2 b) { return {_mm_div_pd(a.v, b.v)}; }

    // Ordered comparisons: false in a lane where either side is a NaN, as in C++.
    friend F64x2 operator<(F64x2 a, F64x2 b) { return {_mm_cmplt_pd(a.v, b.v)}; }
    friend F64x2 operator>(F64x2 a, F64x2 b) { return {_mm_cmpgt_pd(a.v, b.v)}; }
    friend F64x2 operator<=(F64x2 a, F64x2 b) { return {_mm_cmple_pd(a.v, b.v)}; }
    friend F64x2 operator>=(F64x2 a, F64x2 b) { return {_mm_cmpge_pd(a.v, b.v)}; }
    friend F64x2 operator==(F64x2 a, F64x2 b) { return {_mm_cmpeq_pd(a.v, b.v)}; }
    // Unordered: true where either side is a NaN, as != is in C++.
    friend F64x2 operator!=(F64x2 a, F64x2 b) { return {_mm_cmpneq_pd(a.v, b.v)}; }

    // Mask logic.
    friend F64x2 operator&(F64x2 a, F64x2 b) { return {_mm_and_pd(a.v, b.v)}; }
    friend F64x2 operator|(F64x2 a, F64x2 b) { return {_mm_or_pd(a.v, b.v)}; }
    // a and not b.
    friend F64x2 AndNot(F64x2 a, F64x2 b) { return {_mm_andnot_pd(b.v, a.v)}; }
};

inline F64x2 Select(F64x2 mask, F64x2 a, F64x2 b) {
    return {_mm_or_pd(_mm_and_pd(mask.v, a.v), _mm_andnot_pd(mask.v, b.v))};
}
inline bool Any(F64x2 mask) { return _mm_movemask_pd(mask.v) != 0; }
inline bool All(F64x2 mask) { return _mm_movemask_pd(mask.v) == 3; }

// `x > limit ? limit : x` lane by lane (a NaN x stays): minpd returns its
// second operand unless the first is smaller.
inline F64x2 LimitAbove(F64x2 x, F64x2 limit) { return {_mm_min_pd(limit.v, x.v)}; }
// `x < limit ? limit : x` lane by lane (a NaN x stays).
inline F64x2 LimitBelow(F64x2 x, F64x2 limit) { return {_mm_max_pd(limit.v, x.v)}; }

// Bytes to doubles; lane 0 from a, lane 1 from b.
inline F64x2 FromBytes(uint8_t a, uint8_t b) {
    return {_mm_cvtepi32_pd(_mm_setr_epi32(a, b, 0, 0))};
}
// Each lane truncated toward zero to a byte, as uint8_t(x) does for 0 … 255;
// a NaN lane gives 0. Lane 0 into *a, lane 1 into *b.
inline void ToBytes(F64x2 x, uint8_t* a, uint8_t* b) {
    const __m128i i = _mm_cvttpd_epi32(x.v);   // a NaN becomes 0x80000000
    *a = uint8_t(_mm_cvtsi128_si32(i));
    *b = uint8_t(_mm_cvtsi128_si32(_mm_srli_si128(i, 4)));
}

#else   // a pair of doubles, the same operations one lane after the other

struct F64x2 {
    double v[2];

    static constexpr int kLanes = 2;
    static F64x2 Splat(double x) { return {{x, x}}; }
    static F64x2 Set(double a, double b) { return {{a, b}}; }
    template <class Lane>
    static F64x2 Gather(Lane lane) {
        return Set(lane(0), lane(1));
    }
    // As the SSE2 conversion: a NaN gives INT32_MIN (only 0 … 255 and NaN occur).
    void Truncate(int32_t out[2]) const {
        for (int i = 0; i < 2; ++i) out[i] = v[i] == v[i] ? int32_t(v[i]) : INT32_MIN;
    }
    static F64x2 Load(const double* p) { return {{p[0], p[1]}}; }
    void Store(double* p) const {
        p[0] = v[0];
        p[1] = v[1];
    }
    double Lane0() const { return v[0]; }
    double Lane1() const { return v[1]; }

    template <class Op>
    static F64x2 Map(F64x2 a, F64x2 b, Op op) {
        return {{op(a.v[0], b.v[0]), op(a.v[1], b.v[1])}};
    }
    // A comparison result as a mask of all ones or all zeros.
    static double Bits(bool t) {
        const uint64_t bits = t ? ~uint64_t(0) : 0;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    static uint64_t ToBits(double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof d);
        return bits;
    }
    static double FromBits(uint64_t bits) {
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

    friend F64x2 operator+(F64x2 a, F64x2 b) { return Map(a, b, [](double x, double y) { return x + y; }); }
    friend F64x2 operator-(F64x2 a, F64x2 b) { return Map(a, b, [](double x, double y) { return x - y; }); }
    friend F64x2 operator*(F64x2 a, F64x2 b) { return Map(a, b, [](double x, double y) { return x * y; }); }
    friend F64x2 operator/(F64x2 a, F64x2 b) { return Map(a, b, [](double x, double y) { return x / y; }); }
    friend F64x2 operator<(F64x2 a, F64x2 b) { return Map(a, b, [](double x, double y) { return Bits(x < y); }); }
    friend F64x2 operator>(F64x2 a, F64x2 b) { return Map(a, b, [](double x, double y) { return Bits(x > y); }); }
    friend F64x2 operator<=(F64x2 a, F64x2 b) { return Map(a, b, [](double x, double y) { return Bits(x <= y); }); }
    friend F64x2 operator>=(F64x2 a, F64x2 b) { return Map(a, b, [](double x, double y) { return Bits(x >= y); }); }
    friend F64x2 operator==(F64x2 a, F64x2 b) { return Map(a, b, [](double x, double y) { return Bits(x == y); }); }
    friend F64x2 operator!=(F64x2 a, F64x2 b) { return Map(a, b, [](double x, double y) { return Bits(x != y); }); }
    friend F64x2 operator&(F64x2 a, F64x2 b) {
        return Map(a, b, [](double x, double y) { return FromBits(ToBits(x) & ToBits(y)); });
    }
    friend F64x2 operator|(F64x2 a, F64x2 b) {
        return Map(a, b, [](double x, double y) { return FromBits(ToBits(x) | ToBits(y)); });
    }
    friend F64x2 AndNot(F64x2 a, F64x2 b) {
        return Map(a, b, [](double x, double y) { return FromBits(ToBits(x) & ~ToBits(y)); });
    }
};

inline F64x2 Select(F64x2 mask, F64x2 a, F64x2 b) {
    return {{F64x2::ToBits(mask.v[0]) ? a.v[0] : b.v[0], F64x2::ToBits(mask.v[1]) ? a.v[1] : b.v[1]}};
}
inline bool Any(F64x2 mask) { return F64x2::ToBits(mask.v[0]) || F64x2::ToBits(mask.v[1]); }
inline bool All(F64x2 mask) { return F64x2::ToBits(mask.v[0]) && F64x2::ToBits(mask.v[1]); }
inline F64x2 LimitAbove(F64x2 x, F64x2 limit) {
    return {{x.v[0] > limit.v[0] ? limit.v[0] : x.v[0], x.v[1] > limit.v[1] ? limit.v[1] : x.v[1]}};
}
inline F64x2 LimitBelow(F64x2 x, F64x2 limit) {
    return {{x.v[0] < limit.v[0] ? limit.v[0] : x.v[0], x.v[1] < limit.v[1] ? limit.v[1] : x.v[1]}};
}
inline F64x2 FromBytes(uint8_t a, uint8_t b) { return {{double(a), double(b)}}; }
inline void ToBytes(F64x2 x, uint8_t* a, uint8_t* b) {
    *a = x.v[0] == x.v[0] ? uint8_t(x.v[0]) : 0;
    *b = x.v[1] == x.v[1] ? uint8_t(x.v[1]) : 0;
}

#endif
