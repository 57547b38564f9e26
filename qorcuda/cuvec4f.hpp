#pragma once
// Single-precision 4-vector and its 4 x 4 matrix.

#include "qorcuda/cumatn.hpp"
#include "qorcuda/cuvecn.hpp"
#include "qorcuda/qorcu_device.hpp"

namespace qorcuda {

// Four floats x, y, z, w. Index 1 is y, 2 is z, 3 is w, every other index x.
using cuvec4f = cuvec<float, 4>;

// The 4-component functions take non-const references and modify nothing.

// ((a.x b.x + a.y b.y) + a.z b.z) + a.w b.w
QORCU_HD inline float cuvec4f_dot(cuvec4f& a, cuvec4f& b) { return detail::vec_dot(a, b); }
QORCU_HD inline float cuvec4f_norm(cuvec4f& a) { return detail::vec_norm(a); }
// a divided by its norm; the zero vector when the norm is not above 0 (NaN included).
QORCU_HD inline cuvec4f cuvec4f_normalize(cuvec4f& a) { return detail::vec_normalize(a); }
// Projection of a onto the direction of b; zero for a zero b.
QORCU_HD inline cuvec4f cuvec4f_proj(cuvec4f& a, cuvec4f& b) { return detail::vec_proj(a, b); }

using cumat4f = cumat<float, 4>;

} // namespace qorcuda
