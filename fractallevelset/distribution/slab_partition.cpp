/*
 * Cuts the grid's z layers into slabs and shares the slabs among ranks. distributed_slab_layers
 * chooses a slab height, estimate_slab_costs samples the field to weigh each slab of that height,
 * and slab_ranges_by_cost turns such weights into consecutive ranges, one per rank. The cost array
 * needs one entry per slab, the number slab_count gives.
 */
#include "fractallevelset/distribution/slab_partition.hpp"

#include <algorithm>
#include <cmath>

namespace qorcuda {
namespace fractallevelset {

long slab_count(int nz, int slab_layers)
{
    if (nz < 1 || slab_layers < 1) return 0;
    // Rounds up, so the last slab may be thinner: 10 layers in slabs of 4 give 13 / 4 = 3 slabs,
    // the last with 2 layers.
    return (static_cast<long>(nz) + slab_layers - 1) / slab_layers;
}

void slab_ranges_by_cost(const double* cost, long nslabs, int nranks, slab_range* ranges, const double* speeds)
{
    if (nranks < 1) return;
    if (nslabs < 0) nslabs = 0;
    // One slab per rank, with the empty ranges last: 3 slabs on 5 ranks give [0,1), [1,2), [2,3),
    // [3,3), [3,3). The costs are not read here.
    if (nslabs <= nranks) {
        for (int r = 0; r < nranks; ++r) {
            const long b = std::min<long>(r, nslabs);
            ranges[r] = slab_range{b, std::min<long>(r + 1, nslabs)};
        }
        return;
    }
    // prefix[i]: cost of slabs [0, i).
    std::vector<double> prefix(static_cast<std::size_t>(nslabs) + 1, 0.0);
    for (long i = 0; i < nslabs; ++i) {
        const double c = cost[i];
        // Negative and NaN costs count as 0, so prefix never decreases; the early break in the
        // search below relies on that.
        prefix[i + 1] = prefix[i] + (c > 0.0 ? c : 0.0);
    }
    const double total = prefix[nslabs];
    // share[r]: the part of the work ranks 0 .. r take, by their speeds.
    std::vector<double> share(static_cast<std::size_t>(nranks), 0.0);
    double speed_sum = 0.0;
    for (int r = 0; r < nranks; ++r) {
        // Without speeds all ranks weigh the same. With them, a speed that is not positive adds no
        // share, though the rank still gets at least one slab.
        const double v = speeds != nullptr && speeds[r] > 0.0 ? speeds[r] : (speeds != nullptr ? 0.0 : 1.0);
        speed_sum += v;
        share[static_cast<std::size_t>(r)] = speed_sum;
    }
    long begin = 0;
    for (int r = 0; r < nranks; ++r) {
        long end = nslabs;
        if (r + 1 < nranks) {
            // Room for one slab per later rank; at least one slab for this one.
            const long lo = begin + 1, hi = nslabs - (nranks - r - 1);
            // Costs {1, 1, 4, 2} on 2 ranks have prefix {0, 1, 2, 6, 8} and goal 4. Ends 2 and 3
            // both miss it by 2, the earlier one stays, and the ranges are [0,2) and [2,4).
            const double goal = speed_sum > 0.0 ? total * share[static_cast<std::size_t>(r)] / speed_sum
                                                : total * static_cast<double>(r + 1) / nranks;
            end = lo;
            for (long i = lo + 1; i <= hi; ++i) {
                if (std::fabs(prefix[i] - goal) < std::fabs(prefix[end] - goal)) end = i;
                if (prefix[i] > goal) break;
            }
        }
        ranges[r] = slab_range{begin, end};
        begin = end;
    }
}

// Finds by bisection the smallest maxiter at which the field value at p exceeds the limit, taking
// for granted that it stays above for larger ones. A point that never exceeds it costs the full
// maxiter; a maxiter of 0 or less gives 0.
int field_iterations(cuvec3f p, field_settings const& f)
{
    const float limit = f.fp.bailout - f.fp.threshold;
    field_settings g = f;
    auto escaped = [&](int m) {
        g.fp.maxiter = m;
        return field_value(p, g) > limit;
    };
    int lo = 0, hi = f.fp.maxiter;
    if (hi <= 0) return 0;
    if (!escaped(hi)) return hi;
    while (lo < hi) {
        // hi always escapes and everything below lo does not, so the two meet at the answer. From
        // 0 and 100 the first try is 50.
        const int mid = lo + (hi - lo) / 2;
        if (escaped(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

void estimate_slab_costs(marchingtet_pars const& mesh, field_settings const& field, int slab_layers,
                         std::vector<double>* costs)
{
    const long nslabs = slab_count(mesh.Nz, slab_layers);
    costs->assign(static_cast<std::size_t>(nslabs), 0.0);
    if (nslabs == 0) return;
    const int g = std::max(1, std::min(16, std::max(mesh.Nx, mesh.Ny)));
    const long budget = 1L << 16;
    // 100 slabs with g 16 allow 65536 / 25600 = 2 planes each. With 1000 slabs the division gives
    // 0 and is raised to 1, so the budget can be exceeded.
    const long planes = std::max(1L, std::min(4L, budget / (nslabs * g * g)));
    const double cube_overhead = 8.0;
    const double points_per_cube = 5.0;
    const float dx = (mesh.xyz_max.x - mesh.xyz_min.x), dy = (mesh.xyz_max.y - mesh.xyz_min.y);
    const float hz = (mesh.xyz_max.z - mesh.xyz_min.z) / static_cast<float>(mesh.Nz);
    for (long s = 0; s < nslabs; ++s) {
        const long k0 = s * slab_layers;
        const long k1 = std::min<long>(k0 + slab_layers, mesh.Nz);
        const long layers = k1 - k0;
        const long np = std::min(planes, layers);
        double iterations = 0.0;
        // With k0 8, 4 layers and 2 planes the samples lie at k 9 and 11.
        for (long q = 0; q < np; ++q) {
            // Middle of the q-th of np equal parts of the slab's layers.
            const double k = static_cast<double>(k0) + (static_cast<double>(q) + 0.5) * layers / np;
            const float z = mesh.xyz_min.z + hz * static_cast<float>(k);
            for (int j = 0; j < g; ++j) {
                const float y = mesh.xyz_min.y + dy * (static_cast<float>(j) + 0.5f) / static_cast<float>(g);
                for (int i = 0; i < g; ++i) {
                    const float x = mesh.xyz_min.x + dx * (static_cast<float>(i) + 0.5f) / static_cast<float>(g);
                    iterations += field_iterations(cuvec3f(x, y, z), field);
                }
            }
        }
        const double mean = iterations / static_cast<double>(np * g * g);
        // A mean of 10 iterations weighs each cube at 5 * 10 + 8 = 58. The constant part keeps
        // slabs that escape at once from costing nothing, and using layers makes a thinner last
        // slab cheaper.
        const double cubes = static_cast<double>(mesh.Nx) * mesh.Ny * layers;
        (*costs)[static_cast<std::size_t>(s)] = cubes * (points_per_cube * mean + cube_overhead);
    }
}

int distributed_slab_layers(int nz, int nranks, int planned_layers)
{
    if (nranks <= 1 && planned_layers >= 1) return planned_layers;
    if (nz < 1) return std::max(1, planned_layers);
    const long per_rank = 16;
    // Aims at about 16 slabs per rank, so there is something to balance: 1024 layers on 4 ranks
    // give 1024 / 64 = 16 layers. A plan of 32 is cut to 16, a plan of 8 stays.
    const long wanted = std::max(1L, static_cast<long>(nz) / (std::max(1, nranks) * per_rank));
    if (planned_layers < 1) return static_cast<int>(wanted);
    return static_cast<int>(std::max(1L, std::min<long>(planned_layers, wanted)));
}

} // namespace fractallevelset
} // namespace qorcuda
