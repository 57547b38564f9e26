#pragma once
// The memory the direct pipeline's mesher takes for its own buffers, before
// any triangle is stored: what the driver holds against the host's memory and
// the estimate counts.

#include "fractallevelset/qorcufracls_parseinputfile.hpp"

namespace qorcuda {
namespace fractallevelset {

// Bytes the mesher's own buffers take for the run's mode (device and host).
struct memory_need {
    double device_bytes;
    double host_bytes;
};
memory_need estimate_memory(const inputpars& pars);

} // namespace fractallevelset
} // namespace qorcuda
