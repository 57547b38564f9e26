#pragma once
// The pattern shared by the square matrices of the library: one class template
// cumat<S, N> over the element type S (double or float) and the size N (2, 3
// or 4). The named types are aliases of it (cumat3f = cumat<float, 3>),
// declared beside their vector partners cuvec<S, N>.

#include "qorcuda/cuvecn.hpp"
#include "qorcuda/qorcu_device.hpp"

#include <type_traits>

namespace qorcuda {

// An N x N matrix stored column-major: element (i, j) at position i + N * j.
template <typename S, int N>
class cumat {
public:
    using scalar = S;
    using vector = cuvec<S, N>;
    static constexpr int size = N;

    S m[N * N];

    QORCU_HD cumat()
    {
        for (int k = 0; k < N * N; ++k) m[k] = S(0);
    }
    // N * N elements in row order, so the argument list reads like the matrix
    // written out by rows.
    template <typename... A,
              typename std::enable_if<sizeof...(A) == N * N && (std::is_convertible<A const&, S>::value && ...),
                                      int>::type = 0>
    QORCU_HD cumat(A const&... a)
    {
        const S rows[N * N] = {static_cast<S>(a)...};
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j) m[i + N * j] = rows[N * i + j];
    }
    // N * N elements in storage (column-major) order; a null pointer gives
    // the zero matrix. Explicit, so that no 0 or pointer turns into a matrix
    // unasked.
    QORCU_HD explicit cumat(S const* p)
    {
        for (int k = 0; k < N * N; ++k) m[k] = p != nullptr ? p[k] : S(0);
    }
    ~cumat() = default;

    // Element at storage position k; position 0 for any k outside 0..N*N-1.
    QORCU_HD S& operator[](int const& k) { return m[valid(k) ? k : 0]; }
    QORCU_HD S const& operator[](int const& k) const { return m[valid(k) ? k : 0]; }

    // Element (i, j), that is storage position i + N * j; position 0 when
    // that position lies outside the matrix.
    QORCU_HD S& operator()(int const& i, int const& j) { return m[position(i, j)]; }
    QORCU_HD S const& operator()(int const& i, int const& j) const { return m[position(i, j)]; }
    QORCU_HD S& at(int const& i, int const& j) { return m[position(i, j)]; }
    QORCU_HD S const& at(int const& i, int const& j) const { return m[position(i, j)]; }

    QORCU_HD S* data() { return m; }
    QORCU_HD S const* data() const { return m; }

    QORCU_HD cumat operator+(cumat const& b) const
    {
        cumat r;
        for (int k = 0; k < N * N; ++k) r.m[k] = m[k] + b.m[k];
        return r;
    }
    QORCU_HD cumat operator-(cumat const& b) const
    {
        cumat r;
        for (int k = 0; k < N * N; ++k) r.m[k] = m[k] - b.m[k];
        return r;
    }
    // Matrix product, *this on the left; each element sums over k from 0 up.
    QORCU_HD cumat operator*(cumat const& b) const
    {
        cumat r;
        for (int j = 0; j < N; ++j)
            for (int i = 0; i < N; ++i) {
                S t = el(i, 0) * b.el(0, j);
                for (int k = 1; k < N; ++k) t = t + el(i, k) * b.el(k, j);
                r.m[i + N * j] = t;
            }
        return r;
    }

    QORCU_HD cumat& operator+=(cumat const& b)
    {
        for (int k = 0; k < N * N; ++k) m[k] = m[k] + b.m[k];
        return *this;
    }
    QORCU_HD cumat& operator-=(cumat const& b)
    {
        for (int k = 0; k < N * N; ++k) m[k] = m[k] - b.m[k];
        return *this;
    }
    QORCU_HD cumat& operator*=(S const& s)
    {
        for (int k = 0; k < N * N; ++k) m[k] = m[k] * s;
        return *this;
    }
    QORCU_HD cumat& operator/=(S const& s)
    {
        for (int k = 0; k < N * N; ++k) m[k] = m[k] / s;
        return *this;
    }
    // Replaces *this by *this * b.
    QORCU_HD cumat& operator*=(cumat const& b)
    {
        *this = *this * b;
        return *this;
    }

    QORCU_HD cumat transpose() const
    {
        cumat r;
        for (int j = 0; j < N; ++j)
            for (int i = 0; i < N; ++i) r.m[i + N * j] = el(j, i);
        return r;
    }

    // Determinant: for size 2 (M00 M11 + 0) - M01 M10; for size 3 the rule of
    // Sarrus, three positive then three negative triple products; for size 4
    // the 24 signed products of the Leibniz expansion, permutations in
    // lexicographic order. Products are formed left to right.
    QORCU_HD S det() const
    {
        if constexpr (N == 2) {
            return (el(0, 0) * el(1, 1) + S(0)) - el(0, 1) * el(1, 0);
        } else if constexpr (N == 3) {
            return sarrus(0, 1, 2, 0, 1, 2);
        } else {
            S t = S(0);
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b < 4; ++b) {
                    if (b == a) continue;
                    for (int c = 0; c < 4; ++c) {
                        if (c == a || c == b) continue;
                        const int d = 6 - a - b - c;
                        const int inversions = (a > b) + (a > c) + (a > d) + (b > c) + (b > d) + (c > d);
                        const S p = el(0, a) * el(1, b) * el(2, c) * el(3, d);
                        t = (inversions % 2 == 0) ? t + p : t - p;
                    }
                }
            return t;
        }
    }

    // Inverse from the cofactors, in a new matrix. A singular matrix gives
    // every element +infinity: for sizes 2 and 3 when det == 0 exactly, for
    // size 4 when the determinant, widened to double, lies in [-1e-7, 1e-7]
    // or is not a number. (A NaN determinant of size 2 or 3 fills NaN.)
    QORCU_HD cumat inverse() const
    {
        const S d = det();
        cumat r;
        if constexpr (N == 2) {
            if (d == S(0)) return infinities();
            r.el(0, 0) = el(1, 1) / d;
            r.el(0, 1) = -el(0, 1) / d;
            r.el(1, 0) = -el(1, 0) / d;
            r.el(1, 1) = el(0, 0) / d;
        } else {
            if constexpr (N == 3) {
                if (d == S(0)) return infinities();
            } else {
                const double dd = static_cast<double>(d);
                if (!(dd < -1e-7 || dd > 1e-7)) return infinities();
            }
            const S rd = S(1) / d;
            for (int j = 0; j < N; ++j)
                for (int i = 0; i < N; ++i) r.el(i, j) = cofactor(j, i) * rd;
        }
        return r;
    }

private:
    QORCU_HD static bool valid(long k) { return k >= 0 && k < N * N; }
    // Computed in long so that no pair of int indices overflows.
    QORCU_HD static int position(int const& i, int const& j)
    {
        const long k = static_cast<long>(i) + static_cast<long>(N) * static_cast<long>(j);
        return valid(k) ? static_cast<int>(k) : 0;
    }
    // Element (i, j) for indices known to be valid.
    QORCU_HD S& el(int i, int j) { return m[i + N * j]; }
    QORCU_HD S const& el(int i, int j) const { return m[i + N * j]; }

    QORCU_HD static cumat infinities()
    {
        cumat r;
        for (int k = 0; k < N * N; ++k) r.m[k] = static_cast<S>(__builtin_inf());
        return r;
    }

    // The 3 x 3 determinant of rows r0, r1, r2 and columns c0, c1, c2 by the
    // rule of Sarrus, in the stated order.
    QORCU_HD S sarrus(int r0, int r1, int r2, int c0, int c1, int c2) const
    {
        S t = el(r0, c0) * el(r1, c1) * el(r2, c2) + S(0);
        t += el(r0, c1) * el(r1, c2) * el(r2, c0);
        t += el(r0, c2) * el(r1, c0) * el(r2, c1);
        t -= el(r0, c2) * el(r1, c1) * el(r2, c0);
        t -= el(r0, c0) * el(r1, c2) * el(r2, c1);
        t -= el(r0, c1) * el(r1, c0) * el(r2, c2);
        return t;
    }

    // Cofactor of (i, j): the signed determinant of the matrix without row i
    // and column j (a difference of two products for size 3, Sarrus for size
    // 4). Size 2 inverts without it.
    QORCU_HD S cofactor(int i, int j) const
    {
        int rr[N - 1];
        int cc[N - 1];
        for (int k = 0, n = 0; k < N; ++k)
            if (k != i) rr[n++] = k;
        for (int k = 0, n = 0; k < N; ++k)
            if (k != j) cc[n++] = k;
        S minor = S(0);
        if constexpr (N == 3) {
            minor = el(rr[0], cc[0]) * el(rr[1], cc[1]) - el(rr[0], cc[1]) * el(rr[1], cc[0]);
        } else if constexpr (N == 4) {
            minor = sarrus(rr[0], rr[1], rr[2], cc[0], cc[1], cc[2]);
        }
        return (i + j) % 2 == 0 ? minor : -minor;
    }
};

// Every element times or divided by s.
template <typename S, int N>
QORCU_HD inline cumat<S, N> operator*(cumat<S, N> const& a, typename detail::nondeduced<S>::type const& s)
{
    cumat<S, N> r;
    for (int k = 0; k < N * N; ++k) r.m[k] = a.m[k] * s;
    return r;
}
template <typename S, int N>
QORCU_HD inline cumat<S, N> operator*(typename detail::nondeduced<S>::type const& s, cumat<S, N> const& a)
{
    cumat<S, N> r;
    for (int k = 0; k < N * N; ++k) r.m[k] = s * a.m[k];
    return r;
}
template <typename S, int N>
QORCU_HD inline cumat<S, N> operator/(cumat<S, N> const& a, typename detail::nondeduced<S>::type const& s)
{
    cumat<S, N> r;
    for (int k = 0; k < N * N; ++k) r.m[k] = a.m[k] / s;
    return r;
}
// Flips the sign bit of every element.
template <typename S, int N>
QORCU_HD inline cumat<S, N> operator-(cumat<S, N> const& a)
{
    cumat<S, N> r;
    for (int k = 0; k < N * N; ++k) r.m[k] = -a.m[k];
    return r;
}

// The matrix times a column vector: component i = sum over k of M(i, k) v_k.
template <typename S, int N>
QORCU_HD inline cuvec<S, N> operator*(cumat<S, N> const& a, cuvec<S, N> const& v)
{
    cuvec<S, N> r;
    for (int i = 0; i < N; ++i) {
        S t = a.m[i] * v[0];
        for (int k = 1; k < N; ++k) t = t + a.m[i + N * k] * v[k];
        r[i] = t;
    }
    return r;
}
// A row vector times the matrix: component j = sum over k of v_k M(k, j).
template <typename S, int N>
QORCU_HD inline cuvec<S, N> operator*(cuvec<S, N> const& v, cumat<S, N> const& a)
{
    cuvec<S, N> r;
    for (int j = 0; j < N; ++j) {
        S t = v[0] * a.m[N * j];
        for (int k = 1; k < N; ++k) t = t + v[k] * a.m[k + N * j];
        r[j] = t;
    }
    return r;
}

namespace detail {

template <typename S>
QORCU_HD inline cumat<S, 3> mat3_eye()
{
    cumat<S, 3> r;
    r.m[0] = S(1);
    r.m[4] = S(1);
    r.m[8] = S(1);
    return r;
}

// Rows (cos a, -sin a) and (sin a, cos a), cos and sin taken in single
// precision; turns column vectors counter-clockwise by a.
template <typename S>
QORCU_HD inline cumat<S, 2> mat2_rot_from_angle(float const& a)
{
    const S c = static_cast<S>(::cosf(a));
    const S s = static_cast<S>(::sinf(a));
    return cumat<S, 2>(c, -s, s, c);
}

// The antisymmetric matrix with rows (0, z, -y), (-z, 0, x), (y, -x, 0):
// hodge_dual(v) * w is w x v.
template <typename S>
QORCU_HD inline cumat<S, 3> hodge_dual_of_vector(cuvec<S, 3> const& v)
{
    return cumat<S, 3>(S(0), v.z, -v.y, -v.z, S(0), v.x, v.y, -v.x, S(0));
}

// The vector of the antisymmetric part of A; inverse of the above.
template <typename S>
QORCU_HD inline cuvec<S, 3> hodge_dual_of_matrix(cumat<S, 3> const& A)
{
    const S half = S(0.5);
    return cuvec<S, 3>((A(1, 2) - A(2, 1)) * half, (A(2, 0) - A(0, 2)) * half, (A(0, 1) - A(1, 0)) * half);
}

// R = I + sin a H + (1 - cos a) H^2 with H = hodge_dual(n) for the unit axis
// n, built step by step; sin and cos in single precision. R turns column
// vectors by -a about n (row vectors by +a).
template <typename S>
QORCU_HD inline cumat<S, 3> mat3_rot_from_axisangle(cuvec<S, 3> const& n, float const& a)
{
    cumat<S, 3> H = hodge_dual_of_vector(n);
    cumat<S, 3> R;
    R += H * static_cast<S>(::sinf(a));
    H = H * H;
    R -= H * static_cast<S>(::cosf(a));
    R += (H + mat3_eye<S>());
    return R;
}

} // namespace detail

} // namespace qorcuda
