#pragma once
// Double-precision complex numbers.

#include "qorcuda/qorcu_comp.hpp"

namespace qorcuda {
namespace cmp {

// Two doubles re, im.
using cucomp128 = cucomp<double>;

// Prints the type sizes, a = 1 + i, b = 1 - i, their sum, difference, product
// and quotient, |a| and arg(a) / pi.
void test_cucomp128_1();

} // namespace cmp
} // namespace qorcuda
