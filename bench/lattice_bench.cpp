// The lattice pipeline at the 125^3 self-test setting (box -1.2..1.2, maxiter
// 64, threshold 2, bailout 10) beside the direct pipeline: mesh (mode 1, the
// reference triangles handed to a sink that only counts) and area (mode 2),
// with one host worker and with all. Counters: field evaluations per cube, the
// time split between the field (axis and sample passes) and the extraction
// (cube passes, scans, copies), slabs, triangles, and the process's processor
// time over wall time (cores_busy).
// BM_LatticeMeshWelded also builds the welded triangles and their keys.
// Argument 0: worker count (0 = one per hardware thread); argument 1: slab
// layers (0 = from the default memory budget).

#include "fractallevelset/lattice/pipeline.hpp"
#include "fractallevelset/qorcufracls_bagoftriangles.hpp"
#include "fractallevelset/qorcufracls_marchingtets.hpp"
#include "qorcuda/qorcu_device.hpp"
#include "busy_meter.hpp"
#include "testsupport/mesher_grid.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace fls = qorcuda::fractallevelset;
namespace dev = qorcuda::device;

namespace {

fls::marchingtet_pars selftest_setting() { return qorcu_test::selftest_grid(); }

// A sink that adds up the triangle count of each slab and never reads the geometry, so the timing
// holds the pipeline and no output cost.
struct counting_sink {
    long triangles = 0;
    fls::mesh_sink sink()
    {
        fls::mesh_sink s;
        // The sink points back at this object, so the object must stay in place and outlive every
        // run that uses the sink.
        s.ctx = this;
        // The callbacks capture nothing, as function pointers require, and reach the counter
        // through the context argument. Each returns 1 to let the run go on.
        s.begin = [](void*, fls::mesh_run_info const&) { return 1; };
        s.slab = [](void* c, fls::slab_mesh const& m) {
            static_cast<counting_sink*>(c)->triangles += m.ntriangles;
            return 1;
        };
        s.end = [](void*, bool) { return 1; };
        return s;
    }
};

// Shared body of the three lattice benchmarks. Without triangles it is the area run; welded
// additionally requests the welded mesh. Both flags go straight into the request.
void run_lattice(benchmark::State& state, bool triangles, bool welded = false)
{
    dev::set_host_workers(static_cast<int>(state.range(0)));
    // Read back from the device layer, so that argument 0 is reported as the number of workers
    // actually in force.
    state.counters["workers"] = dev::host_workers();
    const fls::marchingtet_pars p = selftest_setting();
    fls::lattice_request r{};
    r.mesh = p;
    r.field = fls::reference_field(p.fpars);
    r.triangles = triangles;
    r.welded = welded;
    r.weld_corners = false;
    r.weld_drop_flat = false;
    r.weld_drop_coincident = false;
    r.write_behind = true;
    r.slab_layers = static_cast<int>(state.range(1));
    r.memory_budget = 0;
    r.slab_begin = 0;
    r.slab_end = -1;
    // Declared outside the loop because the counters after it describe the last run. Only the two
    // times are summed over the iterations and then averaged.
    fls::lattice_result res{};
    double sample = 0.0, extract = 0.0;
    // Started after the request is built, so the setup stays out of cores_busy.
    busy_meter busy;
    for (auto _ : state) {
        counting_sink k;
        fls::mesh_sink s = k.sink();
        if (fls::lattice_run(r, &s, 1, &res) != 1) state.SkipWithError("lattice_run failed");
        sample += res.sample_msec;
        extract += res.extract_msec;
    }
    busy.report(state);
    const double n = static_cast<double>(state.iterations());
    state.counters["field_ms"] = sample / n;
    state.counters["extract_ms"] = extract / n;
    // Evaluations divided by the 1,953,125 cubes. The 125 is written out here and must follow the
    // grid that selftest_setting returns.
    state.counters["evals_per_cube"] = static_cast<double>(res.evaluations) / (125.0 * 125.0 * 125.0);
    state.counters["slabs"] = static_cast<double>(res.nslabs);
    state.counters["triangles"] = static_cast<double>(res.triangles);
    if (welded) state.counters["welded"] = static_cast<double>(res.welded);
    state.counters["area"] = res.area;
}

void BM_LatticeMesh(benchmark::State& state) { run_lattice(state, true); }
void BM_LatticeArea(benchmark::State& state) { run_lattice(state, false); }
void BM_LatticeMeshWelded(benchmark::State& state) { run_lattice(state, true, true); }

// The direct pipeline on the same grid, for comparison. It reads only argument 0; the second
// argument is there so that its runs are named like the lattice ones.
void BM_DirectMesh(benchmark::State& state)
{
    dev::set_host_workers(static_cast<int>(state.range(0)));
    state.counters["workers"] = dev::host_workers();
    long n = 0;
    busy_meter busy;
    for (auto _ : state) {
        // A new bag in each iteration, so allocating and releasing the triangle buffer is part of
        // the measured time.
        fls::bagoftriangles bag;
        fls::marchingtets_gpu(selftest_setting(), &bag);
        // The buffer length counts floats, nine to a triangle.
        n = bag.buffer.length / 9;
    }
    busy.report(state);
    state.counters["triangles"] = static_cast<double>(n);
}

void BM_DirectArea(benchmark::State& state)
{
    dev::set_host_workers(static_cast<int>(state.range(0)));
    state.counters["workers"] = dev::host_workers();
    float area = 0.0f;
    busy_meter busy;
    for (auto _ : state) area = fls::marchingtets_area_gpu(selftest_setting());
    busy.report(state);
    state.counters["area"] = area;
}

// Statistic over the repetitions. The library applies it to the times and to each counter
// separately, so the figures in a "min" row may come from different repetitions: field_ms from one
// and extract_ms from another.
double smallest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

} // namespace

// One run per repetition, because a single run is long enough to time. Real time is used since the
// work is spread over worker threads, whose processor time the main thread's clock does not show.
#define LATTICE_CASE(fn, workers, layers, reps)                                                                        \
    BENCHMARK(fn)                                                                                                      \
        ->Args({workers, layers})                                                                                      \
        ->Iterations(1)                                                                                                \
        ->Repetitions(reps)                                                                                            \
        ->ComputeStatistics("min", smallest)                                                                           \
        ->UseRealTime()                                                                                                \
        ->Unit(benchmark::kMillisecond)

// All workers with the slab height taken from the memory budget: area, mesh and welded mesh, three
// repetitions each.
LATTICE_CASE(BM_LatticeArea, 0, 0, 3);
LATTICE_CASE(BM_LatticeMesh, 0, 0, 3);
LATTICE_CASE(BM_LatticeMeshWelded, 0, 0, 3);
// The same mesh with fixed slab heights of 1 to 32 layers, to show how the height affects the
// time.
LATTICE_CASE(BM_LatticeMesh, 0, 1, 3);
LATTICE_CASE(BM_LatticeMesh, 0, 4, 3);
LATTICE_CASE(BM_LatticeMesh, 0, 8, 3);
LATTICE_CASE(BM_LatticeMesh, 0, 16, 3);
LATTICE_CASE(BM_LatticeMesh, 0, 32, 3);
// The single-worker runs are the slow ones and are done once. Their "min" is then just that one
// run.
LATTICE_CASE(BM_LatticeArea, 1, 0, 1);
LATTICE_CASE(BM_LatticeMesh, 1, 0, 1);
// Direct counterparts of the runs above, with all workers and then with one. They are registered
// without repetitions or the extra statistic.
BENCHMARK(BM_DirectArea)->Args({0, 0})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectMesh)->Args({0, 0})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectArea)->Args({1, 0})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectMesh)->Args({1, 0})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
