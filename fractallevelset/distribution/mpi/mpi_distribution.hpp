#pragma once
// The run_distribution of the ranks in MPI_COMM_WORLD.

#include "fractallevelset/distribution/run_distribution.hpp"

namespace qorcuda {
namespace fractallevelset {

// The distribution over MPI_COMM_WORLD; MPI must be initialised.
run_distribution mpi_world_distribution();

// Initialises MPI (when not yet initialised). Returns 1, or -1 after one line.
// Calls nest: each successful mpi_start is matched by one mpi_stop.
int mpi_start(int* argc, char*** argv);
// Ends the latest mpi_start; the last one finalises MPI when mpi_start
// initialised it.
void mpi_stop();
// Whether MPI is initialised and not yet finalised.
bool mpi_running();

} // namespace fractallevelset
} // namespace qorcuda
