#pragma once
// The run_distribution of the ranks in MPI_COMM_WORLD.

#include "fractallevelset/distribution/run_distribution.hpp"

namespace qorcuda {
namespace fractallevelset {

// The distribution over MPI_COMM_WORLD; MPI must be initialised.
run_distribution mpi_world_distribution();

// Initialises MPI (when not yet initialised). Returns 1, or -1 after one line.
int mpi_start(int* argc, char*** argv);
// Finalises MPI when mpi_start initialised it.
void mpi_stop();

} // namespace fractallevelset
} // namespace qorcuda
