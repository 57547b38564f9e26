#pragma once
// Single-precision 2-vector and its 2 x 2 matrix.

#include "qorcuda/cumatn.hpp"
#include "qorcuda/cuvecn.hpp"
#include "qorcuda/qorcu_device.hpp"

namespace qorcuda {

// Two floats x, y. Index 1 is y, every other index x.
using cuvec2f = cuvec<float, 2>;

// a.x b.x + a.y b.y
QORCU_HD inline float cuvec2f_dot(cuvec2f const& a, cuvec2f const& b) { return detail::vec_dot(a, b); }
// The scalar a.x b.y - a.y b.x.
QORCU_HD inline float cuvec2f_cross(cuvec2f const& a, cuvec2f const& b) { return detail::vec_cross(a, b); }
QORCU_HD inline float cuvec2f_norm(cuvec2f const& a) { return detail::vec_norm(a); }
// a divided by its norm; the zero vector when the norm is not above 0 (NaN included).
QORCU_HD inline cuvec2f cuvec2f_normalize(cuvec2f const& a) { return detail::vec_normalize(a); }
// Projection of a onto the direction of b; zero for a zero b.
QORCU_HD inline cuvec2f cuvec2f_proj(cuvec2f const& a, cuvec2f const& b) { return detail::vec_proj(a, b); }

// Present for completeness; does nothing.
void test_cuvec2f_1();

using cumat2f = cumat<float, 2>;

// Rows (cos a, -sin a), (sin a, cos a); turns column vectors counter-clockwise by a.
QORCU_HD inline cumat2f cumat2f_rot_from_angle(float const& a) { return detail::mat2_rot_from_angle<float>(a); }

} // namespace qorcuda
