// Slab ranges: every slab once, contiguous, in rank order, balanced by cost.

#include "fractallevelset/distribution/slab_partition.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

using namespace qorcuda::fractallevelset;

namespace {

struct cost_case {
    const char* name;
    std::vector<double> cost;
};

std::vector<double> bulb_like(int n)
{
    // Cheap caps, an expensive middle: the cost of a ball's cross-sections.
    std::vector<double> c(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double z = (i + 0.5) / n * 2.0 - 1.0;
        c[static_cast<std::size_t>(i)] = 1.0 + 60.0 * std::max(0.0, 1.0 - z * z);
    }
    return c;
}

std::vector<cost_case> cases()
{
    return {
        {"uniform", std::vector<double>(37, 2.0)},
        {"bulb", bulb_like(64)},
        {"one_heavy", {1, 1, 1, 1, 100, 1, 1, 1, 1, 1}},
        {"zeros_and_bad", {0, 0, -5, NAN, 3, 0, 0, 4}},
        {"single", {7}},
        {"three", {1, 2, 3}},
        {"empty", {}},
    };
}

void check_cover(std::vector<double> const& cost, int nranks)
{
    const long n = static_cast<long>(cost.size());
    std::vector<slab_range> r(static_cast<std::size_t>(nranks));
    slab_ranges_by_cost(cost.data(), n, nranks, r.data());
    long next = 0;
    bool seen_empty = false;
    for (int k = 0; k < nranks; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(r[k].begin, next);
        EXPECT_LE(r[k].begin, r[k].end);
        if (r[k].begin == r[k].end) seen_empty = true;
        // Ranks without slabs only after all ranks with slabs; and only when
        // there are fewer slabs than ranks.
        if (seen_empty) {
            EXPECT_EQ(r[k].begin, r[k].end);
        }
        if (n >= nranks) {
            EXPECT_LT(r[k].begin, r[k].end);
        }
        next = r[k].end;
    }
    EXPECT_EQ(next, n);
}

} // namespace

TEST(SlabPartition, CoversEverySlabOnceContiguouslyInRankOrder)
{
    for (auto const& c : cases()) {
        SCOPED_TRACE(c.name);
        for (int nranks = 1; nranks <= 9; ++nranks) {
            SCOPED_TRACE(nranks);
            check_cover(c.cost, nranks);
        }
    }
}

TEST(SlabPartition, FewerSlabsThanRanksGivesOneEachToTheFirst)
{
    const std::vector<double> cost = {5, 1, 9};
    std::vector<slab_range> r(5);
    slab_ranges_by_cost(cost.data(), 3, 5, r.data());
    const long want[5][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 3}, {3, 3}};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(r[k].begin, want[k][0]);
        EXPECT_EQ(r[k].end, want[k][1]);
    }
}

TEST(SlabPartition, EachRankWithinOneSlabOfItsShareOfTheCost)
{
    for (auto const& c : cases()) {
        SCOPED_TRACE(c.name);
        const long n = static_cast<long>(c.cost.size());
        std::vector<double> clean(c.cost);
        for (double& x : clean) x = x > 0.0 ? x : 0.0;
        const double total = std::accumulate(clean.begin(), clean.end(), 0.0);
        const double biggest = clean.empty() ? 0.0 : *std::max_element(clean.begin(), clean.end());
        for (int nranks = 1; nranks <= 8 && nranks <= n; ++nranks) {
            SCOPED_TRACE(nranks);
            std::vector<slab_range> r(static_cast<std::size_t>(nranks));
            slab_ranges_by_cost(c.cost.data(), n, nranks, r.data());
            double running = 0.0;
            for (int k = 0; k < nranks; ++k) {
                for (long s = r[k].begin; s < r[k].end; ++s) running += clean[static_cast<std::size_t>(s)];
                // Each boundary is the nearest one to its goal that leaves a
                // slab for every rank, so within one slab where it could be.
                if (n >= 2 * nranks) {
                    EXPECT_LE(std::fabs(running - total * (k + 1) / nranks), biggest + 1e-9);
                }
            }
        }
    }
}

TEST(SlabPartition, BalancesCostNotCount)
{
    // 64 bulb-like slabs on 4 ranks: a count split gives the middle ranks far
    // more work; the cost split gives the caps' ranks more slabs.
    const std::vector<double> cost = bulb_like(64);
    std::vector<slab_range> r(4);
    slab_ranges_by_cost(cost.data(), 64, 4, r.data());
    double load[4] = {0, 0, 0, 0}, total = 0;
    for (int k = 0; k < 4; ++k)
        for (long s = r[k].begin; s < r[k].end; ++s) load[k] += cost[static_cast<std::size_t>(s)];
    for (double l : load) total += l;
    EXPECT_GT(r[0].end - r[0].begin, 16);
    EXPECT_LT(r[1].end - r[1].begin, 16);
    EXPECT_LE(*std::max_element(load, load + 4) / (total / 4), 1.05);
}

// Ranks of different speeds (worker counts) take work in proportion to them;
// speeds of zero or none mean an even split.
TEST(SlabPartition, FasterRanksTakeMoreOfTheCost)
{
    const std::vector<double> cost(120, 1.0);
    const double speeds[3] = {2.0, 1.0, 3.0};
    std::vector<slab_range> r(3);
    slab_ranges_by_cost(cost.data(), 120, 3, r.data(), speeds);
    EXPECT_EQ(r[0].end - r[0].begin, 40);
    EXPECT_EQ(r[1].end - r[1].begin, 20);
    EXPECT_EQ(r[2].end - r[2].begin, 60);
    const double even[3] = {5.0, 5.0, 5.0};
    std::vector<slab_range> e(3), plain(3);
    slab_ranges_by_cost(cost.data(), 120, 3, e.data(), even);
    slab_ranges_by_cost(cost.data(), 120, 3, plain.data());
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(e[k].begin, plain[k].begin);
        EXPECT_EQ(e[k].end, plain[k].end);
    }
}

TEST(SlabPartition, SlabCount)
{
    EXPECT_EQ(slab_count(64, 16), 4);
    EXPECT_EQ(slab_count(65, 16), 5);
    EXPECT_EQ(slab_count(3, 8), 1);
    EXPECT_EQ(slab_count(0, 8), 0);
    EXPECT_EQ(slab_count(8, 0), 0);
}

TEST(SlabPartition, DistributedSlabLayers)
{
    EXPECT_EQ(distributed_slab_layers(256, 1, 32), 32); // one rank: as planned
    EXPECT_EQ(distributed_slab_layers(256, 4, 32), 4);  // 16 slabs per rank
    EXPECT_EQ(distributed_slab_layers(256, 2, 4), 4);   // never above the plan
    EXPECT_EQ(distributed_slab_layers(8, 4, 8), 1);     // at least one layer
    EXPECT_EQ(distributed_slab_layers(256, 4, 0), 4);   // none planned
}

TEST(SlabCost, FieldIterationsIsWhereThePointEscapes)
{
    const field_settings f = reference_field(main_functionpars{64, 2.0f, 10.0f});
    EXPECT_EQ(field_iterations(qorcuda::cuvec3f(0.0f, 0.0f, 0.0f), f), 64); // inside: every iteration
    EXPECT_EQ(field_iterations(qorcuda::cuvec3f(20.0f, 0.0f, 0.0f), f), 0); // beyond the bailout at once
    // Where it escapes, a limit one lower has not escaped yet.
    for (float x : {1.1f, 1.3f, 0.9f, 1.05f}) {
        const qorcuda::cuvec3f p(x, 0.3f, 0.2f);
        const int m = field_iterations(p, f);
        SCOPED_TRACE(x);
        ASSERT_GT(m, 0);
        ASSERT_LT(m, 64);
        field_settings g = f;
        g.fp.maxiter = m;
        EXPECT_GT(field_value(p, g), 8.0f);
        g.fp.maxiter = m - 1;
        EXPECT_LE(field_value(p, g), 8.0f);
    }
}

TEST(SlabCost, InteriorSlabsCostMoreThanTheCaps)
{
    marchingtet_pars mesh;
    mesh.xyz_min = qorcuda::cuvec3f(-1.2f, -1.2f, -1.2f);
    mesh.xyz_max = qorcuda::cuvec3f(1.2f, 1.2f, 1.2f);
    mesh.Nx = mesh.Ny = mesh.Nz = 64;
    std::vector<double> c;
    estimate_slab_costs(mesh, reference_field(main_functionpars{64, 2.0f, 10.0f}), 4, &c);
    ASSERT_EQ(c.size(), 16u);
    EXPECT_GT(c[7], 3.0 * c[0]);
    EXPECT_GT(c[8], 3.0 * c[15]);
    // The thinner last slab of an uneven cut costs less than its neighbour.
    mesh.Nz = 62;
    estimate_slab_costs(mesh, reference_field(main_functionpars{0, 1.0f, 10.0f}), 4, &c);
    ASSERT_EQ(c.size(), 16u);
    EXPECT_EQ(c[15], c[0] / 2);
    EXPECT_EQ(c[3], c[0]);
}
