#pragma once
// What the machine has room for.

namespace qorcuda {
namespace fractallevelset {

// Host memory the run may still take, in bytes (the smaller of what the
// system has available and the address-space limit); negative when unknown.
double available_host_memory();

} // namespace fractallevelset
} // namespace qorcuda
