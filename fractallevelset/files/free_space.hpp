#pragma once
// What room the file system has for an output.

namespace qorcuda {
namespace fractallevelset {

// Bytes an unprivileged writer may still put on the file system that holds
// directory dir (statvfs: blocks available times their size); negative when
// unknown.
double free_space_bytes(const char* dir);

} // namespace fractallevelset
} // namespace qorcuda
