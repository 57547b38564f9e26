// How well cost-balanced slab ranges share a run among ranks: measures each
// slab's time with the reference area pass (a slab's sub-box of the grid),
// then splits the slabs by the estimated cost and, for comparison, by count
// and by the measured times themselves, and prints the slowest rank's time over the mean for 2, 4, 8 and 16 ranks,
// and a paper estimate of a larger grid on more machines from the measured
// per-cube costs.
// Usage: slab_balance [N [LAYERS [WORKERS]]]   (default 128 cubes per axis,
// 4 layers per slab, 4 workers)

#include "fractallevelset/distribution/slab_partition.hpp"
#include "fractallevelset/qorcufracls_marchingtets.hpp"
#include "qorcuda/qorcu_device.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace fls = qorcuda::fractallevelset;

namespace {

double balance(std::vector<double> const& seconds, std::vector<fls::slab_range> const& ranges)
{
    double slowest = 0.0, sum = 0.0;
    for (auto const& r : ranges) {
        double t = 0.0;
        for (long s = r.begin; s < r.end; ++s) t += seconds[static_cast<std::size_t>(s)];
        slowest = std::max(slowest, t);
        sum += t;
    }
    return slowest / (sum / static_cast<double>(ranges.size()));
}

} // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 128;
    const int layers = argc > 2 ? std::atoi(argv[2]) : 4;
    const int workers = argc > 3 ? std::atoi(argv[3]) : 4;
    if (n < 1 || layers < 1 || workers < 0) {
        std::printf("usage: slab_balance [N [LAYERS [WORKERS]]]\n");
        return 2;
    }
    qorcuda::device::set_host_workers(workers);
    fls::marchingtet_pars mesh;
    mesh.xyz_min = qorcuda::cuvec3f(-1.2f, -1.2f, -1.2f);
    mesh.xyz_max = qorcuda::cuvec3f(1.2f, 1.2f, 1.2f);
    mesh.Nx = mesh.Ny = mesh.Nz = n;
    mesh.fpars = fls::main_functionpars{64, 2.0f, 10.0f};
    const fls::field_settings field = fls::reference_field(mesh.fpars);

    const auto t0 = std::chrono::steady_clock::now();
    std::vector<double> cost;
    fls::estimate_slab_costs(mesh, field, layers, &cost);
    const double estimate_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    const long nslabs = static_cast<long>(cost.size());
    const float hz = (mesh.xyz_max.z - mesh.xyz_min.z) / static_cast<float>(n);
    std::vector<double> seconds(cost.size());
    double total = 0.0;
    for (long s = 0; s < nslabs; ++s) {
        fls::marchingtet_pars part = mesh;
        const int k0 = static_cast<int>(s * layers), k1 = std::min(n, k0 + layers);
        part.xyz_min.z = mesh.xyz_min.z + hz * static_cast<float>(k0);
        part.xyz_max.z = mesh.xyz_min.z + hz * static_cast<float>(k1);
        part.Nz = k1 - k0;
        const auto a = std::chrono::steady_clock::now();
        float area = 0.0f;
        if (fls::marchingtets_area_gpu_checked(part, &area) < 0) return 1;
        seconds[static_cast<std::size_t>(s)] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
        total += seconds[static_cast<std::size_t>(s)];
    }
    const double cmin = *std::min_element(seconds.begin(), seconds.end());
    const double cmax = *std::max_element(seconds.begin(), seconds.end());
    std::printf(
        "grid %d^3, %ld slabs of %d layers, %d workers: meshing %.3f s (slab %.4f .. %.4f s), cost estimate %.3f s\n",
        n, nslabs, layers, qorcuda::device::host_workers(), total, cmin, cmax, estimate_s);
    std::printf("ranks  slowest/mean: by estimated cost  by count  by measured time\n");
    for (int ranks : {2, 4, 8, 16}) {
        if (ranks > nslabs) break;
        std::vector<fls::slab_range> by_cost(static_cast<std::size_t>(ranks)), by_count(by_cost.size()),
            by_time(by_cost.size());
        fls::slab_ranges_by_cost(cost.data(), nslabs, ranks, by_cost.data());
        const std::vector<double> ones(cost.size(), 1.0);
        fls::slab_ranges_by_cost(ones.data(), nslabs, ranks, by_count.data());
        fls::slab_ranges_by_cost(seconds.data(), nslabs, ranks, by_time.data());
        std::printf("%5d  %32.3f  %8.3f  %16.3f\n", ranks, balance(seconds, by_cost), balance(seconds, by_count),
                    balance(seconds, by_time));
    }
    // Core-seconds per cube; a larger grid on machines of this size, taking
    // the cost per cube as constant (the surface's share shrinks as the grid
    // grows) and the workers as scaling linearly.
    const int w = qorcuda::device::host_workers();
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    const double core_s = total * w / (static_cast<double>(n) * n * n);
    const double big = 2048.0 * 2048.0 * 2048.0;
    std::printf("%.3g core-seconds per cube; 2048^3 on 16 machines of %d cores: %.0f s meshing at balance 1.05\n",
                core_s, cores, 1.05 * core_s * big / (16.0 * cores));
    return 0;
}
