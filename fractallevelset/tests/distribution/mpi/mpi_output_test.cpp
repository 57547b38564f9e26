// One output file written by all ranks with MPI-IO: the same bytes as one
// process writes, and on any rank's failure the old file and no temporary.

#include "fractallevelset/distribution/mpi/mpi_distribution.hpp"
#include "fractallevelset/distribution/mpi/mpi_output.hpp"
#include "fractallevelset/files/local_output.hpp"
#include "fractallevelset/distribution/shared_output.hpp"
#include "testsupport/fake_slabs.hpp"
#include "testsupport/flush_syncs.hpp"
#include "shared_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

using namespace qorcuda::fractallevelset;
using qorcu_mpi_test::read_all;
using qorcu_mpi_test::shared_dir;
using qorcu_mpi_test::write_all;
using qorcu_test::fake_request;
using qorcu_test::fake_run_to;

namespace {

// The number of slabs is nz / layers rounded up: 26 and 3 give 9 slabs, the last of 2 layers.
struct grid_case {
    int nz;
    int layers;
};

// Many slabs; an uneven cut; fewer slabs than ranks; one slab; no triangles.
const grid_case grids[] = {{40, 1}, {26, 3}, {3, 1}, {2, 2}, {1, 1}};

// The fake run under MPI into path; the spool moves to its file beyond
// spool_memory bytes.
int mpi_fake_run(run_distribution const& d, const std::string& path, grid_case g, std::size_t spool_memory,
                 long writer_fails_at = -1)
{
    // All ranks must call mpi_fake_run together, with the same path and grid. o is declared here,
    // beside the target opened on it, so that it lives until the run has ended.
    mpi_output o;
    output_target t;
    if (mpi_output_open(d, path.c_str(), 3, nullptr, nullptr, &o, &t) < 0) return -1;
    // Zero keeps the limit the spool has after opening, so this line must follow mpi_output_open.
    if (spool_memory > 0) o.spool.memory_limit = spool_memory;
    distributed_result r;
    return fake_run_to(d, fake_request(g.nz, g.layers), t, &r, writer_fails_at);
}

// The fake run of one process into path: the file the ranks must match.
void one_process_file(const std::string& path, grid_case g)
{
    local_output lo;
    output_target lt;
    ASSERT_EQ(local_output_open(path.c_str(), 3, &lo, &lt), 1);
    distributed_result r;
    ASSERT_EQ(fake_run_to(single_process_distribution(), fake_request(g.nz, g.layers), lt, &r), 1);
}

} // namespace

TEST(MpiOutput, SameBytesAsOneProcess)
{
    const run_distribution d = mpi_world_distribution();
    shared_dir dir(d);
    for (grid_case const& g : grids) {
        for (std::size_t memory : {std::size_t(0), std::size_t(64)}) {
            SCOPED_TRACE(g.nz);
            SCOPED_TRACE(memory);
            if (d.rank == 0) {
                ASSERT_NO_FATAL_FAILURE(one_process_file(dir.file("one.bin"), g));
            }
            write_all(dir.file("many.bin"), "old");
            dist_barrier(d);
            EXPECT_EQ(mpi_fake_run(d, dir.file("many.bin"), g, memory), 1);
            if (d.rank == 0) {
                const std::string one = read_all(dir.file("one.bin"));
                EXPECT_GT(one.size(), 84u);
                EXPECT_TRUE(one == read_all(dir.file("many.bin")));
                EXPECT_EQ(dir.files().size(), 2u);
            }
            dist_barrier(d);
        }
    }
}

TEST(MpiOutput, ARankFailingInItsSlabsLeavesTheOldFileAndNoTemporary)
{
    const run_distribution d = mpi_world_distribution();
    shared_dir dir(d);
    // Slab 0 is rank 0's, slab 39 the last rank's.
    for (long failing : {0L, 39L, 20L}) {
        SCOPED_TRACE(failing);
        if (d.rank == 0) write_all(dir.file("out.stl"), "old contents");
        dist_barrier(d);
        // Only the rank that owns the failing slab sees the error itself, yet each rank expects -1
        // here.
        EXPECT_EQ(mpi_fake_run(d, dir.file("out.stl"), grid_case{40, 1}, 0, failing), -1);
        dist_barrier(d);
        if (d.rank == 0) {
            EXPECT_EQ(read_all(dir.file("out.stl")), "old contents");
            EXPECT_EQ(dir.files().size(), 1u);
        }
    }
}

TEST(MpiOutput, ARankWhoseWriteAtItsOffsetFailsLeavesTheOldFileAndNoTemporary)
{
    const run_distribution d = mpi_world_distribution();
    shared_dir dir(d);
    if (d.rank == 0) write_all(dir.file("out.stl"), "old contents");
    // The last rank may write no file beyond 100 bytes (a full disk for it);
    // its part of the body lies beyond that when it has a part.
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write returns an error instead, which the output code can report.
    void (*saved_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    if (d.rank == d.size - 1) {
        struct rlimit small = saved;
        // Only the soft limit is lowered. The hard limit stays, so an unprivileged process may
        // raise the soft one again afterwards.
        small.rlim_cur = 100;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    dist_barrier(d);
    EXPECT_EQ(mpi_fake_run(d, dir.file("out.stl"), grid_case{40, 1}, 0), -1);
    // Limit and handler belong to the whole process, so they are put back before anything else
    // writes a file, later tests included.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_handler);
    dist_barrier(d);
    if (d.rank == 0) {
        EXPECT_EQ(read_all(dir.file("out.stl")), "old contents");
        EXPECT_EQ(dir.files().size(), 1u);
    }
}

namespace {

using qorcu_test::counted_sync;
using qorcu_test::failing_sync;
std::atomic<int>& syncs = qorcu_test::flush_syncs;

} // namespace

// Each rank's writes at its offsets are flushed to the disk behind it (here
// every byte is a step), and the file is one process's; a flush that fails on
// one rank fails the output on every rank, and the old file stays.
TEST(MpiOutput, FlushesBehindEachRanksWritesAndAFailedFlushFailsEveryRank)
{
    const run_distribution d = mpi_world_distribution();
    shared_dir dir(d);
    const grid_case g{40, 1};
    if (d.rank == 0) {
        ASSERT_NO_FATAL_FAILURE(one_process_file(dir.file("one.bin"), g));
    }
    flush_set_step(1);
    flush_set_sync(counted_sync);
    syncs = 0;
    dist_barrier(d);
    EXPECT_EQ(mpi_fake_run(d, dir.file("many.bin"), g, 0), 1);
    if (d.rank == 0) {
        EXPECT_GT(syncs.load(), 0) << "rank 0 writes the header";
        EXPECT_TRUE(read_all(dir.file("one.bin")) == read_all(dir.file("many.bin")));
    }
    dist_barrier(d);

    // The last rank's flush fails.
    if (d.rank == 0) write_all(dir.file("many.bin"), "old contents");
    if (d.rank == d.size - 1) flush_set_sync(failing_sync);
    dist_barrier(d);
    EXPECT_EQ(mpi_fake_run(d, dir.file("many.bin"), g, 0), -1);
    flush_set_step(flush_default_step);
    flush_set_sync(nullptr);
    dist_barrier(d);
    if (d.rank == 0) {
        EXPECT_EQ(read_all(dir.file("many.bin")), "old contents");
        EXPECT_EQ(dir.files().size(), 2u) << "one.bin and the old file, no temporary";
    }
    dist_barrier(d);
}

TEST(MpiOutput, RefusesAPipeOrAMissingDirectoryOnEveryRank)
{
    const run_distribution d = mpi_world_distribution();
    // Ranks write their parts at offsets of one file, which a pipe cannot do. The refusal has to
    // come from the open call, on every rank, before any slab is computed.
    for (const char* path : {"-", "/nonexistent/dir/out.stl"}) {
        SCOPED_TRACE(path);
        mpi_output o;
        output_target t;
        EXPECT_EQ(mpi_output_open(d, path, 3, nullptr, nullptr, &o, &t), -1);
    }
}

TEST(MpiOutput, WeldedOutputIsOneProcessesAcrossRankBoundaries)
{
    const run_distribution d = mpi_world_distribution();
    shared_dir dir(d);
    for (grid_case const& g : grids) {
        SCOPED_TRACE(g.nz);
        if (d.rank == 0) {
            local_output lo;
            output_target lt;
            ASSERT_EQ(local_output_open(dir.file("one.ply").c_str(), 4, &lo, &lt), 1);
            ASSERT_EQ(qorcu_test::fake_ply_run_to(single_process_distribution(), fake_request(g.nz, g.layers), lt), 1);
        }
        mpi_output o;
        output_target t;
        // Unlike the local output, the MPI output is also given the section groups; the resulting
        // bytes must match all the same.
        ASSERT_EQ(mpi_output_open(d, dir.file("many.ply").c_str(), 4, qorcu_test::fake_ply_groups, nullptr, &o, &t), 1);
        EXPECT_EQ(qorcu_test::fake_ply_run_to(d, fake_request(g.nz, g.layers), t), 1);
        if (d.rank == 0) {
            const std::string one = read_all(dir.file("one.ply"));
            EXPECT_GT(one.size(), 40u);
            EXPECT_TRUE(one == read_all(dir.file("many.ply")));
        }
        dist_barrier(d);
    }
}

TEST(MpiOutput, RefusesSectionGroupsOutOfOrder)
{
    const run_distribution d = mpi_world_distribution();
    // The groups never decrease, but they jump from 0 to 2 without a 1, and that is enough for the
    // open call to fail.
    const int groups[3] = {0, 2, 2};
    mpi_output o;
    output_target t;
    EXPECT_EQ(mpi_output_open(d, "/tmp/never-written.ply", 3, groups, nullptr, &o, &t), -1);
}

TEST(MpiOutput, SharedOutputOfTheProgramGivesOneProcessesFile)
{
    const run_distribution d = mpi_world_distribution();
    shared_dir dir(d);
    if (d.rank == 0) {
        output_target lt;
        ASSERT_EQ(shared_output_open(single_process_distribution(), dir.file("one.ply").c_str(), 4,
                                     qorcu_test::fake_ply_groups, &lt),
                  1);
        ASSERT_EQ(qorcu_test::fake_ply_run_to(single_process_distribution(), fake_request(30, 2), lt), 1);
    }
    output_target t;
    // Here the caller receives only a target and holds no output object of its own, unlike the
    // tests above that keep an mpi_output alive.
    ASSERT_EQ(shared_output_open(d, dir.file("many.ply").c_str(), 4, qorcu_test::fake_ply_groups, &t), 1);
    EXPECT_EQ(qorcu_test::fake_ply_run_to(d, fake_request(30, 2), t), 1);
    if (d.rank == 0) {
        // No barrier comes before this read: the finished file must be in place by the time the
        // run returns on rank 0.
        EXPECT_TRUE(read_all(dir.file("one.ply")) == read_all(dir.file("many.ply")));
    }
}
