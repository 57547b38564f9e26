#pragma once
// Double 3-vector and its 3 x 3 matrix.

#include "qorcuda/cumatn.hpp"
#include "qorcuda/cuvecn.hpp"
#include "qorcuda/qorcu_device.hpp"

namespace qorcuda {

// Three doubles x, y, z. Index 1 is y, 2 is z, every other index x.
using cuvec3 = cuvec<double, 3>;

// (a.x b.x + a.y b.y) + a.z b.z
QORCU_HD inline double cuvec3_dot(cuvec3 const& a, cuvec3 const& b) { return detail::vec_dot(a, b); }
// The right-handed a x b.
QORCU_HD inline cuvec3 cuvec3_cross(cuvec3 const& a, cuvec3 const& b) { return detail::vec_cross(a, b); }
// Single precision: the sum of squares is narrowed to float, its square root
// taken in float and widened back.
QORCU_HD inline double cuvec3_norm(cuvec3 const& a) { return detail::vec_norm(a); }
// a divided by its (single-precision) norm; the zero vector when the norm is
// not above 0 (NaN included).
QORCU_HD inline cuvec3 cuvec3_normalize(cuvec3 const& a) { return detail::vec_normalize(a); }
// Projection of a onto the direction of b; zero for a zero b.
QORCU_HD inline cuvec3 cuvec3_proj(cuvec3 const& a, cuvec3 const& b) { return detail::vec_proj(a, b); }

// Present for completeness; does nothing.
void test_cudavect_logic1();

using cumat3 = cumat<double, 3>;

QORCU_HD inline cumat3 cumat3_eye() { return detail::mat3_eye<double>(); }
QORCU_HD inline cumat3 cumat3_zeros() { return cumat3(); }
// Rows (0, z, -y), (-z, 0, x), (y, -x, 0): hodge_dual(v) * w is w x v.
QORCU_HD inline cumat3 hodge_dual(cuvec3 const& v) { return detail::hodge_dual_of_vector(v); }
// ((A12 - A21) / 2, (A20 - A02) / 2, (A01 - A10) / 2), the inverse of the above.
QORCU_HD inline cuvec3 hodge_dual(cumat3 const& A) { return detail::hodge_dual_of_matrix(A); }
// Rotation about axis (normalised here, to single precision) that turns column
// vectors by -a (row vectors by +a); sin and cos of the angle narrowed to float.
QORCU_HD inline cumat3 rotmat_from_axisangle(cuvec3 const& axis, double const& a)
{
    return detail::mat3_rot_from_axisangle(cuvec3_normalize(axis), static_cast<float>(a));
}

} // namespace qorcuda
