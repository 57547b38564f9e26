#pragma once
// The hardware thread count every host threading rule of the libraries sees,
// and its one test seam: qorstring's threaded fills and qorcuda's thread plan
// read the same count, so a test that fixes it fixes it for both.

namespace qor {

// The CPUs this process may run on: those of its affinity mask
// (sched_getaffinity, so taskset and a container's CPU set count), no more
// than a control group's CPU quota allows (cgroup_cpu_limit), at least 1.
// The platform's std::thread::hardware_concurrency where the mask cannot be
// read.
int usable_cpus();

// usable_cpus(), unless a test has fixed the count with set_hardware_threads.
int hardware_threads();
// Test seam: fixes the count the rules see (0 included, as a platform may
// report 0; a negative count is 0).
void set_hardware_threads(int n);
// Returns to usable_cpus().
void clear_hardware_threads();

} // namespace qor
