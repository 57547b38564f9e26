#pragma once
// Host thread-count rules.

namespace qorcuda {
namespace util {

// Hardware thread count as the threading rules see it: the platform's report,
// unless a test has fixed it with set_hardware_threads.
int hardware_threads();
// Test seam: fixes the count the rules see (0 included, as a platform may report 0).
void set_hardware_threads(int n);
// Returns to the platform's report.
void clear_hardware_threads();

// Threads to use for a host fill of n elements: 1 up to 1024 elements, then
// n / 1024 kept below the hardware count minus one, clamped to [1, 8].
int qorcpu_cputhreading_threadplan(int n);

} // namespace util
} // namespace qorcuda
