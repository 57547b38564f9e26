#include "qorcuda/qorcumath.hpp"

#include <cstdio>

namespace qorcuda {

int test_qorcumath1() { return std::printf("pi = %1.16f\n", pi); }

} // namespace qorcuda
