#include "fractallevelset/direct/direct_memory.hpp"

#include "fractallevelset/qorcufracls_marchingtets.hpp"

#include <cmath>

namespace qorcuda {
namespace fractallevelset {

memory_need estimate_memory(const inputpars& pars)
{
    const double n = static_cast<double>(pars.Nx) * pars.Ny * pars.Nz;
    // The launch shape of the passes: T = nblocks * 256 threads.
    const double nblocks = std::floor((std::floor(n / mt_blocksize) + 1) / mt_cubesperthread) + 1;
    const double T = nblocks * mt_blocksize;
    memory_need need{0.0, 0.0};
    if (pars.operatingmode == 1) { // mode 1 meshes
        // Counts (int) and offsets (long) per thread, on the device and on the host.
        need.device_bytes = T * (sizeof(int) + sizeof(long));
        need.host_bytes = T * (sizeof(int) + sizeof(long));
    } else {
        // The area pass: one float per thread on each side.
        need.device_bytes = T * sizeof(float);
        need.host_bytes = T * sizeof(float);
    }
    return need;
}

} // namespace fractallevelset
} // namespace qorcuda
