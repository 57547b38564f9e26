#pragma once
// Single-precision complex numbers.

#include "qorcuda/qorcu_comp.hpp"

namespace qorcuda {
namespace cmp {

// Two floats re, im.
using cucomp64 = cucomp<float>;

// Prints the type sizes, a = 1 + i, b = 1 - i, their sum, difference, product
// and quotient, |a| and arg(a) / pi.
void test_cucomp64_1();

} // namespace cmp
} // namespace qorcuda
