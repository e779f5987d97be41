#include "platform/det_math.h"
#include <cmath>
#include <limits>

namespace {
// ln 2 split so that k × kLn2Hi is exact for the exponents met here.
const double kLn2Hi = 6.93147180369123816490e-01;
const double kLn2Lo = 1.90821492927058770002e-10;
const double kSqrtHalf = 0.70710678118654752440;
}

double DetLog(double x) {
    if (!(x > 0)) return x == 0 ? -std::numeric_limits<double>::infinity()
                                : std::numeric_limits<double>::quiet_NaN();
    if (std::isinf(x)) return x;
    int e = 0;
    double m = std::frexp(x, &e);   // x = m × 2^e, m in [0.5, 1): exact
    if (m < kSqrtHalf) {
        m *= 2.0;
        e -= 1;
    }
    // log m = 2 atanh s with s = (m − 1)/(m + 1), |s| < 0.1716.
    double s = (m - 1.0) / (m + 1.0);
    double s2 = s * s;
    double term = s;
    double sum = 0.0;
    for (int k = 1; k <= 29; k += 2) {
        sum += term / k;
        term *= s2;
    }
    double de = e;
    return (de * kLn2Hi + 2.0 * sum) + de * kLn2Lo;
}

double DetExp(double x) {
    if (std::isnan(x)) return x;
    if (x > 709.78) return std::numeric_limits<double>::infinity();
    if (x < -745.2) return 0.0;
    double k = std::floor(x / (kLn2Hi + kLn2Lo) + 0.5);
    double r = (x - k * kLn2Hi) - k * kLn2Lo;   // |r| <= 0.35
    // Taylor series, Horner form, to degree 16.
    double p = 1.0;
    for (int n = 16; n >= 1; --n) p = 1.0 + p * r / n;
    return std::ldexp(p, static_cast<int>(k));
}

double DetPow(double x, double y) {
    if (y == 0.0 || x == 1.0) return 1.0;
    if (x == 0.0) return y > 0 ? 0.0 : std::numeric_limits<double>::infinity();
    return DetExp(y * DetLog(x));
}
