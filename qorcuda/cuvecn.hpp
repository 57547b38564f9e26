#pragma once
// The pattern shared by every small vector of the library: one class template
// cuvec<S, N> over the component type S (double, float or int) and the number
// of components N (2, 3 or 4). The named types are aliases of it
// (cuvec3f = cuvec<float, 3>), declared in their own headers with their
// geometric functions, which forward to the templates of namespace detail.

#include "qorcuda/qorcu_device.hpp"

#include <math.h>

namespace qorcuda {

namespace detail {

// Component arithmetic. Floating point is used as it is (negation flips the
// sign bit). int works in 32-bit two's complement: +, - and * wrap, and
// division truncates toward zero; the cases the hardware cannot divide are
// given values instead of a trap: a zero divisor yields 0 and INT_MIN / -1
// wraps to INT_MIN.
template <typename S>
struct cuvec_arith {
    QORCU_HD static S add(S const& a, S const& b) { return a + b; }
    QORCU_HD static S sub(S const& a, S const& b) { return a - b; }
    QORCU_HD static S mul(S const& a, S const& b) { return a * b; }
    QORCU_HD static S div(S const& a, S const& b) { return a / b; }
    QORCU_HD static S neg(S const& a) { return -a; }
};

template <>
struct cuvec_arith<int> {
    QORCU_HD static int wrap(unsigned int u) { return static_cast<int>(u); }
    QORCU_HD static int add(int const& a, int const& b)
    {
        return wrap(static_cast<unsigned int>(a) + static_cast<unsigned int>(b));
    }
    QORCU_HD static int sub(int const& a, int const& b)
    {
        return wrap(static_cast<unsigned int>(a) - static_cast<unsigned int>(b));
    }
    QORCU_HD static int mul(int const& a, int const& b)
    {
        return wrap(static_cast<unsigned int>(a) * static_cast<unsigned int>(b));
    }
    QORCU_HD static int div(int const& a, int const& b)
    {
        if (b == 0) return 0;
        if (b == -1) return neg(a);
        return a / b;
    }
    QORCU_HD static int neg(int const& a) { return wrap(0u - static_cast<unsigned int>(a)); }
};

// The named components of each size, their constructors and the index rule:
// index 1, 2, 3 select y, z, w as far as the size reaches, every other index x.
template <typename S, int N>
struct cuvec_components;

template <typename S>
struct cuvec_components<S, 2> {
    S x;
    S y;

    QORCU_HD cuvec_components() : x(0), y(0) {}
    QORCU_HD cuvec_components(S const& x_, S const& y_) : x(x_), y(y_) {}

    QORCU_HD S& operator[](int const& i) { return i == 1 ? y : x; }
    QORCU_HD S const& operator[](int const& i) const { return i == 1 ? y : x; }
};

template <typename S>
struct cuvec_components<S, 3> {
    S x;
    S y;
    S z;

    QORCU_HD cuvec_components() : x(0), y(0), z(0) {}
    QORCU_HD cuvec_components(S const& x_, S const& y_, S const& z_) : x(x_), y(y_), z(z_) {}

    QORCU_HD S& operator[](int const& i)
    {
        if (i == 1) return y;
        if (i == 2) return z;
        return x;
    }
    QORCU_HD S const& operator[](int const& i) const
    {
        if (i == 1) return y;
        if (i == 2) return z;
        return x;
    }
};

template <typename S>
struct cuvec_components<S, 4> {
    S x;
    S y;
    S z;
    S w;

    QORCU_HD cuvec_components() : x(0), y(0), z(0), w(0) {}
    QORCU_HD cuvec_components(S const& x_, S const& y_, S const& z_, S const& w_) : x(x_), y(y_), z(z_), w(w_) {}

    QORCU_HD S& operator[](int const& i)
    {
        if (i == 1) return y;
        if (i == 2) return z;
        if (i == 3) return w;
        return x;
    }
    QORCU_HD S const& operator[](int const& i) const
    {
        if (i == 1) return y;
        if (i == 2) return z;
        if (i == 3) return w;
        return x;
    }
};

// Keeps a parameter out of template argument deduction, so that the scalar of
// a mixed vector-scalar operator converts as in a plain function.
template <typename T>
struct nondeduced {
    using type = T;
};

} // namespace detail

// A vector of N components of type S, stored contiguously in the order x, y,
// z, w with nothing else. Arithmetic is component-wise.
template <typename S, int N>
class cuvec : public detail::cuvec_components<S, N> {
    using components = detail::cuvec_components<S, N>;
    using arith = detail::cuvec_arith<S>;

public:
    using scalar = S;
    static constexpr int size = N;

    using components::components;
    ~cuvec() = default;

    QORCU_HD cuvec operator+(cuvec const& b) const
    {
        cuvec r;
        for (int k = 0; k < N; ++k) r[k] = arith::add((*this)[k], b[k]);
        return r;
    }
    QORCU_HD cuvec operator-(cuvec const& b) const
    {
        cuvec r;
        for (int k = 0; k < N; ++k) r[k] = arith::sub((*this)[k], b[k]);
        return r;
    }
    // Element-wise product and quotient.
    QORCU_HD cuvec operator*(cuvec const& b) const
    {
        cuvec r;
        for (int k = 0; k < N; ++k) r[k] = arith::mul((*this)[k], b[k]);
        return r;
    }
    QORCU_HD cuvec operator/(cuvec const& b) const
    {
        cuvec r;
        for (int k = 0; k < N; ++k) r[k] = arith::div((*this)[k], b[k]);
        return r;
    }

    QORCU_HD cuvec& operator+=(cuvec const& b)
    {
        for (int k = 0; k < N; ++k) (*this)[k] = arith::add((*this)[k], b[k]);
        return *this;
    }
    QORCU_HD cuvec& operator-=(cuvec const& b)
    {
        for (int k = 0; k < N; ++k) (*this)[k] = arith::sub((*this)[k], b[k]);
        return *this;
    }
    QORCU_HD cuvec& operator*=(S const& s)
    {
        for (int k = 0; k < N; ++k) (*this)[k] = arith::mul((*this)[k], s);
        return *this;
    }
    QORCU_HD cuvec& operator/=(S const& s)
    {
        for (int k = 0; k < N; ++k) (*this)[k] = arith::div((*this)[k], s);
        return *this;
    }
};

// The scalar applies to every component on the side where it stands.
template <typename S, int N>
QORCU_HD inline cuvec<S, N> operator*(cuvec<S, N> const& v, typename detail::nondeduced<S>::type const& s)
{
    cuvec<S, N> r;
    for (int k = 0; k < N; ++k) r[k] = detail::cuvec_arith<S>::mul(v[k], s);
    return r;
}
template <typename S, int N>
QORCU_HD inline cuvec<S, N> operator*(typename detail::nondeduced<S>::type const& s, cuvec<S, N> const& v)
{
    cuvec<S, N> r;
    for (int k = 0; k < N; ++k) r[k] = detail::cuvec_arith<S>::mul(s, v[k]);
    return r;
}
template <typename S, int N>
QORCU_HD inline cuvec<S, N> operator/(cuvec<S, N> const& v, typename detail::nondeduced<S>::type const& s)
{
    cuvec<S, N> r;
    for (int k = 0; k < N; ++k) r[k] = detail::cuvec_arith<S>::div(v[k], s);
    return r;
}
template <typename S, int N>
QORCU_HD inline cuvec<S, N> operator/(typename detail::nondeduced<S>::type const& s, cuvec<S, N> const& v)
{
    cuvec<S, N> r;
    for (int k = 0; k < N; ++k) r[k] = detail::cuvec_arith<S>::div(s, v[k]);
    return r;
}
// Negates every component (floating point: flips the sign bit, so 0 becomes -0).
template <typename S, int N>
QORCU_HD inline cuvec<S, N> operator-(cuvec<S, N> const& v)
{
    cuvec<S, N> r;
    for (int k = 0; k < N; ++k) r[k] = detail::cuvec_arith<S>::neg(v[k]);
    return r;
}

namespace detail {

// Geometric functions of the floating-point vectors.

// Sum of the component products from x onward: ((x + y) + z) + w.
template <typename S, int N>
QORCU_HD inline S vec_dot(cuvec<S, N> const& a, cuvec<S, N> const& b)
{
    S t = a[0] * b[0] + a[1] * b[1];
    for (int k = 2; k < N; ++k) t = t + a[k] * b[k];
    return t;
}

// Square root of dot(a, a) taken in single precision: the double vectors
// narrow the sum to float and widen the root again, so their norms (and the
// vectors normalised by them) carry single precision only.
template <typename S, int N>
QORCU_HD inline S vec_norm(cuvec<S, N> const& a)
{
    return static_cast<S>(::sqrtf(static_cast<float>(vec_dot(a, a))));
}

// a divided by its norm; the zero vector when the norm is not above 0 (NaN included).
template <typename S, int N>
QORCU_HD inline cuvec<S, N> vec_normalize(cuvec<S, N> const& a)
{
    const S n = vec_norm(a);
    if (n > 0) return a / n;
    return cuvec<S, N>();
}

// Projection of a onto the direction of b; zero for a zero b.
template <typename S, int N>
QORCU_HD inline cuvec<S, N> vec_proj(cuvec<S, N> const& a, cuvec<S, N> const& b)
{
    const cuvec<S, N> u = vec_normalize(b);
    return u * vec_dot(a, u);
}

// The scalar cross product of two 2-vectors.
template <typename S>
QORCU_HD inline S vec_cross(cuvec<S, 2> const& a, cuvec<S, 2> const& b)
{
    return a.x * b.y - a.y * b.x;
}

// The right-handed cross product a x b.
template <typename S>
QORCU_HD inline cuvec<S, 3> vec_cross(cuvec<S, 3> const& a, cuvec<S, 3> const& b)
{
    return cuvec<S, 3>(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

} // namespace detail

} // namespace qorcuda
