#pragma once
// Host thread-count rules.

#include "qorbase/hardware_threads.hpp"

namespace qorcuda {
namespace util {

// The hardware thread count and its test seam are qorbase's, shared with
// qorstring.
using qor::clear_hardware_threads;
using qor::hardware_threads;
using qor::set_hardware_threads;

// Threads to use for a host fill of n elements: 1 up to 1024 elements, then
// n / 1024 kept below the hardware count minus one, clamped to [1, 8].
int qorcpu_cputhreading_threadplan(int n);

} // namespace util
} // namespace qorcuda
