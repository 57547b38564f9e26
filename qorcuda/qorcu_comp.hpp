#pragma once
// The pattern shared by the complex numbers cucomp128 (double parts) and
// cucomp64 (float parts): one class template cmp::cucomp<R> over the part type
// R; the per-precision differences (math library, largest finite value,
// angle) live in cmp::detail::comp_traits<R>.

#include "qorcuda/qorcu_device.hpp"
#include "qorcuda/qorcumath.hpp"

#include <math.h>

namespace qorcuda {
namespace cmp {

namespace detail {

template <typename R>
struct comp_traits;

template <>
struct comp_traits<double> {
    QORCU_HD static double largest() { return 1.7976931348623157e308; }
    QORCU_HD static double sqrt(double x) { return ::sqrt(x); }
    QORCU_HD static double exp(double x) { return ::exp(x); }
    QORCU_HD static double log(double x) { return ::log(x); }
    QORCU_HD static double sin(double x) { return ::sin(x); }
    QORCU_HD static double cos(double x) { return ::cos(x); }
    // The argument atan2(im, re) in [0, 2pi), 0 for zero, through the scalar
    // arg (whose first operand is the ordinate).
    QORCU_HD static double angle(double re, double im) { return qorcuda::arg(im, re); }
    QORCU_HD static double log_angle(double re, double im) { return qorcuda::arg(im, re); }
};

template <>
struct comp_traits<float> {
    QORCU_HD static float largest() { return 3.4028235e38f; }
    QORCU_HD static float sqrt(float x) { return ::sqrtf(x); }
    QORCU_HD static float exp(float x) { return ::expf(x); }
    QORCU_HD static float log(float x) { return ::logf(x); }
    QORCU_HD static float sin(float x) { return ::sinf(x); }
    QORCU_HD static float cos(float x) { return ::cosf(x); }
    // arg() takes the single-precision angle; log takes the angle of the
    // parts widened to double. Both are rounded to float.
    QORCU_HD static float angle(float re, float im) { return static_cast<float>(qorcuda::argf(im, re)); }
    QORCU_HD static float log_angle(float re, float im)
    {
        return static_cast<float>(qorcuda::arg(static_cast<double>(im), static_cast<double>(re)));
    }
};

template <typename T>
struct nondeduced {
    using type = T;
};

} // namespace detail

// A complex number re + im i. No operation rescales against overflow or tests
// for a zero divisor: infinities and NaN pass through.
template <typename R>
class cucomp {
    using traits = detail::comp_traits<R>;

public:
    using real_type = R;

    R re;
    R im;

    QORCU_HD cucomp() : re(0), im(0) {}
    QORCU_HD cucomp(R const& x) : re(x), im(0) {}
    QORCU_HD cucomp(R const& re_, R const& im_) : re(re_), im(im_) {}
    ~cucomp() = default;

    QORCU_HD cucomp& operator=(R const& x)
    {
        re = x;
        im = R(0);
        return *this;
    }

    // Index 0 is re, every other index im.
    QORCU_HD R& operator[](int const& i) { return i == 0 ? re : im; }
    QORCU_HD R const& operator[](int const& i) const { return i == 0 ? re : im; }

    QORCU_HD cucomp operator+(cucomp const& w) const { return cucomp(re + w.re, im + w.im); }
    QORCU_HD cucomp operator-(cucomp const& w) const { return cucomp(re - w.re, im - w.im); }
    // (ac - bd, bc + da)
    QORCU_HD cucomp operator*(cucomp const& w) const { return cucomp(re * w.re - im * w.im, im * w.re + w.im * re); }
    // ((ca + db) / (c^2 + d^2), (bc - da) / (c^2 + d^2))
    QORCU_HD cucomp operator/(cucomp const& w) const
    {
        const R d = w.re * w.re + w.im * w.im;
        return cucomp((w.re * re + w.im * im) / d, (im * w.re - w.im * re) / d);
    }

    // Exact and lexicographic, real part first: a NaN part makes == false.
    QORCU_HD bool operator==(cucomp const& w) const { return re == w.re && im == w.im; }
    QORCU_HD bool operator!=(cucomp const& w) const { return !(*this == w); }
    QORCU_HD bool operator>(cucomp const& w) const { return re > w.re || (re == w.re && im > w.im); }
    QORCU_HD bool operator<(cucomp const& w) const { return re < w.re || (re == w.re && im < w.im); }
    QORCU_HD bool operator>=(cucomp const& w) const { return *this == w || *this > w; }
    QORCU_HD bool operator<=(cucomp const& w) const { return *this == w || *this < w; }

    QORCU_HD bool isnan() const { return re != re || im != im; }
    // A part beyond the largest finite value (so NaN is not infinite).
    QORCU_HD bool isinf() const
    {
        const R big = traits::largest();
        return re > big || re < -big || im > big || im < -big;
    }
    QORCU_HD bool isreal() const { return im == R(0); }
    QORCU_HD bool isimag() const { return re == R(0); }
    QORCU_HD bool iszero() const { return re == R(0) && im == R(0); }

    // The argument atan2(im, re) in [0, 2pi); 0 for zero.
    QORCU_HD R arg() const { return traits::angle(re, im); }
    QORCU_HD R mag() const { return traits::sqrt(re * re + im * im); }
    QORCU_HD R abs() const { return traits::sqrt(re * re + im * im); }
    QORCU_HD cucomp conj() const { return cucomp(re, -im); }

    QORCU_HD cucomp& operator+=(cucomp const& w)
    {
        re = re + w.re;
        im = im + w.im;
        return *this;
    }
    QORCU_HD cucomp& operator-=(cucomp const& w)
    {
        re = re - w.re;
        im = im - w.im;
        return *this;
    }
    QORCU_HD cucomp& operator*=(cucomp const& w)
    {
        const cucomp z = *this;
        *this = z * w;
        return *this;
    }
    QORCU_HD cucomp& operator/=(cucomp const& w)
    {
        const cucomp z = *this;
        *this = z / w;
        return *this;
    }
    // A real changes re only when added or subtracted, both parts when it scales.
    QORCU_HD cucomp& operator+=(R const& x)
    {
        re = re + x;
        return *this;
    }
    QORCU_HD cucomp& operator-=(R const& x)
    {
        re = re - x;
        return *this;
    }
    QORCU_HD cucomp& operator*=(R const& x)
    {
        re = re * x;
        im = im * x;
        return *this;
    }
    QORCU_HD cucomp& operator/=(R const& x)
    {
        re = re / x;
        im = im / x;
        return *this;
    }
};

// Mixed complex-real arithmetic; the real converts as in a plain function.
template <typename R>
QORCU_HD inline cucomp<R> operator+(cucomp<R> const& z, typename detail::nondeduced<R>::type const& x)
{
    return cucomp<R>(z.re + x, z.im);
}
template <typename R>
QORCU_HD inline cucomp<R> operator-(cucomp<R> const& z, typename detail::nondeduced<R>::type const& x)
{
    return cucomp<R>(z.re - x, z.im);
}
template <typename R>
QORCU_HD inline cucomp<R> operator*(cucomp<R> const& z, typename detail::nondeduced<R>::type const& x)
{
    return cucomp<R>(z.re * x, z.im * x);
}
template <typename R>
QORCU_HD inline cucomp<R> operator/(cucomp<R> const& z, typename detail::nondeduced<R>::type const& x)
{
    return cucomp<R>(z.re / x, z.im / x);
}
template <typename R>
QORCU_HD inline cucomp<R> operator+(typename detail::nondeduced<R>::type const& x, cucomp<R> const& z)
{
    return cucomp<R>(x + z.re, z.im);
}
template <typename R>
QORCU_HD inline cucomp<R> operator-(typename detail::nondeduced<R>::type const& x, cucomp<R> const& z)
{
    return cucomp<R>(x - z.re, -z.im);
}
template <typename R>
QORCU_HD inline cucomp<R> operator*(typename detail::nondeduced<R>::type const& x, cucomp<R> const& z)
{
    return cucomp<R>(x * z.re, x * z.im);
}
// (x a / (a^2 + b^2), -x b / (a^2 + b^2))
template <typename R>
QORCU_HD inline cucomp<R> operator/(typename detail::nondeduced<R>::type const& x, cucomp<R> const& z)
{
    const R d = z.re * z.re + z.im * z.im;
    return cucomp<R>(x * z.re / d, -x * z.im / d);
}
// Flips both sign bits: -(0, 0) is (-0, -0).
template <typename R>
QORCU_HD inline cucomp<R> operator-(cucomp<R> const& z)
{
    return cucomp<R>(-z.re, -z.im);
}

template <typename R>
QORCU_HD inline R arg(cucomp<R> const& z)
{
    return z.arg();
}
template <typename R>
QORCU_HD inline R abs(cucomp<R> const& z)
{
    return z.abs();
}
template <typename R>
QORCU_HD inline R real(cucomp<R> const& z)
{
    return z.re;
}
template <typename R>
QORCU_HD inline R imag(cucomp<R> const& z)
{
    return z.im;
}
template <typename R>
QORCU_HD inline cucomp<R> conj(cucomp<R> const& z)
{
    return z.conj();
}

// The elementary functions are built from the operations above in this
// order, so their rounding follows these formulas.

// (e^a cos b, e^a sin b)
template <typename R>
QORCU_HD inline cucomp<R> exp(cucomp<R> const& z)
{
    using traits = detail::comp_traits<R>;
    const R ea = traits::exp(z.re);
    return cucomp<R>(ea * traits::cos(z.im), ea * traits::sin(z.im));
}

// (exp(I z) - exp(-I z)) / 2I, with -I = (-0, -1).
template <typename R>
QORCU_HD inline cucomp<R> sin(cucomp<R> const& z)
{
    const cucomp<R> I(R(0), R(1));
    return (exp(I * z) - exp((-I) * z)) / cucomp<R>(R(0), R(2));
}

// (exp(I z) + exp(-I z)) / 2
template <typename R>
QORCU_HD inline cucomp<R> cos(cucomp<R> const& z)
{
    const cucomp<R> I(R(0), R(1));
    return (exp(I * z) + exp((-I) * z)) / cucomp<R>(R(2), R(0));
}

template <typename R>
QORCU_HD inline cucomp<R> tan(cucomp<R> const& z)
{
    return sin(z) / cos(z);
}

template <typename R>
QORCU_HD inline cucomp<R> cosh(cucomp<R> const& z)
{
    return (exp(z) + exp(-z)) / cucomp<R>(R(2), R(0));
}

template <typename R>
QORCU_HD inline cucomp<R> sinh(cucomp<R> const& z)
{
    return (exp(z) - exp(-z)) / cucomp<R>(R(2), R(0));
}

template <typename R>
QORCU_HD inline cucomp<R> tanh(cucomp<R> const& z)
{
    return sinh(z) / cosh(z);
}

// (ln |z|, arg z); log of zero is (-infinity, 0).
template <typename R>
QORCU_HD inline cucomp<R> log(cucomp<R> const& z)
{
    using traits = detail::comp_traits<R>;
    const R r = traits::sqrt(z.re * z.re + z.im * z.im);
    return cucomp<R>(traits::log(r), traits::log_angle(z.re, z.im));
}

// exp(log(p) q) for |p| > 0, otherwise (0, 0) (so pow(0, 0) is (0, 0)).
template <typename R>
QORCU_HD inline cucomp<R> pow(cucomp<R> const& p, cucomp<R> const& q)
{
    if (p.abs() > R(0)) return exp(log(p) * q);
    return cucomp<R>();
}

// z / |z| for |z| > 0, otherwise (0, 0).
template <typename R>
QORCU_HD inline cucomp<R> csgn(cucomp<R> const& z)
{
    const R r = z.abs();
    if (r > R(0)) return z / r;
    return cucomp<R>();
}

} // namespace cmp
} // namespace qorcuda
