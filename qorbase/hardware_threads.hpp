#pragma once
// The hardware thread count every host threading rule of the libraries sees,
// and its one test seam: qorstring's threaded fills and qorcuda's thread plan
// read the same count, so a test that fixes it fixes it for both.

namespace qor {

// The platform's report (std::thread::hardware_concurrency), unless a test
// has fixed it with set_hardware_threads.
int hardware_threads();
// Test seam: fixes the count the rules see (0 included, as a platform may
// report 0; a negative count is 0).
void set_hardware_threads(int n);
// Returns to the platform's report.
void clear_hardware_threads();

} // namespace qor
