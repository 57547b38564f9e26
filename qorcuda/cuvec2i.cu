#include "qorcuda/cuvec2i.hpp"

namespace qorcuda {

template class cuvec<int, 2>;

} // namespace qorcuda
