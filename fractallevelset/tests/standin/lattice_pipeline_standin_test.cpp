// The lattice pipeline's failures injected through the device stand-in: an
// allocation failing in any slab, a slab whose mesh does not fit, memory
// running out while a slab is written behind.
#include "testsupport/lattice.hpp"
#include "testsupport/stderr_capture.hpp"

#include <algorithm>
#include <string>

using namespace lattice_test;
using qorcu_test::stderr_capture;
namespace standin = qorcuda::device::standin;

namespace {

using LatticePipeline = mesher_test::DeviceTest;

// An allocation failing anywhere in the run (each of its device allocations
// in turn, written in turn and written behind, in slabs and in tiles): the run stops with one line,
// every sink's end is told ok = false, and the fixture checks nothing is left
// allocated.
TEST_F(LatticePipeline, AllocationFailureAnywhereReleasesEverything)
{
    const fls::marchingtet_pars p = mesher_test::fractal_grid(9, 8);
    for (int rows : {0, 3}) {
        for (bool welded : {false, true}) {
            for (bool behind : {false, true}) {
                fls::lattice_request q = request(p, 2, true, welded);
                q.write_behind = behind;
                q.tile_rows = rows;
                // The allocations of a whole run, counted by a run that succeeds.
                const std::size_t before = standin::live_allocations();
                long allocations = 0;
                {
                    keeping_sink k;
                    k.on_slab = [&allocations, before](fls::slab_mesh const&) {
                        allocations =
                            std::max<long>(allocations, static_cast<long>(standin::live_allocations() - before));
                        return 1;
                    };
                    fls::mesh_sink s = k.sink();
                    ASSERT_EQ(fls::lattice_run(q, &s, 1, nullptr), 1);
                }
                ASSERT_GT(allocations, 0);
                for (int skip = 0; skip < allocations; ++skip) {
                    SCOPED_TRACE("allocation " + std::to_string(skip) + (welded ? ", welded" : "") +
                                 (behind ? ", written behind" : "") + (rows > 0 ? ", tiles" : ""));
                    keeping_sink a, b;
                    standin::fail_next_allocations(1, skip);
                    fls::mesh_sink s[2] = {a.sink(), b.sink()};
                    stderr_capture out;
                    EXPECT_EQ(fls::lattice_run(q, s, 2, nullptr), -1);
                    EXPECT_EQ(out.text().rfind("lattice_run error: failed to allocate the slab's", 0), 0u)
                        << out.text();
                    for (keeping_sink* k : {&a, &b}) {
                        EXPECT_EQ(k->ends, 1);
                        EXPECT_FALSE(k->end_ok);
                    }
                    EXPECT_EQ(standin::live_allocations(), before);
                    standin::reset();
                }
            }
        }
    }
}

TEST_F(LatticePipeline, TriangleBufferThatDoesNotFitFailsTheRun)
{
    const fls::marchingtet_pars p = mesher_test::fractal_grid(9, 8);
    // Room for the sample lattices and chunk arrays of a slab, not for its mesh.
    standin::set_capacity(fls::lattice_slab_bytes(9, 9, 9, false, false) + 256);
    keeping_sink k;
    stderr_capture out;
    EXPECT_EQ(run_into(request(p, 9), k, nullptr), -1);
    EXPECT_EQ(out.text(), "lattice_run error: failed to allocate the slab's triangle buffer\n");
    EXPECT_EQ(k.ends, 1);
    EXPECT_FALSE(k.end_ok);
}

TEST_F(LatticePipeline, FailureWhileAslabIsWrittenBehindStopsTheRun)
{
    const fls::marchingtet_pars p = mesher_test::fractal_grid(9, 8);
    keeping_sink a;
    // While slab 0 is written, no further device memory can be had: slab 1 or
    // slab 2 (which waits for slab 0's writing to end) fails to allocate.
    const std::size_t before = standin::bytes_in_use();
    a.on_slab = [before](fls::slab_mesh const& m) {
        if (m.slab == 0) standin::set_capacity(before);
        return 1;
    };
    fls::lattice_request q = request(p, 2);
    q.write_behind = true;
    fls::mesh_sink s = a.sink();
    stderr_capture out;
    EXPECT_EQ(fls::lattice_run(q, &s, 1, nullptr), -1);
    const std::string text = out.text();
    EXPECT_EQ(text.rfind("lattice_run error: failed to allocate", 0), 0u) << text;
    EXPECT_LE(a.slabs.size(), 2u);
    EXPECT_EQ(a.ends, 1);
    EXPECT_FALSE(a.end_ok);
}

} // namespace
