/*
 * Wraps the build's version macro in a function, so callers compile without the macro.
 */
#include "fractallevelset/program/version.hpp"

#ifndef FRACTALLEVELSET_VERSION
#error "the build defines FRACTALLEVELSET_VERSION as the project's version"
#endif

namespace qorcuda {
namespace fractallevelset {

// The macro must expand to a quoted string: a bare 1.2 would not convert to const char*.
const char* program_version() { return FRACTALLEVELSET_VERSION; }

} // namespace fractallevelset
} // namespace qorcuda
