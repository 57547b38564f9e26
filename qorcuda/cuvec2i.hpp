#pragma once
// 32-bit integer 2-vector.

#include "qorcuda/cuvecn.hpp"

namespace qorcuda {

// Two ints x, y. Index 1 is y, every other index x. +, - and * wrap in two's
// complement; / truncates toward zero (a zero divisor gives 0).
using cuvec2i = cuvec<int, 2>;

} // namespace qorcuda
