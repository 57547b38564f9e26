#include "fractallevelset/distribution/run_distribution.hpp"

// The build without MPI: a run is one process.

namespace qorcuda {
namespace fractallevelset {

int run_distribution_open(int*, char***, run_distribution* d)
{
    *d = single_process_distribution();
    return 1;
}

void run_distribution_close(run_distribution*) {}

} // namespace fractallevelset
} // namespace qorcuda
