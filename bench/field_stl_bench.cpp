// Field evaluations per second and STL bytes per second.

#include "fractallevelset/qorcufracls_bagoftriangles.hpp"
#include "fractallevelset/qorcufracls_function.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fls = qorcuda::fractallevelset;
using qorcuda::cuvec3f;

namespace {

// Points spread over the self-test box, with the self-test field.
void BM_main_function(benchmark::State& state)
{
    fls::main_functionpars fp{static_cast<int>(state.range(0)), 2.0f, 10.0f};
    std::vector<cuvec3f> points;
    // A fixed seed gives the same 4096 points in every run, so timings are comparable. The
    // unsigned arithmetic wraps by design.
    unsigned s = 1;
    for (int i = 0; i < 4096; ++i) {
        float c[3];
        for (float& v : c) {
            s = s * 1664525u + 1013904223u;
            // The top 24 bits divided by 2^24 give a fraction in [0, 1) that a float holds
            // exactly, then stretched over the box. The low bits of such a generator are its least
            // random ones and are shifted away.
            v = -1.2f + 2.4f * static_cast<float>(s >> 8) / 16777216.0f;
        }
        points.emplace_back(c[0], c[1], c[2]);
    }
    float sink = 0.0f;
    for (auto _ : state) {
        for (const cuvec3f& p : points) sink += fls::main_function(p, fp);
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(points.size()));
    state.SetLabel("field evaluations");
}
// The argument is the iteration limit. 0 shows the cost of a call without iterations, to set
// against 64.
BENCHMARK(BM_main_function)->Arg(0)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_save_stl(benchmark::State& state)
{
    fls::bagoftriangles bag;
    const int ntri = static_cast<int>(state.range(0));
    // Nine floats per triangle, three corners of three coordinates: 900,000 for the registered
    // 100,000 triangles.
    bag.buffer.resize(9 * ntri);
    // The values cycle from -1.0 to 1.002. The period 2003 is not a multiple of 9, so neighbouring
    // triangles differ and the printed numbers vary.
    for (int i = 0; i < 9 * ntri; ++i) bag.buffer.data[i] = 0.001f * static_cast<float>(i % 2003) - 1.0f;
    char path[] = "/tmp/qorcu_stl_bench_XXXXXX";
    const int fd = mkstemp(path);
    // mkstemp serves only to obtain a unique name; save_stl is given the path, not the descriptor.
    close(fd);
    long bytes = 0;
    for (auto _ : state) {
        bag.save_stl(path);
        struct stat st;
        stat(path, &st);
        bytes += st.st_size;
    }
    std::remove(path);
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_save_stl)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
