#include "qorcuda/cuvec4f.hpp"

namespace qorcuda {

template class cuvec<float, 4>;
template class cumat<float, 4>;

} // namespace qorcuda
