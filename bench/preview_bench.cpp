// Cost of the preview picture: triangles per second drawn into a 1024^2
// picture, with the 125^3 self-test mesh (box -1.2..1.2, maxiter 64) handed
// over in slabs as a run hands them to the sink; beside it, the meshing of the
// same grid, so that the picture's share of a run can be read off.
// Argument: worker count (0 = one per hardware thread). Set PREVIEW_BENCH_PNG
// to a path to also write the picture drawn.

#include "fractallevelset/preview/png_file.hpp"
#include "fractallevelset/preview/raster.hpp"
#include "fractallevelset/qorcufracls_bagoftriangles.hpp"
#include "fractallevelset/qorcufracls_marchingtets.hpp"
#include "qorcuda/qorcu_device.hpp"
#include "testsupport/mesher_grid.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace fls = qorcuda::fractallevelset;
namespace dev = qorcuda::device;

namespace {

// Serves as both width and height, so the view, the image and the PNG buffer must keep using the
// same value.
constexpr int picture_size = 1024;
constexpr int slabs = 32;

fls::marchingtet_pars selftest_setting() { return qorcu_test::selftest_grid(); }

// Sends the standard output to /dev/null while it lives (the mesher's lines).
class quiet_stdout {
public:
    // The first flush sends text already buffered to the real output; without it that text would
    // end up in /dev/null. If /dev/null cannot be opened, output simply stays visible.
    quiet_stdout()
    {
        std::fflush(stdout);
        saved_ = dup(fileno(stdout));
        std::FILE* null = std::fopen("/dev/null", "w");
        if (null != nullptr) {
            // Once dup2 has made the stdout descriptor refer to /dev/null, the extra stream is no
            // longer needed and can be closed at once.
            dup2(fileno(null), fileno(stdout));
            std::fclose(null);
        }
    }
    ~quiet_stdout()
    {
        // Flushing must come before the descriptor is restored, or the lines still in the buffer
        // would appear on the real output after all.
        std::fflush(stdout);
        if (saved_ >= 0) dup2(saved_, fileno(stdout)), close(saved_);
    }
    // A copy would restore and close the same saved descriptor a second time.
    quiet_stdout(quiet_stdout const&) = delete;
    quiet_stdout& operator=(quiet_stdout const&) = delete;

private:
    int saved_;
};

// The mesh is built on the first call and reused by later ones, so callers fetch it before their
// timed loop. The floats are copied out because the bag ends with the lambda.
const std::vector<float>& mesh()
{
    static const std::vector<float> tris = [] {
        fls::bagoftriangles bag;
        quiet_stdout quiet;
        fls::marchingtets_gpu(selftest_setting(), &bag);
        return std::vector<float>(bag.buffer.data, bag.buffer.data + bag.buffer.length);
    }();
    return tris;
}

void BM_PreviewDraw(benchmark::State& state)
{
    dev::set_host_workers(static_cast<int>(state.range(0)));
    const std::vector<float>& tris = mesh();
    // A triangle takes nine floats: three corners of three coordinates.
    const long ntri = static_cast<long>(tris.size() / 9);
    const fls::marchingtet_pars p = selftest_setting();
    const fls::preview_view view = fls::preview_make_view(p.xyz_min, p.xyz_max, picture_size, picture_size);
    fls::preview_image im{0, 0, nullptr};
    if (fls::preview_image_alloc(&im, picture_size, picture_size) < 0) {
        state.SkipWithError("out of memory");
        return;
    }
    // Clearing is inside the timed loop, so each pass draws into an empty picture and its cost
    // counts.
    for (auto _ : state) {
        fls::preview_clear(im);
        for (int s = 0; s < slabs; ++s) {
            // Multiplying before dividing spreads the remainder, and a slab ends exactly where the
            // next begins. With 100 triangles, slab 0 is 0..3, slab 1 is 3..6 and slab 31 is
            // 96..100, so none is lost or drawn twice.
            const long t0 = ntri * s / slabs, t1 = ntri * (s + 1) / slabs;
            fls::preview_draw(view, im, tris.data() + 9 * t0, t1 - t0);
        }
        benchmark::DoNotOptimize(im.pixels);
    }
    state.counters["workers"] = dev::host_workers();
    state.counters["triangles"] = static_cast<double>(ntri);
    state.counters["triangles/s"] =
        benchmark::Counter(static_cast<double>(ntri) * state.iterations(), benchmark::Counter::kIsRate);
    // Runs after the timed loop, so resolving and writing the picture do not affect the rate.
    if (const char* out = std::getenv("PREVIEW_BENCH_PNG")) {
        std::vector<unsigned char> rgb(3 * picture_size * picture_size);
        fls::preview_resolve(view, im, rgb.data());
        fls::write_png_rgb(out, rgb.data(), picture_size, picture_size);
    }
    fls::preview_image_free(&im);
}

void BM_PreviewShadeAndWritePng(benchmark::State& state)
{
    const std::vector<float>& tris = mesh();
    const fls::marchingtet_pars p = selftest_setting();
    const fls::preview_view view = fls::preview_make_view(p.xyz_min, p.xyz_max, picture_size, picture_size);
    fls::preview_image im{0, 0, nullptr};
    if (fls::preview_image_alloc(&im, picture_size, picture_size) < 0) {
        state.SkipWithError("out of memory");
        return;
    }
    fls::preview_clear(im);
    fls::preview_draw(view, im, tris.data(), static_cast<long>(tris.size() / 9));
    // The row callback captures nothing; it reaches the view and the image through the context
    // pointer, so both must outlive the write.
    struct shading {
        const fls::preview_view* view;
        const fls::preview_image* image;
    } sh{&view, &im};
    auto row = [](void* ctx, int j, unsigned char* rgb) {
        const auto* s = static_cast<const shading*>(ctx);
        fls::preview_resolve_row(*s->view, *s->image, j, rgb);
    };
    // The picture was drawn once beforehand, so only shading and PNG encoding are timed, and
    // /dev/null keeps the disk out of it.
    for (auto _ : state) fls::write_png_rows("/dev/null", picture_size, picture_size, row, &sh);
    fls::preview_image_free(&im);
}

void BM_Mesh125(benchmark::State& state)
{
    dev::set_host_workers(static_cast<int>(state.range(0)));
    const fls::marchingtet_pars p = selftest_setting();
    for (auto _ : state) {
        quiet_stdout quiet;
        fls::bagoftriangles bag;
        fls::marchingtets_gpu(p, &bag);
        benchmark::DoNotOptimize(bag.buffer.data);
    }
    state.counters["workers"] = dev::host_workers();
}

} // namespace

// Real time is used because work done on worker threads would not show in the main thread's CPU
// time.
BENCHMARK(BM_PreviewDraw)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewShadeAndWritePng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mesh125)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

BENCHMARK_MAIN();
