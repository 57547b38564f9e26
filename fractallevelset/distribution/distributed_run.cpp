/*
 * Shares the slabs of one lattice run among ranks and combines their results. Rank 0 estimates the
 * slab costs and broadcasts them with the gathered speeds, so every rank computes the same ranges
 * from the same numbers. Each rank then runs its range through the caller's sinks, with an
 * area_recorder in front that checks slab order and keeps the areas. After all ranks agree on
 * success, areas, counts and times are combined. The distribution's calls are collective, so ranks
 * must reach them in the same order.
 */
#include "fractallevelset/distribution/distributed_run.hpp"

#include "qorcuda/qorcu_device.hpp"
#include "qorbase/messages.hpp"

#include <chrono>
#include <cstdio>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

namespace {

// A sink that keeps each slab's area partial, checking that the slabs of the
// rank's range arrive once each, in order.
// Its end, the first of the sinks' ends, marks when the rank's own slabs were
// done, before the other sinks finish together with the other ranks.
struct area_recorder {
    slab_range range;
    std::vector<double> areas;
    bool out_of_order = false;
    bool ended = false;
    std::chrono::steady_clock::time_point end_time;
};

int recorder_begin(void* ctx, mesh_run_info const&)
{
    static_cast<area_recorder*>(ctx)->areas.clear();
    return 1;
}

// The slab due follows from how many areas are stored: with a range beginning at 8 and three areas
// kept, only slab 11 is accepted. A repeated or skipped slab fails the run.
int recorder_slab(void* ctx, slab_mesh const& s)
{
    area_recorder* r = static_cast<area_recorder*>(ctx);
    if (s.slab != r->range.begin + static_cast<long>(r->areas.size())) {
        r->out_of_order = true;
        qor::error_line("error: slab %ld arrived where slab %ld was due", s.slab,
                        r->range.begin + static_cast<long>(r->areas.size()));
        return -1;
    }
    r->areas.push_back(s.area);
    return 1;
}

// Takes the time whether or not the run succeeded, so a failed run has an end time as well.
int recorder_end(void* ctx, bool)
{
    area_recorder* r = static_cast<area_recorder*>(ctx);
    r->ended = true;
    r->end_time = std::chrono::steady_clock::now();
    return 1;
}

// Begins and ends the sinks of a rank that has no slabs.
int run_nothing(lattice_request const& req, long nslabs, mesh_sink* sinks, int nsinks)
{
    mesh_run_info info;
    info.nslabs = nslabs;
    info.ncubes = static_cast<long>(req.mesh.Nx) * req.mesh.Ny * req.mesh.Nz;
    info.has_triangles = req.triangles;
    info.has_welded = req.welded;
    int begun = 0;
    bool ok = true;
    // begun also counts a sink whose begin failed, since the increment comes before ok is tested;
    // that sink gets its end call too, and later sinks get neither.
    for (; begun < nsinks && ok; ++begun) ok = sinks[begun].begin(sinks[begun].ctx, info) > 0;
    // end stands left of the && so that it is called even after a failure; each sink is told
    // whether everything before it went well.
    for (int i = 0; i < begun; ++i) ok = sinks[i].end(sinks[i].ctx, ok) > 0 && ok;
    return ok ? 1 : -1;
}

} // namespace

int distributed_lattice_run(run_distribution const& d, lattice_request const& req, lattice_run_fn run, mesh_sink* sinks,
                            int nsinks, distributed_result* result)
{
    *result = distributed_result();
    const int layers = req.slab_layers;
    const long nslabs = slab_count(req.mesh.Nz, layers);
    if (layers < 1 || nslabs < 1) {
        if (d.rank == 0)
            qor::error_line("error: a distributed run needs a slab height and a grid, not %d layers", layers);
        return -1;
    }
    result->nslabs = nslabs;
    result->slab_layers = layers;

    std::vector<double> costs;
    if (d.rank == 0) estimate_slab_costs(req.mesh, req.field, layers, &costs);
    // Gives the other ranks room for the broadcast, which needs the same byte count everywhere.
    costs.resize(static_cast<std::size_t>(nslabs));
    if (d.broadcast(d.ctx, costs.data(), costs.size() * sizeof(double)) < 0) return -1;
    // On the host backend ranks may have different worker counts (a
    // machine's cores shared unevenly): each takes work in proportion to its
    // workers. A GPU's speed does not depend on them.
    std::vector<double> speeds(static_cast<std::size_t>(d.size), 1.0);
    const double my_speed = device::runs_on_host() ? static_cast<double>(device::host_workers()) : 1.0;
    if (d.gather(d.ctx, &my_speed, 1, d.rank == 0 ? speeds.data() : nullptr) < 0) return -1;
    if (d.broadcast(d.ctx, speeds.data(), speeds.size() * sizeof(double)) < 0) return -1;
    std::vector<slab_range> ranges(static_cast<std::size_t>(d.size));
    slab_ranges_by_cost(costs.data(), nslabs, d.size, ranges.data(), speeds.data());
    const slab_range mine = ranges[static_cast<std::size_t>(d.rank)];
    result->mine = mine;

    area_recorder recorder;
    recorder.range = mine;
    std::vector<mesh_sink> all;
    // The recorder goes first so that its end can come before those of the caller's sinks, which
    // may wait for other ranks.
    all.push_back(mesh_sink{&recorder, recorder_begin, recorder_slab, recorder_end});
    all.insert(all.end(), sinks, sinks + nsinks);

    const auto start = std::chrono::steady_clock::now();
    lattice_result lr = lattice_result();
    int rc;
    if (mine.begin == mine.end) {
        // The caller's sinks still need their begin and end here, because finishing may involve
        // every rank. The recorder is left out and lr stays zero, so this rank adds nothing to the
        // sums.
        rc = run_nothing(req, nslabs, sinks, nsinks);
    } else {
        lattice_request part = req;
        part.slab_begin = mine.begin;
        part.slab_end = mine.end;
        rc = run(part, all.data(), static_cast<int>(all.size()), &lr);
        // The recorder catches wrong order but not a range that stops early; comparing the count
        // with the range's length does.
        if (rc > 0 && static_cast<long>(recorder.areas.size()) != mine.end - mine.begin) {
            qor::error_line("error: rank %d meshed %zu of its %ld slabs", d.rank, recorder.areas.size(),
                            mine.end - mine.begin);
            rc = -1;
        }
    }
    const auto done = recorder.ended ? recorder.end_time : std::chrono::steady_clock::now();
    result->seconds = std::chrono::duration<double>(done - start).count();
    // A rank that failed must not leave alone, or the others would wait in the sums below; here
    // all ranks give up together.
    if (!dist_all_ok(d, rc > 0)) return -1;

    if (dist_slab_area_sum(d, recorder.areas.data(), static_cast<long>(recorder.areas.size()), nslabs, &result->area) <
        0)
        return -1;
    const std::uint64_t mine_counts[3] = {static_cast<std::uint64_t>(lr.triangles),
                                          static_cast<std::uint64_t>(lr.welded),
                                          static_cast<std::uint64_t>(lr.nan_samples)};
    std::uint64_t before[3], totals[3];
    // Only the totals are used; before is there because the call fills it.
    if (d.exscan(d.ctx, mine_counts, before, totals, 3) < 0) return -1;
    result->triangles = totals[0];
    result->welded = totals[1];
    result->nan_samples = totals[2];

    // Empty except on rank 0, so the loop below does nothing elsewhere and the other ranks get the
    // spread from the broadcast.
    std::vector<double> times(d.rank == 0 ? static_cast<std::size_t>(d.size) : 0);
    if (d.gather(d.ctx, &result->seconds, 1, d.rank == 0 ? times.data() : nullptr) < 0) return -1;
    // Holds the slowest time, then the mean: times of 2 s and 4 s on two ranks give 4 and 1 + 2 =
    // 3.
    double spread[2] = {0.0, 0.0};
    for (double t : times) {
        if (t > spread[0]) spread[0] = t;
        spread[1] += t / static_cast<double>(d.size);
    }
    if (d.broadcast(d.ctx, spread, sizeof spread) < 0) return -1;
    result->slowest = spread[0];
    result->mean = spread[1];
    return 1;
}

} // namespace fractallevelset
} // namespace qorcuda
