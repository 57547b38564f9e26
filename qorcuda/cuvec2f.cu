#include "qorcuda/cuvec2f.hpp"

namespace qorcuda {

template class cuvec<float, 2>;
template class cumat<float, 2>;

void test_cuvec2f_1() {}

} // namespace qorcuda
