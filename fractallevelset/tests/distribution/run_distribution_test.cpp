// The distribution of a run in one process, and a distributed run over it.

#include "fractallevelset/distribution/distributed_run.hpp"
#include "fractallevelset/distribution/run_distribution.hpp"
#include "testsupport/fake_slabs.hpp"
#include "testsupport/stderr_capture.hpp"
#include "testsupport/stdout_capture.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace qorcuda::fractallevelset;
using qorcu_test::fake_lattice_run;
using qorcu_test::fake_request;
using qorcu_test::fake_slab_area;
using qorcu_test::stderr_capture;
using qorcu_test::stdout_capture;

TEST(SingleProcessDistribution, IsOneRankWhoseCollectivesAreItsOwnValues)
{
    const run_distribution d = single_process_distribution();
    EXPECT_EQ(d.rank, 0);
    EXPECT_EQ(d.size, 1);
    // Starts at 7 so that the zero expected below can only come from the scan writing it: rank 0
    // has nothing before it.
    std::uint64_t before = 7, total = 0;
    EXPECT_EQ(dist_exclusive_scan(d, 42, &before, &total), 1);
    EXPECT_EQ(before, 0u);
    EXPECT_EQ(total, 42u);
    EXPECT_TRUE(dist_all_ok(d, true));
    EXPECT_FALSE(dist_all_ok(d, false));
    std::string text = "maxiter = 3\n";
    EXPECT_EQ(dist_broadcast_text(d, &text, true), 1);
    EXPECT_EQ(text, "maxiter = 3\n");
    // The text is present and unchanged, so the false flag alone makes the broadcast return -1.
    EXPECT_EQ(dist_broadcast_text(d, &text, false), -1);
    const boundary_vertex top[2] = {{{1, 2}, 0}, {{3, 3}, 1}};
    // Starts with three entries, so the empty result shows that the exchange clears old contents
    // when there is no rank below.
    std::vector<boundary_vertex> below(3);
    EXPECT_EQ(dist_exchange_boundary(d, top, 2, &below), 1);
    EXPECT_TRUE(below.empty());
}

TEST(SingleProcessDistribution, AreaSumIsTheSlabOrderSum)
{
    // The partials differ widely in size: slab 0 gives 2^-20, slab 3 gives 1.3 * 2^19. Rounding
    // therefore depends on the order of addition, and the sum is compared exactly, without a
    // tolerance.
    const run_distribution d = single_process_distribution();
    std::vector<double> a;
    for (long s = 0; s < 50; ++s) a.push_back(fake_slab_area(s));
    double serial = 0.0;
    for (double x : a) serial += x;
    double total = 0.0;
    ASSERT_EQ(dist_slab_area_sum(d, a.data(), 50, 50, &total), 1);
    EXPECT_EQ(total, serial);
    // The partials are such that adding them by halves gives another double:
    // a reduction in any other order would be caught.
    double lo = 0.0, hi = 0.0;
    for (long s = 0; s < 25; ++s) lo += a[static_cast<std::size_t>(s)];
    for (long s = 25; s < 50; ++s) hi += a[static_cast<std::size_t>(s)];
    EXPECT_NE(lo + hi, serial);
}

TEST(SingleProcessDistribution, AreaSumRefusesPartialsThatDoNotCoverTheRun)
{
    const run_distribution d = single_process_distribution();
    const double a[3] = {1, 2, 3};
    double total = -1;
    // Has to exist before the call, since the refusal is written to stderr while the call runs.
    stderr_capture out;
    EXPECT_EQ(dist_slab_area_sum(d, a, 3, 4, &total), -1);
    EXPECT_EQ(out.text(), "error: the ranks hold 3 slab areas, the run has 4 slabs\n");
}

namespace {

// Keeps the slab numbers in order of arrival, so a test can check the order as well as the count.
struct counting_sink {
    int begins = 0, ends = 0;
    bool ended_ok = false;
    std::vector<long> slabs;
};

// The sink holds c as its bare context pointer, so c must outlive every run that uses the sink.
// The callbacks return 1 because the pipeline takes any result not above zero as a failure.
mesh_sink counting(counting_sink* c)
{
    return mesh_sink{c,
                     [](void* ctx, mesh_run_info const&) {
                         ++static_cast<counting_sink*>(ctx)->begins;
                         return 1;
                     },
                     [](void* ctx, slab_mesh const& s) {
                         static_cast<counting_sink*>(ctx)->slabs.push_back(s.slab);
                         return 1;
                     },
                     [](void* ctx, bool ok) {
                         counting_sink* c = static_cast<counting_sink*>(ctx);
                         ++c->ends;
                         c->ended_ok = ok;
                         return 1;
                     }};
}

} // namespace

TEST(DistributedRun, OneProcessRunsEverySlabAndSumsTheAreaInSlabOrder)
{
    const run_distribution d = single_process_distribution();
    counting_sink c;
    mesh_sink s = counting(&c);
    distributed_result r;
    // 23 layers in slabs of 2 make 12 slabs, the last with a single layer.
    ASSERT_EQ(distributed_lattice_run(d, fake_request(23, 2), fake_lattice_run, &s, 1, &r), 1);
    EXPECT_EQ(r.nslabs, 12);
    EXPECT_EQ(r.mine.begin, 0);
    EXPECT_EQ(r.mine.end, 12);
    EXPECT_EQ(c.begins, 1);
    EXPECT_EQ(c.ends, 1);
    EXPECT_TRUE(c.ended_ok);
    ASSERT_EQ(c.slabs.size(), 12u);
    double serial = 0.0;
    std::uint64_t triangles = 0;
    for (long k = 0; k < 12; ++k) {
        // Slabs without triangles must arrive too: slab 1 has none, as (1 * 7 + 3) % 5 is 0.
        EXPECT_EQ(c.slabs[static_cast<std::size_t>(k)], k);
        serial += fake_slab_area(k);
        triangles += static_cast<std::uint64_t>(qorcu_test::fake_slab_triangles(k));
    }
    EXPECT_EQ(r.area, serial);
    EXPECT_EQ(r.triangles, triangles);
    EXPECT_GE(r.slowest, r.seconds);
}

TEST(DistributedRun, AFailedRunFailsWithItsLineAndEndsTheSinksNotOk)
{
    const run_distribution d = single_process_distribution();
    counting_sink c;
    mesh_sink s = counting(&c);
    distributed_result r;
    // A global that the fake pipeline reads. 16 layers in slabs of 2 give slabs 0 to 7, so slab 3
    // is reached after three good ones.
    qorcu_test::fake_failing_slab = 3;
    stdout_capture out;
    const int rc = distributed_lattice_run(d, fake_request(16, 2), fake_lattice_run, &s, 1, &r);
    // Reset before any check, so that later tests in this process don't fail at slab 3 as well.
    qorcu_test::fake_failing_slab = -1;
    EXPECT_EQ(rc, -1);
    // Captured from stdout, where the fake pipeline prints its error; the refusals in the other
    // tests go to stderr.
    EXPECT_EQ(out.text(), "error: slab 3 failed\n");
    // A sink that was begun is still ended once after a failure, with false, so it can tell a
    // broken run from a complete one.
    EXPECT_EQ(c.ends, 1);
    EXPECT_FALSE(c.ended_ok);
}

TEST(DistributedRun, RefusesARequestWithoutSlabHeight)
{
    const run_distribution d = single_process_distribution();
    distributed_result r;
    stderr_capture out;
    // A slab height of 0 gives no slabs to share out. No sinks are needed here, hence the null
    // pointer with a count of 0.
    EXPECT_EQ(distributed_lattice_run(d, fake_request(16, 0), fake_lattice_run, nullptr, 0, &r), -1);
    EXPECT_EQ(out.text(), "error: a distributed run needs a slab height and a grid, not 0 layers\n");
}
