#include "qorcuda/cuvec3f.hpp"

namespace qorcuda {

template class cuvec<float, 3>;
template class cumat<float, 3>;

void test_cudavectf_logic1() {}

} // namespace qorcuda
