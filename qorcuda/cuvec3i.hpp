#pragma once
// 32-bit integer 3-vector.

#include "qorcuda/cuvecn.hpp"

namespace qorcuda {

// Three ints x, y, z. Index 1 is y, 2 is z, every other index x. +, - and *
// wrap in two's complement; / truncates toward zero (a zero divisor gives 0).
using cuvec3i = cuvec<int, 3>;

} // namespace qorcuda
