#pragma once
// The host memory a run may still take, beside the hardware thread count.

namespace qor {

// Host memory the process may still take, in bytes (the smaller of what the
// system has available and the address-space limit); negative when unknown.
double available_host_memory();

} // namespace qor
