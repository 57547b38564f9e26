// Field evaluations per second on one core: the trigonometric form point by
// point and in SIMD lanes, the scalar polynomial form and its SIMD lanes on
// each instruction set they are built for, the lanes with and without the
// refill of lanes whose point has finished, at maxiter 64 over the corner
// points of the 125^3 self-test grid (box -1.2 to 1.2), row by row and in
// blocks of whole rows as the lattice kernels hand them over.

#include "fractallevelset/field/field_settings.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace fls = qorcuda::fractallevelset;
using qorcuda::cuvec3f;

namespace {

// Points per axis. It is also the length of one row along x, which simd_rows uses as its stride
// and as the size of its output.
constexpr int kside = 125;

// Separate coordinate arrays rather than an array of points, because field_values_host takes one
// pointer per axis. The three have equal length, and index n in each belongs to the same point.
struct lattice {
    std::vector<float> x, y, z;
};

// Built on the first call and shared afterwards, so the scalar and SIMD runs see the same
// 1,953,125 points. Callers fetch it before their timed loop.
const lattice& points()
{
    static const lattice l = [] {
        lattice p;
        const float lo = -1.2f;
        // The step is 2.4 / 125 = 0.0192. Index i stops at 124, so the last coordinate is about
        // 1.1808 and the face at 1.2 is not sampled.
        const float d = (1.2f - lo) / static_cast<float>(kside);
        for (int k = 0; k < kside; ++k)
            for (int j = 0; j < kside; ++j)
                for (int i = 0; i < kside; ++i) {
                    // x varies fastest, so row r occupies the indices from r * kside up to (r + 1)
                    // * kside - 1. simd_rows depends on this order.
                    p.x.push_back(static_cast<float>(i) * d + lo);
                    p.y.push_back(static_cast<float>(j) * d + lo);
                    p.z.push_back(static_cast<float>(k) * d + lo);
                }
        return p;
    }();
    return l;
}

fls::field_settings field(fls::field_form form)
{
    fls::field_settings f = fls::reference_field(fls::main_functionpars{64, 2.0f, 10.0f});
    f.form = form;
    return f;
}

void point_by_point(benchmark::State& state, fls::field_form form)
{
    const lattice& p = points();
    const fls::field_settings f = field(form);
    const long n = static_cast<long>(p.x.size());
    for (auto _ : state) {
        // Summing the values and handing the sum to DoNotOptimize keeps the compiler from dropping
        // the evaluations.
        float sink = 0.0f;
        for (long i = 0; i < n; ++i) sink += fls::field_value(cuvec3f(p.x[i], p.y[i], p.z[i]), f);
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_field_trig(benchmark::State& state) { point_by_point(state, fls::field_form::trig); }
void BM_field_polynomial_scalar(benchmark::State& state) { point_by_point(state, fls::field_form::polynomial); }

// Rows through the lanes of form on instruction set target (-1 the best),
// refilling finished lanes or not.
void simd_rows(benchmark::State& state, fls::field_form form, int target, int refill, int per_call)
{
    const lattice& p = points();
    const fls::field_settings f = field(form);
    fls::field_simd_choose(target);
    fls::field_lanes_refill(refill);
    std::vector<float> out(static_cast<std::size_t>(per_call));
    const long n = static_cast<long>(p.x.size());
    for (auto _ : state) {
        for (long o = 0; o < n; o += per_call) {
            const int m = static_cast<int>(n - o < per_call ? n - o : per_call);
            if (form == fls::field_form::trig)
                fls::field_trig_values_lanes(f, p.x.data() + o, p.y.data() + o, p.z.data() + o, m, out.data());
            else
                fls::field_values_host(f, p.x.data() + o, p.y.data() + o, p.z.data() + o, m, out.data());
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetLabel(fls::field_simd_target());
    fls::field_simd_choose(-1);
    fls::field_lanes_refill(1);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("BM_field_trig", BM_field_trig)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_field_polynomial_scalar", BM_field_polynomial_scalar)
        ->Unit(benchmark::kMillisecond);
    const char* names[32];
    const int count = fls::field_simd_targets(names, 32);
    for (fls::field_form form : {fls::field_form::trig, fls::field_form::polynomial})
        for (int refill : {1, 0})
            for (int t = -1; t < count && t < 32; ++t) {
                const std::string name =
                    std::string(form == fls::field_form::trig ? "BM_field_trig_simd/" : "BM_field_polynomial_simd/") +
                    (t < 0 ? "best" : names[t]) + (refill ? "" : "/no_refill");
                benchmark::RegisterBenchmark(name.c_str(), simd_rows, form, t, refill, kside)
                    ->Unit(benchmark::kMillisecond);
            }
    // The lattice's blocks of whole rows of about 4096 points a call: the
    // fewer times a call's points run out, the fewer lanes wait.
    for (fls::field_form form : {fls::field_form::trig, fls::field_form::polynomial})
        for (int refill : {1, 0}) {
            const std::string name =
                std::string(form == fls::field_form::trig ? "BM_field_trig_simd/" : "BM_field_polynomial_simd/") +
                "best/blocks" + (refill ? "" : "/no_refill");
            benchmark::RegisterBenchmark(name.c_str(), simd_rows, form, -1, refill, (4096 / kside) * kside)
                ->Unit(benchmark::kMillisecond);
        }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
