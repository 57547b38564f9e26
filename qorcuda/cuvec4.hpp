#pragma once
// Double 4-vector and its 4 x 4 matrix.

#include "qorcuda/cumatn.hpp"
#include "qorcuda/cuvecn.hpp"
#include "qorcuda/qorcu_device.hpp"

namespace qorcuda {

// Four doubles x, y, z, w. Index 1 is y, 2 is z, 3 is w, every other index x.
using cuvec4 = cuvec<double, 4>;

// The 4-component functions take non-const references and modify nothing.

// ((a.x b.x + a.y b.y) + a.z b.z) + a.w b.w
QORCU_HD inline double cuvec4_dot(cuvec4& a, cuvec4& b) { return detail::vec_dot(a, b); }
// Single precision: the sum of squares is narrowed to float, its square root
// taken in float and widened back.
QORCU_HD inline double cuvec4_norm(cuvec4& a) { return detail::vec_norm(a); }
// a divided by its (single-precision) norm; the zero vector when the norm is
// not above 0 (NaN included).
QORCU_HD inline cuvec4 cuvec4_normalize(cuvec4& a) { return detail::vec_normalize(a); }
// Projection of a onto the direction of b; zero for a zero b.
QORCU_HD inline cuvec4 cuvec4_proj(cuvec4& a, cuvec4& b) { return detail::vec_proj(a, b); }

using cumat4 = cumat<double, 4>;

} // namespace qorcuda
