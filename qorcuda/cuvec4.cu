#include "qorcuda/cuvec4.hpp"

namespace qorcuda {

template class cuvec<double, 4>;
template class cumat<double, 4>;

} // namespace qorcuda
