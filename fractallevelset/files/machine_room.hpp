#pragma once
// What the machine has room for.

namespace qorcuda {
namespace fractallevelset {

// Host memory the run may still take, in bytes (the smaller of what the
// system has available and the address-space limit); negative when unknown.
double available_host_memory();

// Bytes an unprivileged writer may still put on the file system that holds
// directory dir (statvfs: blocks available times their size); negative when
// unknown.
double free_space_bytes(const char* dir);

} // namespace fractallevelset
} // namespace qorcuda
