#include "qorcuda/cuvec4i.hpp"

namespace qorcuda {

template class cuvec<int, 4>;

} // namespace qorcuda
