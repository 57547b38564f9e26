// Everything of this unit is inline in its header, so that the per-cube code
// of the kernels inlines it.
#include "fractallevelset/qorcufracls_tetrahedron.hpp"
