#pragma once
// The welded slabs of every rank handed on by rank 0 alone, in slab order and
// numbered as one process numbers them, for a stage that needs the whole
// stream in one place (the simplifier, whose windows and targets span the
// ranks). Each rank spools its slabs as they come (memory up to a limit, then
// a scratch file). At the end the ranks are joined as the ranked writer joins
// them: a vertex of a rank's bottom layer that the rank below numbered refers
// to the lower rank's, and a face of that layer the rank below made too is
// left out. Rank 0 then hands on its own slabs and, rank by rank, those each
// other rank sends it, already renumbered; the other ranks hand on none. A
// sending rank has one message on its way at a time, so rank 0 holds one
// message and one slab beside what the stages after it hold.

#include "fractallevelset/distribution/rank_boundaries.hpp"
#include "fractallevelset/distribution/run_distribution.hpp"
#include "fractallevelset/files/section_spool.hpp"
#include "fractallevelset/mesh/mesh_sink.hpp"

#include <cstdint>
#include <string>

namespace qorcuda {
namespace fractallevelset {

struct ranked_gather {
    run_distribution dist;
    mesh_sink down{nullptr, nullptr, nullptr, nullptr};
    std::string what; // the output's name, for messages
    section_spool spool;
    rank_boundaries boundaries;
    std::int64_t nlocal = 0; // vertices this rank numbered
    long nfaces = 0;         // faces this rank spooled
    bool failed = false;     // this rank's part failed
    long faces_total = -1;   // the faces rank 0 hands on over all ranks, once known (before its first slab)
};

// The sink of g for the ranks of d over a grid of nx x ny cubes per layer,
// handing on to down (valid while g lives; g must not move). what names the
// output in messages. Its end is collective.
mesh_sink ranked_gather_sink(ranked_gather* g, run_distribution const& d, int nx, int ny, mesh_sink down,
                             const char* what);

} // namespace fractallevelset
} // namespace qorcuda
