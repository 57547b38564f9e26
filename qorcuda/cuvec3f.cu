#include "qorcuda/cuvec3f.hpp"

namespace qorcuda {

void test_cudavectf_logic1() {}

} // namespace qorcuda
