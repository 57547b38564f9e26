#include "fractallevelset/distribution/mpi/mpi_distribution.hpp"
#include "qorcuda/qorcu_device.hpp"
#include "qorbase/hardware_threads.hpp"

#include <mpi.h>

#include <algorithm>
#include <thread>

// The MPI build: a run is the ranks mpirun started (or one, without mpirun).

namespace qorcuda {
namespace fractallevelset {

namespace {

// Ranks on one machine share its cores: each gets an even part of the
// hardware threads as host workers, the first ones one more while the
// remainder lasts, so all threads are used (the program's own worker setting,
// made later, still wins).
void share_node_cores()
{
    MPI_Comm node;
    if (MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node) != MPI_SUCCESS) return;
    int here = 1, local = 0;
    MPI_Comm_size(node, &here);
    MPI_Comm_rank(node, &local);
    MPI_Comm_free(&node);
    if (here <= 1) return;
    const int threads = qor::usable_cpus();
    const int share = threads / here + (local < threads % here ? 1 : 0);
    device::set_host_workers(std::max(1, share));
}

} // namespace

int run_distribution_open(int* argc, char*** argv, run_distribution* d)
{
    if (mpi_start(argc, argv) < 0) return -1;
    *d = mpi_world_distribution();
    share_node_cores();
    return 1;
}

void run_distribution_close(run_distribution*) { mpi_stop(); }

} // namespace fractallevelset
} // namespace qorcuda
