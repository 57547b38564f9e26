#include "qorcuda/qorcuarray.hpp"

namespace qorcuda {

// The element types the library itself uses; others instantiate from the header.
template class cuarray<float>;
template class cuarray<int>;

} // namespace qorcuda
