#pragma once
// 32-bit integer 4-vector.

#include "qorcuda/cuvecn.hpp"

namespace qorcuda {

// Four ints x, y, z, w. Index 1 is y, 2 is z, 3 is w, every other index x.
// +, - and * wrap in two's complement; / truncates toward zero (a zero
// divisor gives 0).
using cuvec4i = cuvec<int, 4>;

} // namespace qorcuda
