#pragma once
// Test seams of the host backend's device stand-in
// (qorcuda/backend/qorcu_device_host.cpp). Only the host backend provides
// these; nothing outside tests and benchmarks should need them.

#include "qorcuda/qorcu_device.hpp"

#include <cstddef>

namespace qorcuda {
namespace device {
namespace standin {

// Device memory capacity in bytes (default 4 GiB). Allocations beyond what is
// free fail with error_memory_allocation.
void set_capacity(std::size_t bytes);
std::size_t capacity();
std::size_t bytes_in_use();
std::size_t live_allocations();

// After skip further allocations (that may succeed), makes the next n
// allocations fail with error_memory_allocation.
void fail_next_allocations(int n, int skip = 0);

// After skip further copies that succeed, makes the next n copies fail with
// err and copy nothing.
void fail_next_copies(int n, int err = error_invalid_value, int skip = 0);

// Records err as the calling thread's pending last error, as a failed launch
// or call would.
void set_last_error(int err);

// Lets the pool's next starts create at most n worker threads in all, as if
// the system refused the rest; -1 lifts the limit. A pool that starts fewer
// workers than set says so once on standard error and runs with those it has.
void limit_worker_starts(int n);

// True when [ptr, ptr + bytes) lies inside one live device allocation.
bool is_device_range(const void* ptr, std::size_t bytes);

// Restores the default capacity and clears pending injected failures (the
// calling thread's last error is left as it is).
void reset();

} // namespace standin
} // namespace device
} // namespace qorcuda
