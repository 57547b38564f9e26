#include "qorcuda/cuvec3.hpp"

namespace qorcuda {

template class cuvec<double, 3>;
template class cumat<double, 3>;

void test_cudavect_logic1() {}

} // namespace qorcuda
