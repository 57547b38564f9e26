#pragma once
// Named constants and scalar helpers, usable on host and device alike.

#include "qorcuda/qorcu_device.hpp"

#include <math.h>

namespace qorcuda {

constexpr int qorcu_defnblocks = 256;
constexpr int qorcu_defnthreads = 512;
constexpr int qorcu_defcputhreads = 8;

constexpr int qorcu_success = 1;
constexpr int qorcu_meh = 0;
constexpr int qorcu_failure = -1;

constexpr double nan = __builtin_nan("");   // 0x7FF8000000000000
constexpr float fnan = __builtin_nanf("");  // 0x7FC00000
constexpr double inf = __builtin_inf();     // 0x7FF0000000000000
constexpr float finf = __builtin_inff();    // 0x7F800000
constexpr double pi = 0x1.921fb54442d19p+1; // 3.1415926535897936, one ulp above the nearest double
constexpr float pif = 0x1.921fb6p+1f;       // 3.1415927

// 2 * pi and pi / 2 with the same last bit as pi.
constexpr double qorcu_twopi = 0x1.921fb54442d19p+2;  // 6.283185307179587
constexpr double qorcu_halfpi = 0x1.921fb54442d19p+0; // 1.5707963267948968
constexpr float qorcu_halfpif = 0x1.921fb6p+0f;       // 1.5707964

// -x when x < 0, else x (so -0 and NaN pass through unchanged).
QORCU_HD inline double dabs(double const& x) { return x < 0 ? -x : x; }
QORCU_HD inline float fabs(float const& x) { return x < 0 ? -x : x; }

// Remainder with the sign of x, moved up by n when negative.
QORCU_HD inline double mod(double const& x, double const& n)
{
    double r = ::fmod(x, n);
    if (r < 0) r = r + n;
    return r;
}
QORCU_HD inline float mod(float const& x, float const& n)
{
    float r = ::fmodf(x, n);
    if (r < 0) r = r + n;
    return r;
}
namespace detail {
// Integer mod: 0 for a zero modulus and for the one quotient that overflows
// (the most negative value by -1, whose remainder is 0); r + n wraps instead
// of overflowing when n is near the most negative value.
template <typename S, typename U>
QORCU_HD inline S intmod_impl(S x, S n)
{
    if (n == 0 || n == S(-1)) return 0;
    const S r = x % n;
    if (r < 0) return static_cast<S>(static_cast<U>(r) + static_cast<U>(n));
    return r;
}
} // namespace detail

QORCU_HD inline int mod(int const& x, int const& n) { return detail::intmod_impl<int, unsigned int>(x, n); }
QORCU_HD inline long mod(long const& x, long const& n) { return detail::intmod_impl<long, unsigned long>(x, n); }

namespace detail {
// Division with the rounding rule of truediv, on magnitudes held unsigned so
// that the most negative value has a magnitude too.
template <typename S, typename U>
QORCU_HD inline S truediv_impl(S a, S b)
{
    if (b == 0) return 0;
    const U ua = a < 0 ? U(0) - U(a) : U(a);
    const U ub = b < 0 ? U(0) - U(b) : U(b);
    const U q = ua / ub;
    if ((a < 0) == (b < 0)) return S(q);
    return S(U(0) - q - U(1));
}
} // namespace detail

// Integer division: truncated for equal signs, -(|a| / |b|) - 1 for mixed
// signs, 0 for a zero divisor.
QORCU_HD inline int truediv(int const& a, int const& b) { return detail::truediv_impl<int, unsigned int>(a, b); }
QORCU_HD inline long truediv(long const& a, long const& b) { return detail::truediv_impl<long, unsigned long>(a, b); }

// NaN-aware minimum and maximum: a NaN operand yields the other one.
template <typename T>
QORCU_HD inline T min(T const& a, T const& b)
{
    if (a != a) return b;
    if (b != b) return a;
    return b < a ? b : a;
}
template <typename T>
QORCU_HD inline T max(T const& a, T const& b)
{
    if (a != a) return b;
    if (b != b) return a;
    return a > b ? a : b;
}

// Angle of the point (b, a) in [0, 2pi): the azimuth of (x = a, y = b) from +y
// towards +x. Zero when sqrt(a^2 + b^2) is not above 0.
QORCU_HD inline double arg(double const& a, double const& b)
{
    const double r = ::sqrt(a * a + b * b);
    if (!(r > 0)) return 0.0;
    double t = ::atan2(a, b);
    if (t < 0) t = t + qorcu_twopi;
    return t;
}
QORCU_HD inline double argf(float const& a, float const& b)
{
    const float r = ::sqrtf(a * a + b * b);
    if (!(r > 0)) return 0.0;
    const float tf = ::atan2f(a, b);
    double t = static_cast<double>(tf);
    if (tf < 0) t = t + qorcu_twopi;
    return t;
}

// Azimuth (from +y towards +x) and elevation of (x, y, z).
QORCU_HD inline void get_azel(double const& x, double const& y, double const& z, double& az, double& el)
{
    const double h2 = y * y + x * x;
    const double r = ::sqrt(z * z + h2);
    if (!(r > 0)) {
        az = 0.0;
        el = 0.0;
        return;
    }
    const double h = ::sqrt(h2);
    if (h > 0) {
        az = arg(x, y);
        el = ::atan(z / h);
        return;
    }
    az = 0.0;
    el = z > 0 ? qorcu_halfpi : -qorcu_halfpi;
}
QORCU_HD inline void get_azel(double const& x, double const& y, double const& z, double* az, double* el)
{
    double a = 0.0, e = 0.0;
    get_azel(x, y, z, a, e);
    if (az != nullptr) *az = a;
    if (el != nullptr) *el = e;
}
QORCU_HD inline void get_azelf(float const& x, float const& y, float const& z, float& az, float& el)
{
    const float h2 = y * y + x * x;
    const float r = ::sqrtf(z * z + h2);
    if (!(r > 0)) {
        az = 0.0f;
        el = 0.0f;
        return;
    }
    const float h = ::sqrtf(h2);
    if (h > 0) {
        az = static_cast<float>(argf(x, y));
        el = ::atanf(z / h);
        return;
    }
    az = 0.0f;
    el = z > 0 ? qorcu_halfpif : -qorcu_halfpif;
}

// Prints pi to 16 decimals; returns the print result.
int test_qorcumath1();

} // namespace qorcuda
