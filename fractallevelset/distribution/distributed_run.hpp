#pragma once
// The lattice pipeline shared among the ranks of a distribution: each rank
// runs its contiguous range of slabs through the same pipeline and sinks, and
// the ranks combine the area (in slab order), the counts and the timings.

#include "fractallevelset/lattice/pipeline.hpp"
#include "fractallevelset/distribution/run_distribution.hpp"
#include "fractallevelset/distribution/slab_partition.hpp"

#include <cstdint>

namespace qorcuda {
namespace fractallevelset {

// The pipeline a rank runs on its slabs (lattice_run, or a stand-in).
using lattice_run_fn = int (*)(lattice_request const& req, mesh_sink* sinks, int nsinks, lattice_result* result);

struct distributed_result {
    double area;               // the run's area: slab partials added in slab order
    std::uint64_t triangles;   // reference triangles over all ranks
    std::uint64_t welded;      // welded triangles over all ranks
    std::uint64_t nan_samples; // sample points where the field is NaN, over all ranks
    long nslabs;               // slabs of the run
    int slab_layers;           // cube layers per slab
    slab_range mine;           // this rank's slabs
    double seconds;            // this rank's time in its slabs, to its last slab handed to the sinks
    double slowest;            // the slowest rank's time
    double mean;               // the ranks' mean time
};

// Runs this rank's share of req with run, handing its slabs to the nsinks
// sinks. req.slab_layers must be at least 1 and the request the same on every
// rank (slab_begin and slab_end are replaced). Rank 0 estimates the slabs'
// costs and sends them to all, so every rank finds the same ranges. A rank
// without slabs begins and ends its sinks without running. Collective: returns
// 1 on every rank when every rank's run succeeded, -1 on every rank otherwise
// (the failing rank printed its line).
int distributed_lattice_run(run_distribution const& d, lattice_request const& req, lattice_run_fn run, mesh_sink* sinks,
                            int nsinks, distributed_result* result);

} // namespace fractallevelset
} // namespace qorcuda
