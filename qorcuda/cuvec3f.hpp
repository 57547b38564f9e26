#pragma once
// Single-precision 3-vector, the coordinate type of the mesher, and its 3 x 3
// matrix.

#include "qorcuda/cumatn.hpp"
#include "qorcuda/cuvecn.hpp"
#include "qorcuda/qorcu_device.hpp"

namespace qorcuda {

// Three floats x, y, z. Index 1 is y, 2 is z, every other index x.
using cuvec3f = cuvec<float, 3>;

// (a.x b.x + a.y b.y) + a.z b.z
QORCU_HD inline float cuvec3f_dot(cuvec3f const& a, cuvec3f const& b) { return detail::vec_dot(a, b); }
// The right-handed a x b.
QORCU_HD inline cuvec3f cuvec3f_cross(cuvec3f const& a, cuvec3f const& b) { return detail::vec_cross(a, b); }
QORCU_HD inline float cuvec3f_norm(cuvec3f const& a) { return detail::vec_norm(a); }
// Unit vector along a; the zero vector when the norm is not above 0 (NaN included).
QORCU_HD inline cuvec3f cuvec3f_normalize(cuvec3f const& a) { return detail::vec_normalize(a); }
// Projection of a onto the direction of b; zero for a zero b.
QORCU_HD inline cuvec3f cuvec3f_proj(cuvec3f const& a, cuvec3f const& b) { return detail::vec_proj(a, b); }

// Present for completeness; does nothing.
void test_cudavectf_logic1();

using cumat3f = cumat<float, 3>;

QORCU_HD inline cumat3f cumat3f_eye() { return detail::mat3_eye<float>(); }
QORCU_HD inline cumat3f cumat3f_zeros() { return cumat3f(); }
// Rows (0, z, -y), (-z, 0, x), (y, -x, 0): hodge_dual(v) * w is w x v.
QORCU_HD inline cumat3f hodge_dual(cuvec3f const& v) { return detail::hodge_dual_of_vector(v); }
// ((A12 - A21) / 2, (A20 - A02) / 2, (A01 - A10) / 2), the inverse of the above.
QORCU_HD inline cuvec3f hodge_dual(cumat3f const& A) { return detail::hodge_dual_of_matrix(A); }
// Rotation about axis (normalised here) that turns column vectors by -a
// (row vectors by +a).
QORCU_HD inline cumat3f rotmat_from_axisangle(cuvec3f const& axis, float const& a)
{
    return detail::mat3_rot_from_axisangle(cuvec3f_normalize(axis), a);
}

} // namespace qorcuda
