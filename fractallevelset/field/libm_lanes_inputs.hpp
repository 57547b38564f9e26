#pragma once
// Fixed inputs on which the lanes of libm_lanes are held against the C
// library before the field uses them: a stride through every float bit
// pattern, the floats on both sides of each branch of the library's code,
// and inputs on which the library's variants (with and without fused
// multiply-add, other releases' algorithms) give different floats.

#include <vector>

namespace qorcuda {
namespace fractallevelset {

enum class libm_function : int { acosf = 0, atan2f = 1, powf = 2, sinf = 3 };

// The inputs of function f: for one-argument functions arg 0; for atan2f
// arg 0 is y and arg 1 is x, for powf arg 0 is the base and arg 1 the
// exponent (the two lists pair up element by element). sinf's inputs serve
// cosf too.
std::vector<float> libm_check_inputs(libm_function f, int arg);

// Points of the field's check, coordinate axis (0 x, 1 y, 2 z): a small
// grid through the bulb's box, the axes, the origin.
std::vector<float> libm_check_points(int axis);

} // namespace fractallevelset
} // namespace qorcuda
