// The field is defined inline in qorcufracls_function.hpp, so that every
// kernel that samples it compiles it in; this unit only checks that the
// header stands on its own.
#include "fractallevelset/qorcufracls_function.hpp"
