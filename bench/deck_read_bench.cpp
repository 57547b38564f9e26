// Reading a deck: bytes per second of load_inputfile (read, split, store rows)
// over deck sizes from 64 KiB to 16 MiB. A time that grows faster than the size
// shows a read that is no longer linear.

#include "fractallevelset/qorcufracls_parseinputfile.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// A deck of about bytes bytes: comment lines, key lines and one long line.
std::string make_deck(long bytes)
{
    std::string text;
    text.reserve(static_cast<std::size_t>(bytes) + 256);
    long i = 0;
    while (static_cast<long>(text.size()) < bytes) {
        text += i % 3 == 0 ? "# a comment line of the deck, as decks have them\n"
                           : "Nx = " + std::to_string(1 + i % 64) + "   // grid count\n";
        ++i;
    }
    return text;
}

void deck_read(benchmark::State& state)
{
    const std::string text = make_deck(state.range(0));
    char name[] = "/tmp/qorcu_deck_bench_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        state.SkipWithError("cannot write the deck");
        return;
    }
    close(fd);
    long rows = 0;
    for (auto _ : state) {
        qor::qorarray<qor::qorarray<qor::qorstring>> list;
        qorcuda::fractallevelset::load_inputfile(name, &list);
        rows = list.size();
        benchmark::DoNotOptimize(rows);
    }
    std::remove(name);
    state.SetBytesProcessed(static_cast<long>(state.iterations()) * static_cast<long>(text.size()));
    state.counters["rows"] = static_cast<double>(rows);
}

BENCHMARK(deck_read)->RangeMultiplier(4)->Range(64 << 10, 16 << 20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
