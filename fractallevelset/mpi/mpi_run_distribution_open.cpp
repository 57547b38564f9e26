#include "fractallevelset/mpi/mpi_distribution.hpp"

// The MPI build: a run is the ranks mpirun started (or one, without mpirun).

namespace qorcuda {
namespace fractallevelset {

int run_distribution_open(int* argc, char*** argv, run_distribution* d)
{
    if (mpi_start(argc, argv) < 0) return -1;
    *d = mpi_world_distribution();
    return 1;
}

void run_distribution_close(run_distribution*) { mpi_stop(); }

} // namespace fractallevelset
} // namespace qorcuda
