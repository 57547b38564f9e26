#pragma once
// Processor time of the whole process (all threads) against wall time, as the
// benchmark counter cores_busy.

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

class busy_meter {
public:
    busy_meter() : cpu0_(std::clock()), wall0_(std::chrono::steady_clock::now()) {}
    void report(benchmark::State& state) const
    {
        const double cpu = static_cast<double>(std::clock() - cpu0_) / CLOCKS_PER_SEC;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0_).count();
        state.counters["cores_busy"] = wall > 0 ? cpu / wall : 0.0;
    }

private:
    std::clock_t cpu0_;
    std::chrono::steady_clock::time_point wall0_;
};
