#pragma once
// Double 2-vector and its 2 x 2 matrix.

#include "qorcuda/cumatn.hpp"
#include "qorcuda/cuvecn.hpp"
#include "qorcuda/qorcu_device.hpp"

namespace qorcuda {

// Two doubles x, y. Index 1 is y, every other index x.
using cuvec2 = cuvec<double, 2>;

// a.x b.x + a.y b.y
QORCU_HD inline double cuvec2_dot(cuvec2 const& a, cuvec2 const& b) { return detail::vec_dot(a, b); }
// The scalar a.x b.y - a.y b.x.
QORCU_HD inline double cuvec2_cross(cuvec2 const& a, cuvec2 const& b) { return detail::vec_cross(a, b); }
// Single precision: the sum of squares is narrowed to float, its square root
// taken in float and widened back.
QORCU_HD inline double cuvec2_norm(cuvec2 const& a) { return detail::vec_norm(a); }
// a divided by its (single-precision) norm; the zero vector when the norm is
// not above 0 (NaN included).
QORCU_HD inline cuvec2 cuvec2_normalize(cuvec2 const& a) { return detail::vec_normalize(a); }
// Projection of a onto the direction of b; zero for a zero b.
QORCU_HD inline cuvec2 cuvec2_proj(cuvec2 const& a, cuvec2 const& b) { return detail::vec_proj(a, b); }

// Present for completeness; does nothing.
void test_cuvec2_1();

using cumat2 = cumat<double, 2>;

// Rows (cos a, -sin a), (sin a, cos a) from the single-precision cos and sin
// of the angle narrowed to float; turns column vectors counter-clockwise by a.
QORCU_HD inline cumat2 cumat2_rot_from_angle(double const& a)
{
    return detail::mat2_rot_from_angle<double>(static_cast<float>(a));
}

} // namespace qorcuda
