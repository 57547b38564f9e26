// Cubes per second of the mesher's passes at the 125^3 self-test setting
// (box -1.2..1.2, maxiter 64), with one host worker and with all of them.
// Argument: worker count (0 = one per hardware thread). Runs with all workers
// are repeated and also reported by their best repetition (min of the time,
// max of the rates), since other load on the machine only slows them down.
// cores_busy is the process's processor time over the wall time of a run.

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
#include <string>
#include <thread>

namespace fls = qorcuda::fractallevelset;
namespace dev = qorcuda::device;

namespace {

fls::marchingtet_pars selftest_setting() { return qorcu_test::selftest_grid(); }

void set_workers(benchmark::State& state)
{
    dev::set_host_workers(static_cast<int>(state.range(0)));
    state.counters["workers"] = dev::host_workers();
}

void report_cubes(benchmark::State& state, long cubes_per_iteration)
{
    state.counters["cubes_per_s"] =
        benchmark::Counter(static_cast<double>(cubes_per_iteration), benchmark::Counter::kIsIterationInvariantRate);
}

// A pass of one value a thread over the self-test setting: kernel(p, values).
template <typename T>
void time_cube_pass(benchmark::State& state, void (*kernel)(fls::marchingtet_pars, T*))
{
    set_workers(state);
    const fls::marchingtet_pars p = selftest_setting();
    fls::mt_launchshape s;
    fls::mt_get_launchshape(p, s, "bench");
    T* values = nullptr;
    dev::malloc_n(&values, s.T);
    busy_meter busy;
    for (auto _ : state) {
        qorcuda::qorcu_launch(kernel, s.nblocks, s.nthreads, p, values);
        dev::synchronize();
    }
    busy.report(state);
    dev::free(values);
    report_cubes(state, s.N);
}

void BM_CountPass(benchmark::State& state) { time_cube_pass(state, fls::marchingtets_gpu_tricount); }

void BM_FillPass(benchmark::State& state)
{
    set_workers(state);
    const fls::marchingtet_pars p = selftest_setting();
    // The passes before the fill, once; the record releases their buffers.
    fls::mt_passbuffers b;
    fls::bagoftriangles bag;
    if (fls::mt_allocate_counts(p, b) != 1 || fls::mt_count_pass(p, b) != 1 || fls::mt_offset_scan(b) != 1 ||
        fls::mt_allocate_triangles(b, &bag) != 1) {
        state.SkipWithError("the passes before the fill failed");
        return;
    }
    busy_meter busy;
    for (auto _ : state) {
        qorcuda::qorcu_launch(fls::marchingtets_gpu_meshfill, b.shape.nblocks, b.shape.nthreads, p, b.devoffsets,
                              b.devtriangles);
        dev::synchronize();
    }
    busy.report(state);
    report_cubes(state, b.shape.N);
    state.counters["triangles"] = static_cast<double>(b.total);
}

void BM_AreaPass(benchmark::State& state) { time_cube_pass(state, fls::marchingtets_gpu_areacount); }

// The self-test run: mesh (count and fill passes) and area. Cubes per second
// counts each cube once per run.
void BM_MeshAndArea(benchmark::State& state)
{
    set_workers(state);
    const fls::marchingtet_pars p = selftest_setting();
    float area = 0.0f;
    busy_meter busy;
    for (auto _ : state) {
        fls::bagoftriangles bag;
        fls::marchingtets_gpu(p, &bag);
        area = fls::marchingtets_area_gpu(p);
        benchmark::DoNotOptimize(area);
    }
    busy.report(state);
    report_cubes(state, 125L * 125 * 125);
    state.counters["area"] = area;
}

void BM_SaveStl(benchmark::State& state)
{
    fls::bagoftriangles bag;
    fls::marchingtets_gpu(selftest_setting(), &bag);
    const std::string path = "mesher_bench_out.stl";
    long bytes = 0;
    for (auto _ : state) {
        bag.save_stl(path.c_str());
        std::FILE* f = std::fopen(path.c_str(), "rb");
        std::fseek(f, 0, SEEK_END);
        bytes = std::ftell(f);
        std::fclose(f);
    }
    std::remove(path.c_str());
    state.counters["bytes_per_s"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["triangles"] = bag.buffer.length / 9;
}

} // namespace

namespace {
double smallest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double largest(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }
} // namespace

// One worker once; all workers five times.
#define MESHER_PASS(fn)                                                                                                \
    BENCHMARK(fn)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);                                \
    BENCHMARK(fn)                                                                                                      \
        ->Arg(0)                                                                                                       \
        ->Iterations(1)                                                                                                \
        ->Repetitions(5)                                                                                               \
        ->ComputeStatistics("min", smallest)                                                                           \
        ->ComputeStatistics("max", largest)                                                                            \
        ->UseRealTime()                                                                                                \
        ->Unit(benchmark::kMillisecond)

MESHER_PASS(BM_CountPass);
MESHER_PASS(BM_FillPass);
MESHER_PASS(BM_AreaPass);
MESHER_PASS(BM_MeshAndArea);
BENCHMARK(BM_SaveStl)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
