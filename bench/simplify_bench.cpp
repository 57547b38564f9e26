// The simplifier's own rate: the welded default bulb (64^3, or argument 0
// cubes a side) as one window, collapsed to a share of its triangles on one
// core. Counters: triangles in and out, collapses and refused ones, triangles
// taken in a second, and the largest distance in cube sizes.

#include "fractallevelset/lattice/pipeline.hpp"
#include "fractallevelset/embedded/mesh_arrays.hpp"
#include "fractallevelset/simplify/edge_collapse.hpp"
#include "qorcuda/qorcu_device.hpp"
#include "testsupport/mesher_grid.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>

namespace fls = qorcuda::fractallevelset;

namespace {

// The welded mesh of the bulb at n cubes a side, as one window.
fls::collapse_window welded_bulb(int n)
{
    static std::map<int, fls::collapse_window> made;
    auto it = made.find(n);
    if (it != made.end()) return it->second;
    const fls::marchingtet_pars p = qorcu_test::selftest_grid(n);
    fls::lattice_request r{};
    r.mesh = p;
    r.field = fls::reference_field(p.fpars);
    r.welded = true;
    r.slab_end = -1;
    fls::mesh_arrays a;
    fls::mesh_arrays_init(&a, fls::sink_progress{nullptr, nullptr});
    fls::mesh_sink s = fls::mesh_arrays_sink(&a);
    fls::lattice_result res{};
    fls::collapse_window w;
    if (fls::lattice_run(r, &s, 1, &res) == 1) {
        w.xyz.assign(a.vertices.data, a.vertices.data + a.vertices.size);
        w.faces.assign(a.faces.data, a.faces.data + a.faces.size);
    }
    made[n] = w;
    return w;
}

void BM_CollapseWindow(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const fls::collapse_window full = welded_bulb(n);
    const double cube = 2.4 / n;
    fls::collapse_limits lim;
    lim.target_faces = static_cast<long>(full.faces.size() / 3) / state.range(1);
    lim.bound = cube;
    lim.scale = cube;
    fls::collapse_result r;
    for (auto _ : state) {
        state.PauseTiming();
        fls::collapse_window w = full;
        state.ResumeTiming();
        r = fls::collapse_edges(&w, lim);
    }
    state.counters["in"] = static_cast<double>(r.faces_before);
    state.counters["out"] = static_cast<double>(r.faces_after);
    state.counters["collapses"] = static_cast<double>(r.collapses);
    state.counters["refused"] = static_cast<double>(r.refused);
    state.counters["in_per_s"] =
        benchmark::Counter(static_cast<double>(r.faces_before), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["distance_cubes"] = r.largest_distance / cube;
}

} // namespace

BENCHMARK(BM_CollapseWindow)->Args({64, 4})->Args({64, 10})->Args({64, 30})->Args({128, 10})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
