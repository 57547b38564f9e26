#include "qorcuda/cuvec3i.hpp"

namespace qorcuda {

template class cuvec<int, 3>;

} // namespace qorcuda
