// The distribution over MPI ranks: its collectives, the slab ranges the ranks
// find, and the area sum, which is one process's for any rank count.

#include "fractallevelset/distribution/distributed_run.hpp"
#include "fractallevelset/distribution/mpi/mpi_distribution.hpp"
#include "testsupport/fake_slabs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "qorcuda/qorcu_device.hpp"
#include "qorbase/hardware_threads.hpp"

using namespace qorcuda::fractallevelset;
using qorcu_test::fake_lattice_run;
using qorcu_test::fake_request;
using qorcu_test::fake_slab_area;

TEST(MpiDistribution, ScanSumAndAgreement)
{
    const run_distribution d = mpi_world_distribution();
    const std::uint64_t r = static_cast<std::uint64_t>(d.rank), n = static_cast<std::uint64_t>(d.size);
    std::uint64_t before = 99, total = 0;
    ASSERT_EQ(dist_exclusive_scan(d, r + 1, &before, &total), 1);
    EXPECT_EQ(before, r * (r + 1) / 2);
    EXPECT_EQ(total, n * (n + 1) / 2);
    // Several values at once, large ones included.
    const std::uint64_t mine[3] = {r, 1ull << 40, 0};
    std::uint64_t b[3], t[3];
    ASSERT_EQ(d.exscan(d.ctx, mine, b, t, 3), 1);
    EXPECT_EQ(b[1], r << 40);
    EXPECT_EQ(t[1], n << 40);
    EXPECT_EQ(t[2], 0u);
    EXPECT_TRUE(dist_all_ok(d, true));
    // One rank's failure is every rank's, whichever rank it is.
    for (int failing = 0; failing < d.size; ++failing) EXPECT_FALSE(dist_all_ok(d, d.rank != failing));
}

TEST(MpiDistribution, DeckTextFromRankZero)
{
    const run_distribution d = mpi_world_distribution();
    std::string text = d.rank == 0 ? std::string("Nx = 8\nmaxiter = 3\n") : std::string("stale");
    EXPECT_EQ(dist_broadcast_text(d, &text, true), 1);
    EXPECT_EQ(text, "Nx = 8\nmaxiter = 3\n");
    std::string empty = d.rank == 0 ? "" : "stale";
    EXPECT_EQ(dist_broadcast_text(d, &empty, true), 1);
    EXPECT_EQ(empty, "");
    // A deck rank 0 could not read stops every rank.
    std::string bad = d.rank == 0 ? "" : "x";
    EXPECT_EQ(dist_broadcast_text(d, &bad, false), -1);
}

TEST(MpiDistribution, BoundaryVerticesGoToTheNextRank)
{
    const run_distribution d = mpi_world_distribution();
    std::vector<boundary_vertex> top;
    for (int i = 0; i <= d.rank; ++i)
        top.push_back(boundary_vertex{{static_cast<std::uint64_t>(d.rank), static_cast<std::uint64_t>(i)},
                                      static_cast<std::uint64_t>(100 * d.rank + i)});
    std::vector<boundary_vertex> below;
    ASSERT_EQ(dist_exchange_boundary(d, top.data(), top.size(), &below), 1);
    if (d.rank == 0) {
        EXPECT_TRUE(below.empty());
    } else {
        ASSERT_EQ(below.size(), static_cast<std::size_t>(d.rank));
        for (int i = 0; i < d.rank; ++i) {
            EXPECT_EQ(below[i].key.a, static_cast<std::uint64_t>(d.rank - 1));
            EXPECT_EQ(below[i].key.b, static_cast<std::uint64_t>(i));
            EXPECT_EQ(below[i].index, static_cast<std::uint64_t>(100 * (d.rank - 1) + i));
        }
    }
}

namespace {

struct grid_case {
    int nz;
    int layers;
};

// 40 slabs; 9 slabs of an uneven cut; fewer slabs than ranks; one slab.
const grid_case grids[] = {{40, 1}, {26, 3}, {3, 1}, {2, 2}};

} // namespace

TEST(MpiDistributedRun, RangesCoverTheRunAndTheAreaIsOneProcessesBitForBit)
{
    const run_distribution d = mpi_world_distribution();
    for (grid_case const& g : grids) {
        SCOPED_TRACE(g.nz);
        distributed_result r;
        ASSERT_EQ(distributed_lattice_run(d, fake_request(g.nz, g.layers), fake_lattice_run, nullptr, 0, &r), 1);
        const long nslabs = slab_count(g.nz, g.layers);
        EXPECT_EQ(r.nslabs, nslabs);
        double serial = 0.0;
        for (long s = 0; s < nslabs; ++s) serial += fake_slab_area(s);
        EXPECT_EQ(r.area, serial);

        // The ranks' ranges, gathered on rank 0: contiguous, in rank order,
        // all slabs.
        const double mine[2] = {static_cast<double>(r.mine.begin), static_cast<double>(r.mine.end)};
        std::vector<double> all(d.rank == 0 ? 2 * static_cast<std::size_t>(d.size) : 0);
        ASSERT_EQ(d.gather(d.ctx, mine, 2, d.rank == 0 ? all.data() : nullptr), 1);
        if (d.rank != 0) continue;
        long next = 0;
        for (int k = 0; k < d.size; ++k) {
            EXPECT_EQ(static_cast<long>(all[2 * k]), next);
            if (nslabs >= d.size) {
                EXPECT_LT(all[2 * k], all[2 * k + 1]);
            }
            next = static_cast<long>(all[2 * k + 1]);
        }
        EXPECT_EQ(next, nslabs);
    }
}

TEST(MpiDistributedRun, OneRanksFailureFailsEveryRank)
{
    const run_distribution d = mpi_world_distribution();
    // Slab 39 belongs to the last rank.
    qorcu_test::fake_failing_slab = 39;
    distributed_result r;
    const int rc = distributed_lattice_run(d, fake_request(40, 1), fake_lattice_run, nullptr, 0, &r);
    qorcu_test::fake_failing_slab = -1;
    EXPECT_EQ(rc, -1);
}

TEST(MpiDistribution, OpenSharesTheMachinesCoresAmongItsRanks)
{
    // MPI is already initialised by the test program: open only adds to it.
    run_distribution d;
    int argc = 0;
    char** argv = nullptr;
    ASSERT_EQ(run_distribution_open(&argc, &argv, &d), 1);
    const int threads = qor::usable_cpus();
    if (d.size > 1) {
        // All ranks run on this machine: each takes an even share, the first
        // ones one more, so together they use every hardware thread.
        const int mine = qorcuda::device::host_workers();
        EXPECT_GE(mine, std::max(1, threads / d.size));
        EXPECT_LE(mine, std::max(1, threads / d.size + 1));
        std::uint64_t total = 0;
        ASSERT_EQ(qorcuda::fractallevelset::dist_sum(d, static_cast<std::uint64_t>(mine), &total), 1);
        if (threads >= d.size) {
            EXPECT_EQ(total, static_cast<std::uint64_t>(threads));
        }
    }
    run_distribution_close(&d);
    EXPECT_TRUE(qorcuda::fractallevelset::mpi_running()) << "close ends only what open added";
    qorcuda::device::set_host_workers(0);
}
