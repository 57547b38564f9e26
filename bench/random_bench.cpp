// Random numbers per second of the buffer fills over 4096 x 4096 floats, with
// one worker and with all of them.
//
// dbuff_randf: the kernel pool's worker count (device::set_host_workers; 0 = one
// per hardware thread). hbuff_randf: its threads follow the thread plan, so
// "1 worker" fixes the hardware count the plan sees at 2 (the plan then gives
// 1 thread) and "all" leaves the platform's count (the plan caps it at 8).

#include "qorcuda/qorcu_cputhreading.hpp"
#include "qorcuda/qorcu_device.hpp"
#include "qorcuda/qorcurandom1.hpp"
#include "qorcuda/qorcurandom1_dbuff.hpp"
#include "qorcuda/qorcurandom1_hbuff.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int n = 4096 * 4096;

void bm_hbuff_randf(benchmark::State& state)
{
    const bool one = state.range(0) == 1;
    if (one)
        qorcuda::util::set_hardware_threads(2);
    else
        qorcuda::util::clear_hardware_threads();
    state.counters["threads"] = qorcuda::util::qorcpu_cputhreading_threadplan(n);
    std::vector<float> buf(n);
    qorcuda::random::xs64ss_state s(1u);
    for (auto _ : state) {
        qorcuda::random::hbuff_randf(buf.data(), n, &s);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(n));
    qorcuda::util::clear_hardware_threads();
}

void bm_dbuff_randf(benchmark::State& state)
{
    qorcuda::device::set_host_workers(static_cast<int>(state.range(0)));
    state.counters["workers"] = qorcuda::device::host_workers();
    float* d = nullptr;
    if (qorcuda::device::malloc_n(&d, n) != qorcuda::device::success) {
        state.SkipWithError("device allocation failed");
        return;
    }
    qorcuda::random::xs64ss_state s(1u);
    for (auto _ : state) {
        qorcuda::random::dbuff_randf(d, n, &s);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(n));
    qorcuda::device::free(d);
    qorcuda::device::set_host_workers(0);
}

} // namespace

// Argument: 1 = one worker, 0 = all of them.
BENCHMARK(bm_hbuff_randf)->ArgName("workers")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bm_dbuff_randf)->ArgName("workers")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
