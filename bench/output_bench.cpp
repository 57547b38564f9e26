// Bytes per second of each output writer (ASCII STL, binary STL, PLY, text
// PLY) on 1 worker and on all of them, against save_stl, on one closed mesh
// of about a million triangles cut into z-slabs. Files go to the current
// directory and include the flush to the disk at the end.

#include "fractallevelset/mesh/welder.hpp"
#include "fractallevelset/formats/mesh_writer.hpp"
#include "fractallevelset/files/spool_file.hpp"
#include "fractallevelset/qorcufracls_bagoftriangles.hpp"
#include "qorcuda/qorcu_device.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fls = qorcuda::fractallevelset;

namespace {

// A latitude-longitude sphere: poles and bands - 1 rings of m vertices, band b
// in cube layer b, keys growing with z.
struct sphere_slabs {
    // One z-slab as a triangle soup: nine floats in welded and three keys for each triangle, in
    // the same corner order. The cube layers are k0 up to but not including k1.
    struct slab {
        int k0, k1;
        std::vector<float> welded;
        std::vector<fls::weld_key> keys;
    };
    std::vector<slab> slabs;
    std::vector<float> all; // every triangle, in slab order
    long triangles = 0;

    sphere_slabs(int bands, int m, int layers)
    {
        // Number of a vertex. Each pole is a single vertex whatever j is, and j % m closes the
        // ring, so j = m is the same vertex as j = 0. With 512 bands of 1024, the lower pole is 0,
        // ring 1 starts at 1, ring 2 at 1025, and the upper pole is 523265.
        auto id = [&](int ring, int j) -> std::uint64_t {
            if (ring == 0) return 0;
            if (ring == bands) return 1 + static_cast<std::uint64_t>(bands - 1) * m;
            return 1 + static_cast<std::uint64_t>(ring - 1) * m + static_cast<std::uint64_t>(j % m);
        };
        // Position for the same ring and j. Reducing j before the trigonometry makes the seam
        // bit-identical, and the poles get exact zeros because the cosine of a rounded right angle
        // is not quite zero.
        auto point = [&](int ring, int j, float* p) {
            const double th = M_PI * ring / bands - M_PI / 2, ph = 2 * M_PI * (j % m) / m;
            p[0] = ring == 0 || ring == bands ? 0.0f : static_cast<float>(std::cos(th) * std::cos(ph));
            p[1] = ring == 0 || ring == bands ? 0.0f : static_cast<float>(std::cos(th) * std::sin(ph));
            p[2] = static_cast<float>(std::sin(th));
        };
        for (int k0 = 0; k0 < bands; k0 += layers) {
            slab s;
            s.k0 = k0;
            // The last slab is cut short when bands is not a multiple of layers.
            s.k1 = std::min(bands, k0 + layers);
            // Appends one triangle as three corners. Corners shared with a neighbour are written
            // again, with the same position and key, which is what gives the welder something to
            // join.
            auto add = [&](int r0, int j0, int r1, int j1, int r2, int j2) {
                const int r[3] = {r0, r1, r2}, j[3] = {j0, j1, j2};
                for (int v = 0; v < 3; ++v) {
                    float p[3];
                    point(r[v], j[v], p);
                    s.welded.insert(s.welded.end(), p, p + 3);
                    const std::uint64_t i = id(r[v], j[v]);
                    // Both halves of the key come from the vertex number, so equal vertices get
                    // equal keys, also across slabs, and different vertices never do.
                    s.keys.push_back({2 * i, 2 * i + 1});
                }
            };
            for (int b = s.k0; b < s.k1; ++b)
                for (int j = 0; j < m; ++j) {
                    // Each cell is split into two triangles. At the poles one of them would have
                    // two corners on the same vertex, so it is left out: band 0 keeps only the
                    // second, the last band only the first.
                    if (b > 0) add(b, j, b, j + 1, b + 1, j + 1);
                    if (b + 1 < bands) add(b, j, b + 1, j + 1, b + 1, j);
                }
            triangles += static_cast<long>(s.keys.size() / 3);
            // Copy the floats before the slab is moved into the list, as the move leaves its
            // vectors empty.
            all.insert(all.end(), s.welded.begin(), s.welded.end());
            slabs.push_back(std::move(s));
        }
    }
};

sphere_slabs const& data()
{
    // 32 slabs of 16 layers. The 510 inner bands give 2048 triangles each and the two polar bands
    // 1024, 1,046,528 in all. Built once and shared by the benchmarks, so whichever asks first
    // pays for it outside its timed loop.
    static const sphere_slabs d(512, 1024, 16);
    return d;
}

// Size in bytes, or 0 when the file cannot be examined, in which case the run adds nothing to the
// byte rate.
long long file_size(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

void BM_save_stl(benchmark::State& state)
{
    sphere_slabs const& d = data();
    fls::bagoftriangles bag;
    // One float per coordinate, 9,418,752 in all, which fits the int that resize is given.
    bag.buffer.resize(static_cast<int>(d.all.size()));
    std::copy(d.all.begin(), d.all.end(), bag.buffer.data);
    const char* path = "output_bench.stl";
    long long bytes = 0;
    for (auto _ : state) {
        bag.save_stl(path);
        bytes += file_size(path);
    }
    std::remove(path);
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(state.iterations() * d.triangles);
}
BENCHMARK(BM_save_stl)->Unit(benchmark::kMillisecond)->UseRealTime();

// The welder alone: triangles welded per second.
void BM_weld(benchmark::State& state)
{
    sphere_slabs const& d = data();
    for (auto _ : state) {
        // A new welder in each iteration: it carries its vertices from slab to slab, so a used one
        // would already know the whole mesh.
        fls::mesh_welder w;
        fls::sink_counts c;
        // Slabs go in from low to high z, the order in which the keys grow.
        for (std::size_t i = 0; i < d.slabs.size(); ++i) {
            auto const& s = d.slabs[i];
            const long n = static_cast<long>(s.keys.size() / 3);
            fls::slab_mesh m{};
            m.slab = static_cast<long>(i);
            m.k0 = s.k0;
            m.k1 = s.k1;
            m.nwelded = n;
            m.welded = s.welded.data();
            m.keys = s.keys.data();
            fls::weld_slab(&w, m, &c);
        }
        benchmark::DoNotOptimize(w.nvertices);
    }
    state.SetItemsProcessed(state.iterations() * d.triangles);
}
BENCHMARK(BM_weld)->Unit(benchmark::kMillisecond)->UseRealTime();

// range(0): the format; range(1): workers (0: all).
void BM_writer(benchmark::State& state)
{
    sphere_slabs const& d = data();
    const auto format = static_cast<fls::mesh_format>(state.range(0));
    qorcuda::device::set_host_workers(static_cast<int>(state.range(1)));
    const char* path = "output_bench.out";
    long long bytes = 0;
    double end_msec = 0;
    // The slabs as the lattice run hands them: indexed before the writer sees them.
    struct indexed {
        // The description given to the writer. Its pointers lead into the vectors below it and
        // into the shared sphere, so both must outlive the timed loop.
        fls::slab_mesh m;
        std::vector<float> vertices;
        std::vector<fls::weld_key> keys;
        std::vector<std::int64_t> faces;
    };
    std::vector<indexed> slabs(d.slabs.size());
    fls::mesh_welder welder;
    // Set before the first slab, because whether coincident triangles are dropped depends on the
    // format. The welding itself is done once, outside the timing.
    welder.drop_coincident = fls::mesh_format_drops_coincident(format);
    for (std::size_t i = 0; i < d.slabs.size(); ++i) {
        auto const& s = d.slabs[i];
        indexed& x = slabs[i];
        x.m = fls::slab_mesh{};
        x.m.slab = static_cast<long>(i);
        x.m.k0 = s.k0;
        x.m.k1 = s.k1;
        x.m.ntriangles = x.m.nwelded = static_cast<long>(s.keys.size() / 3);
        x.m.triangles = x.m.welded = s.welded.data();
        x.m.keys = s.keys.data();
        fls::weld_into_slab(&welder, &x.m);
        // One welder serves all slabs, so its results are copied out before the next slab goes in,
        // and the slab's pointers are then turned to the copies.
        x.vertices = welder.new_vertices;
        x.keys = welder.new_keys;
        x.faces = welder.faces;
        x.m.vertices = x.vertices.data();
        x.m.vertex_keys = x.keys.data();
        x.m.faces = x.faces.data();
    }
    for (auto _ : state) {
        fls::mesh_writer w;
        fls::mesh_writer_init(&w, format, path, {nullptr, nullptr});
        fls::mesh_sink sink = fls::mesh_writer_sink(&w);
        const bool text = format == fls::mesh_format::stl;
        // Exactly one of the last two flags is set: ASCII STL takes the third and the other
        // formats the fourth.
        if (sink.begin(sink.ctx, {static_cast<long>(d.slabs.size()), 0, text, !text}) < 0) {
            state.SkipWithError("begin failed");
            break;
        }
        for (indexed const& x : slabs) sink.slab(sink.ctx, x.m);
        // The end call is timed on its own as well, so end_ms separates finishing the file from
        // handing over the slabs.
        const auto t0 = std::chrono::steady_clock::now();
        sink.end(sink.ctx, true);
        end_msec += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        bytes += file_size(path);
    }
    std::remove(path);
    // The worker count outlives this benchmark, so it goes back to the default for those that run
    // after it.
    qorcuda::device::set_host_workers(0);
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(state.iterations() * d.triangles);
    state.counters["end_ms"] = benchmark::Counter(end_msec / static_cast<double>(state.iterations()));
    state.SetLabel(std::string(fls::mesh_format_name(format)) + (state.range(1) == 0 ? " all workers" : " 1 worker"));
}
// ASCII STL formatting and writing without the disk: to /dev/null, written in
// place (no temporary, no flush). range(0): workers (0: all).
void BM_stl_to_devnull(benchmark::State& state)
{
    sphere_slabs const& d = data();
    qorcuda::device::set_host_workers(static_cast<int>(state.range(0)));
    long long bytes = 0;
    for (auto _ : state) {
        fls::mesh_writer w;
        fls::mesh_writer_init(&w, fls::mesh_format::stl, "/dev/null", {nullptr, nullptr});
        fls::write_triangles_through(fls::mesh_writer_sink(&w), d.all.data(), d.triangles, 0.0);
        // Taken from the writer's own count, because /dev/null has no file size to ask for.
        bytes += fls::mesh_writer_counts(w).bytes;
    }
    qorcuda::device::set_host_workers(0);
    state.SetBytesProcessed(bytes);
    state.SetLabel(state.range(0) == 0 ? "all workers" : "1 worker");
}
BENCHMARK(BM_stl_to_devnull)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// What joining the PLY's body costs: range(0) MB of faces spooled, then
// appended after the vertices (the header is patched in place after it).
void BM_ply_join(benchmark::State& state)
{
    const std::vector<char> block(std::size_t(1) << 20, 'f');
    const char* path = "output_bench.join";
    double join_msec = 0;
    for (auto _ : state) {
        fls::output_file f;
        fls::spool_file s;
        // The output is opened first, since the spool is opened against it.
        fls::output_open(path, &f);
        fls::spool_open(&s, f);
        for (long i = 0; i < state.range(0); ++i) fls::spool_write(&s, block.data(), block.size());
        // Only the append is timed here. The benchmark's main time also includes filling the
        // spool, so join_ms is the figure to read for the join.
        const auto t0 = std::chrono::steady_clock::now();
        fls::spool_append_to(&s, &f);
        join_msec += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        fls::spool_close(&s);
        // Aborted rather than finished, as the joined file is not wanted.
        fls::output_abort(&f);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * static_cast<long>(block.size()));
    state.counters["join_ms"] = benchmark::Counter(join_msec / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ply_join)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

// Four formats, each with one worker and then with all: eight runs.
BENCHMARK(BM_writer)->ArgsProduct({{0, 1, 2, 3}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
