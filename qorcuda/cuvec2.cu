#include "qorcuda/cuvec2.hpp"

namespace qorcuda {

template class cuvec<double, 2>;
template class cumat<double, 2>;

void test_cuvec2_1() {}

} // namespace qorcuda
