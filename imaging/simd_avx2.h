// Four doubles in one AVX2 register, for kernels that check at run time that
// the processor has AVX2 (HasAvx2) and then run a function marked
// QUOR_AVX2_FUNCTION, into which the lane code is always inlined.
//
// The type is written with the compiler's generic vectors rather than AVX
// intrinsics: a generic vector operation may be compiled anywhere (as two
// SSE2 halves where AVX is not enabled), so the shared lane templates can be
// instantiated with this type, and inlined into a QUOR_AVX2_FUNCTION they
// become AVX instructions. Every operation
// is the IEEE operation of the scalar code lane by lane, as in simd.h, and
// the target adds no fused multiply-add.
//
// Only GCC on x86-64 outside Windows: MinGW does not keep the stack aligned
// for 32-byte spills, and the other builds take the SSE2 lanes.
#pragma once
#include <cstddef>
#include <cstdint>
#include "imaging/simd.h"
#if defined(__SSE2__) && defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && \
    !defined(_WIN32)
#include <immintrin.h>
#endif

#if defined(QUOR_SIMD_SSE2) && defined(__GNUC__) && !defined(__clang__) && \
    defined(__x86_64__) && !defined(_WIN32)
#define QUOR_SIMD_AVX2 1
// Lane values pass between inline functions of one file only, never across
// a library boundary, so the note that 32-byte vectors are passed
// differently with and without AVX does not concern them. The note is off
// for the rest of the file that includes this header.
#pragma GCC diagnostic ignored "-Wpsabi"
#define QUOR_AVX2_FUNCTION __attribute__((target("avx2")))

inline bool HasAvx2() {
    // Initialised here too: the library may be loaded after the runtime's
    // own start-up check of the processor.
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
    return has;
}

struct F64x4Avx2 {
    typedef double Doubles __attribute__((vector_size(32)));
    typedef int64_t Bits __attribute__((vector_size(32)));
    typedef int32_t Ints __attribute__((vector_size(16)));
    Doubles v;

    static constexpr int kLanes = 4;
    QUOR_LANES static F64x4Avx2 Splat(double x) { return {Doubles{x, x, x, x}}; }
    template <class Lane>
    QUOR_LANES static F64x4Avx2 Gather(Lane lane) {
        return {Doubles{lane(0), lane(1), lane(2), lane(3)}};
    }
    QUOR_LANES double Lane(int i) const { return v[i]; }
    QUOR_LANES static F64x4Avx2 Mask(Bits bits) { return {reinterpret_cast<Doubles>(bits)}; }
    QUOR_LANES Bits AsBits() const { return reinterpret_cast<Bits>(v); }

    QUOR_LANES friend F64x4Avx2 operator+(F64x4Avx2 a, F64x4Avx2 b) { return {a.v + b.v}; }
    QUOR_LANES friend F64x4Avx2 operator-(F64x4Avx2 a, F64x4Avx2 b) { return {a.v - b.v}; }
    QUOR_LANES friend F64x4Avx2 operator*(F64x4Avx2 a, F64x4Avx2 b) { return {a.v * b.v}; }
    QUOR_LANES friend F64x4Avx2 operator/(F64x4Avx2 a, F64x4Avx2 b) { return {a.v / b.v}; }
    QUOR_LANES friend F64x4Avx2 operator<(F64x4Avx2 a, F64x4Avx2 b) { return Mask(a.v < b.v); }
    QUOR_LANES friend F64x4Avx2 operator>(F64x4Avx2 a, F64x4Avx2 b) { return Mask(a.v > b.v); }
    QUOR_LANES friend F64x4Avx2 operator<=(F64x4Avx2 a, F64x4Avx2 b) { return Mask(a.v <= b.v); }
    QUOR_LANES friend F64x4Avx2 operator>=(F64x4Avx2 a, F64x4Avx2 b) { return Mask(a.v >= b.v); }
    QUOR_LANES friend F64x4Avx2 operator==(F64x4Avx2 a, F64x4Avx2 b) { return Mask(a.v == b.v); }
    QUOR_LANES friend F64x4Avx2 operator!=(F64x4Avx2 a, F64x4Avx2 b) { return Mask(a.v != b.v); }
    QUOR_LANES friend F64x4Avx2 operator&(F64x4Avx2 a, F64x4Avx2 b) { return Mask(a.AsBits() & b.AsBits()); }
    QUOR_LANES friend F64x4Avx2 operator|(F64x4Avx2 a, F64x4Avx2 b) { return Mask(a.AsBits() | b.AsBits()); }
    QUOR_LANES friend F64x4Avx2 AndNot(F64x4Avx2 a, F64x4Avx2 b) { return Mask(a.AsBits() & ~b.AsBits()); }
};

QUOR_LANES F64x4Avx2 Select(F64x4Avx2 mask, F64x4Avx2 a, F64x4Avx2 b) {
    return {mask.AsBits() != 0 ? a.v : b.v};
}
// The sign bits at once; only ever compiled inside a QUOR_AVX2_FUNCTION,
// into which it is inlined.
__attribute__((target("avx2"))) inline int SignBits(F64x4Avx2 mask) {
    return _mm256_movemask_pd(__m256d(mask.v));
}
QUOR_LANES bool Any(F64x4Avx2 mask) { return SignBits(mask) != 0; }
QUOR_LANES bool All(F64x4Avx2 mask) { return SignBits(mask) == 15; }
QUOR_LANES F64x4Avx2 LimitAbove(F64x4Avx2 x, F64x4Avx2 limit) {
    return {x.v > limit.v ? limit.v : x.v};
}
QUOR_LANES F64x4Avx2 LimitBelow(F64x4Avx2 x, F64x4Avx2 limit) {
    return {x.v < limit.v ? limit.v : x.v};
}

// As the SSE2 forms in simd.h, for four pixels.
QUOR_LANES void LoadBgrLanes(const uint8_t* p, int32_t step, F64x4Avx2 c[3]) {
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
        const F64x4Avx2::Ints bytes = {p[2 - k], p[step + 2 - k], p[2 * step + 2 - k],
                                       p[3 * step + 2 - k]};
        c[k].v = __builtin_convertvector(bytes, F64x4Avx2::Doubles);
    }
}
QUOR_LANES void StoreBgrLanes(const F64x4Avx2 c[3], uint8_t* o, int32_t step) {
    const F64x4Avx2::Doubles zero = {0, 0, 0, 0};
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
        const F64x4Avx2::Doubles x = c[k].v == c[k].v ? c[k].v : zero;   // a NaN writes 0
        const F64x4Avx2::Ints bytes = __builtin_convertvector(x, F64x4Avx2::Ints);
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) o[ptrdiff_t(i) * step + 2 - k] = uint8_t(bytes[i]);
    }
}

#endif
