#pragma once
// How a run is shared among processes (ranks): each rank meshes a contiguous
// range of z-slabs, and the ranks exchange only sizes, the weld keys of the
// boundary layer, the slabs' area partials and agreement on success. One
// process is the distribution of one rank; the MPI build adds one of many.

#include "fractallevelset/mesh/mesh_sink.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

// The ranks of a run and what they say to each other. Every operation is
// collective: all ranks make the same calls in the same order. Each returns 1,
// or -1 after one printed line when the communication failed.
struct run_distribution {
    void* ctx;
    int rank; // 0 .. size - 1; rank 0 prints and renames
    int size; // ranks of the run
    // before[i] = the sum of mine[i] over the lower ranks, total[i] over all.
    int (*exscan)(void* ctx, const std::uint64_t* mine, std::uint64_t* before, std::uint64_t* total, int n);
    // n bytes of rank 0's data to every rank.
    int (*broadcast)(void* ctx, void* data, std::size_t n);
    // *all = 1 when every rank passed 1, else 0.
    int (*all_ok)(void* ctx, int mine, int* all);
    // Sends n bytes to rank + 1 (nothing on the last rank) and receives what
    // rank - 1 sent (nothing on rank 0).
    int (*pass_up)(void* ctx, const void* data, std::size_t n, std::vector<unsigned char>* from_below);
    // Rank 0 receives every rank's doubles one rank after another in rank
    // order into all (room for the sum of the counts); other ranks pass null.
    int (*gather)(void* ctx, const double* mine, long n, double* all);
    // Not collective. A rank above 0 sends n bytes to rank 0 and returns once
    // rank 0 has begun to take them, so at most one message is on its way.
    int (*send_to_root)(void* ctx, const void* data, std::size_t n);
    // Not collective. Rank 0 takes the next message rank `from` sent with
    // send_to_root (messages from one rank come in the order sent).
    int (*receive_from)(void* ctx, int from, std::vector<unsigned char>* data);
};

// The distribution of a run in one process.
run_distribution single_process_distribution();

// The program's distribution: one process, or in the MPI build the ranks that
// mpirun started (initialises MPI). Returns 1, or -1 after one printed line.
int run_distribution_open(int* argc, char*** argv, run_distribution* d);
// Ends the distribution opened by run_distribution_open (finalises MPI).
void run_distribution_close(run_distribution* d);

// Exclusive scan of one count: *before over the lower ranks, *total over all.
int dist_exclusive_scan(run_distribution const& d, std::uint64_t mine, std::uint64_t* before, std::uint64_t* total);
// Sum of one count over all ranks, on every rank.
int dist_sum(run_distribution const& d, std::uint64_t mine, std::uint64_t* total);
// true on every rank when mine is true on every rank; false on every rank
// otherwise (also when the communication failed).
bool dist_all_ok(run_distribution const& d, bool mine);
// Returns on every rank once every rank has called it: 1, or -1 when the
// communication failed.
int dist_barrier(run_distribution const& d);
// Rank 0's text to every rank, with whether rank 0 had it: returns 1 on every
// rank when root_ok was true on rank 0, -1 on every rank otherwise.
int dist_broadcast_text(run_distribution const& d, std::string* text, bool root_ok);

// A vertex of a slab boundary layer: its weld key and its index in the
// sending rank's vertex numbering.
struct boundary_vertex {
    weld_key key;
    std::uint64_t index;
};

// Sends the vertices of this rank's top boundary layer to the next rank and
// receives the previous rank's (empty on rank 0). Ranks without slabs come
// after all ranks with slabs, so every rank with slabs hears from the rank
// that meshed the slab below its first one.
int dist_exchange_boundary(run_distribution const& d, const boundary_vertex* top, std::size_t n,
                           std::vector<boundary_vertex>* from_below);

// The run's area from the per-slab partials: this rank holds the n areas of
// its slabs (its range, in slab order; ranks hold consecutive ranges in rank
// order). Rank 0 adds all nslabs partials one after another in slab order,
// starting from 0.0, so the sum is the same double for any rank count; every
// rank receives it. -1 (one line) when the ranges do not add up to nslabs.
int dist_slab_area_sum(run_distribution const& d, const double* areas, long n, long nslabs, double* total);

} // namespace fractallevelset
} // namespace qorcuda
