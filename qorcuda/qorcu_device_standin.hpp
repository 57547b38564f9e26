#pragma once
// Test seams of the host backend's device stand-in. Only the host backend
// provides these; nothing outside tests and benchmarks should need them.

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

// Makes the next n allocations fail with error_memory_allocation.
void fail_next_allocations(int n);

// True when [ptr, ptr + bytes) lies inside one live device allocation.
bool is_device_range(const void* ptr, std::size_t bytes);

// Restores the default capacity and clears pending injected failures.
void reset();

} // namespace standin
} // namespace device
} // namespace qorcuda
