// Square root and absolute value of the two lanes of an F64x2, with the bits
// of std::sqrt and std::fabs: the square root is correctly rounded in both
// forms, and the absolute value only clears the sign bit.
#pragma once
#include <cmath>
#include "imaging/simd.h"

#if defined(QUOR_SIMD_SSE2)

inline F64x2 Sqrt(F64x2 x) { return {_mm_sqrt_pd(x.v)}; }
inline F64x2 Abs(F64x2 x) { return {_mm_andnot_pd(_mm_set1_pd(-0.0), x.v)}; }

#else

inline F64x2 Sqrt(F64x2 x) { return {{std::sqrt(x.v[0]), std::sqrt(x.v[1])}}; }
inline F64x2 Abs(F64x2 x) { return {{std::fabs(x.v[0]), std::fabs(x.v[1])}}; }

#endif
