// The real output formats written by all ranks into one file: the bytes and
// counts of one process's mesh_writer at the same slab height, and on any
// rank's failure the old file and no temporary.

#include "fractallevelset/field/field_settings.hpp"
#include "fractallevelset/distribution/distributed_run.hpp"
#include "fractallevelset/lattice/geometry.hpp"
#include "fractallevelset/lattice/pipeline.hpp"
#include "fractallevelset/distribution/mpi/mpi_distribution.hpp"
#include "fractallevelset/formats/mesh_writer.hpp"
#include "fractallevelset/distribution/ranked_writer.hpp"
#include "fractallevelset/mesh/welder.hpp"
#include "plane_faces.hpp"
#include "rank_fixtures.hpp"
#include "shared_dir.hpp"
#include "testsupport/box_request.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace qorcuda::fractallevelset;
using qorcu_mpi_test::failing_sink;
using qorcu_mpi_test::plane_faces_run;
using qorcu_mpi_test::read_all;
using qorcu_mpi_test::shared_dir;
using qorcu_mpi_test::write_all;

namespace {

// A grid of cubes to mesh and how it is cut into slabs along z. slab_layers goes into the
// one-process and the ranked request alike, because the bytes are compared at equal slab height.
// 24 layers in slabs of 5 make five slabs, the last with 4 layers.
struct grid_case {
    const char* name;
    int n;       // cubes along x and y
    int nz;      // cubes along z
    int maxiter; // 0: the sphere |p| = threshold
    float threshold;
    int slab_layers;
    bool write_behind = false; // the sinks take the slabs on a second thread
};

// The sphere, the bulb cut into slabs of 3 and of 1 layer (written behind),
// fewer slabs than ranks.
const grid_case grids[] = {
    {"sphere", 24, 24, 0, 1.0f, 5},
    {"bulb", 16, 16, 8, 2.0f, 3},
    {"thin slabs", 12, 12, 8, 2.0f, 1, true},
    {"two slabs", 12, 2, 8, 2.0f, 1},
};

const mesh_format formats[] = {mesh_format::stl, mesh_format::binary_stl, mesh_format::ply, mesh_format::ascii_ply};

// The format alone decides which mesh data the pipeline makes: separate triangles, welded
// vertices, and whether coincident faces are dropped in the weld. Both sides of a comparison must
// build their request here, or they would differ before any writer is involved.
lattice_request request_for(grid_case const& g, mesh_format format)
{
    lattice_request r = qorcu_test::box_request(g.n, g.nz, {g.maxiter, g.threshold, 10.0f}, g.slab_layers);
    r.triangles = mesh_format_needs_triangles(format);
    r.welded = mesh_format_needs_welded(format);
    r.weld_drop_coincident = mesh_format_drops_coincident(format);
    r.write_behind = g.write_behind;
    return r;
}

class RankedWriter : public qorcu_mpi_test::two_workers_test {};

// One process's file of req in format at path, written by mesh_writer from
// run; its counts.
sink_counts one_process_file(lattice_run_fn run, lattice_request const& req, mesh_format format,
                             std::string const& path)
{
    // Called on rank 0 only, so nothing in here may be a collective call: the other ranks would
    // not join it.
    mesh_writer mw;
    mesh_writer_init(&mw, format, path.c_str(), {nullptr, nullptr});
    mesh_sink sink = mesh_writer_sink(&mw);
    lattice_result lr;
    // EXPECT and not ASSERT, since an ASSERT needs a function that returns void. After a failed
    // run the counts are still returned and the caller goes on.
    EXPECT_EQ(run(req, &sink, 1, &lr), 1);
    return mesh_writer_counts(mw);
}

// The whole run of g in format by the ranks of d into path, through the
// ranked writer and the extra sinks; counts: what it reports.
int ranked_run(run_distribution const& d, grid_case const& g, mesh_format format, const std::string& path,
               sink_counts* counts, mesh_sink* extra = nullptr, std::uint64_t max_triangles = 4294967295u)
{
    // Every rank of d has to make this call with the same format and path, as the ranks open and
    // run together. A refused open returns -1 before any sink exists.
    ranked_writer w;
    if (ranked_writer_open(d, format, path.c_str(), g.n, g.n, &w) < 0) return -1;
    // Set between the open and the run, so the limit holds for the slabs to come. The default
    // 4294967295 is 2^32 - 1, the largest value of the 32-bit triangle count in a binary STL file.
    w.max_triangles = max_triangles;
    // The extra sink stands after the writer, and the second entry stays empty without one, so the
    // count passed to the run must be 1 then.
    mesh_sink sinks[2] = {ranked_writer_sink(&w), {}};
    if (extra != nullptr) sinks[1] = *extra;
    distributed_result r;
    const int rc = distributed_lattice_run(d, request_for(g, format), lattice_run, sinks, extra != nullptr ? 2 : 1, &r);
    // Reached after good and failed runs alike. It matters most when the run is refused before its
    // sinks begin; after a good run the finished file stays in place, and the counts can still be
    // read from w.
    ranked_writer_abandon(&w);
    if (counts != nullptr) *counts = ranked_writer_counts(w);
    return rc;
}

void expect_same_counts(sink_counts const& one, sink_counts const& many)
{
    EXPECT_EQ(one.written, many.written);
    EXPECT_EQ(one.degenerate, many.degenerate);
    EXPECT_EQ(one.duplicate, many.duplicate);
    EXPECT_EQ(one.nonfinite, many.nonfinite);
    EXPECT_EQ(one.vertices, many.vertices);
    EXPECT_EQ(one.bytes, many.bytes);
}

} // namespace

TEST_F(RankedWriter, EveryFormatGivesOneProcessesFileAndCounts)
{
    const run_distribution d = mpi_world_distribution();
    shared_dir dir(d);
    for (grid_case const& g : grids) {
        for (mesh_format format : formats) {
            SCOPED_TRACE(g.name);
            SCOPED_TRACE(mesh_format_name(format));
            sink_counts one{};
            if (d.rank == 0) {
                one = one_process_file(lattice_run, request_for(g, format), format, dir.file("one"));
                // The target already exists, so a good run has to replace its contents and not
                // just create a file.
                write_all(dir.file("many"), "old");
            }
            sink_counts many{};
            EXPECT_EQ(ranked_run(d, g, format, dir.file("many"), &many), 1);
            if (d.rank == 0) {
                const std::string bytes = read_all(dir.file("one"));
                // Keeps the comparison from passing on two empty or nearly empty meshes.
                EXPECT_GT(one.written, 100);
                EXPECT_EQ(static_cast<long long>(bytes.size()), one.bytes);
                EXPECT_TRUE(bytes == read_all(dir.file("many")));
                expect_same_counts(one, many);
                // Only "one" and "many" may be left; a third entry would be a temporary.
                EXPECT_EQ(dir.files().size(), 2u);
            }
            // The next round rewrites both files, so the ranks wait until rank 0 has finished
            // reading them.
            dist_barrier(d);
        }
    }
}

TEST_F(RankedWriter, AFailingRankLeavesTheOldFileAndNoTemporary)
{
    const run_distribution d = mpi_world_distribution();
    shared_dir dir(d);
    const grid_case g{"sphere", 24, 24, 0, 1.0f, 2};
    struct failure {
        const char* what;
        int rank; // -1: the last
        bool in_begin;
    };
    const failure failures[] = {{"first rank, in a slab", 0, false},
                                {"last rank, in a slab", -1, false},
                                {"last rank, at the start", -1, true}};
    for (mesh_format format : formats) {
        for (failure const& f : failures) {
            SCOPED_TRACE(mesh_format_name(format));
            SCOPED_TRACE(f.what);
            if (d.rank == 0) write_all(dir.file("out"), "old contents");
            // The old file must be there before any rank opens the writer on the same path.
            dist_barrier(d);
            failing_sink fs{f.rank < 0 ? d.size - 1 : f.rank, f.in_begin};
            mesh_sink extra{&fs, failing_sink::begin, failing_sink::slab, failing_sink::end};
            // The failure happens on one rank, but -1 is expected on each of them: the ranks have
            // to agree on the result.
            EXPECT_EQ(ranked_run(d, g, format, dir.file("out"), nullptr, &extra), -1);
            if (d.rank == 0) {
                EXPECT_EQ(read_all(dir.file("out")), "old contents");
                EXPECT_EQ(dir.files().size(), 1u);
            }
            dist_barrier(d);
        }
    }
}

TEST_F(RankedWriter, BinaryStlRefusesMoreTrianglesThanItsCountHolds)
{
    const run_distribution d = mpi_world_distribution();
    shared_dir dir(d);
    sink_counts c{};
    // This run gives both the file that the refused runs must leave alone and the triangle count
    // from which the tighter limit is taken.
    ASSERT_EQ(ranked_run(d, grids[0], mesh_format::binary_stl, dir.file("out.stl"), &c), 1);
    const std::string old = read_all(dir.file("out.stl"));
    // One triangle too many: refused in a slab by one rank, at the end (the
    // sum) by several.
    for (std::uint64_t most : {std::uint64_t(100), static_cast<std::uint64_t>(c.written - 1)}) {
        SCOPED_TRACE(most);
        // A limit of written - 1 is passed by the sum over the ranks, even where no rank reaches
        // it with its own triangles.
        EXPECT_EQ(ranked_run(d, grids[0], mesh_format::binary_stl, dir.file("out.stl"), nullptr, nullptr, most), -1);
        if (d.rank == 0) {
            EXPECT_TRUE(read_all(dir.file("out.stl")) == old);
            EXPECT_EQ(dir.files().size(), 1u);
        }
        dist_barrier(d);
    }
}

TEST_F(RankedWriter, RefusesAnUnwritablePathOnEveryRank)
{
    const run_distribution d = mpi_world_distribution();
    for (mesh_format format : formats) {
        SCOPED_TRACE(mesh_format_name(format));
        ranked_writer w;
        // No rank gets as far as a sink, so there is no run to end and nothing to abandon.
        EXPECT_EQ(ranked_writer_open(d, format, "/nonexistent/dir/out", 4, 4, &w), -1);
    }
}

TEST_F(RankedWriter, ARunStoppedBeforeItsSinksLeavesNoTemporary)
{
    const run_distribution d = mpi_world_distribution();
    shared_dir dir(d);
    if (d.rank == 0) write_all(dir.file("out.ply"), "old contents");
    grid_case g = grids[0];
    g.slab_layers = 0; // refused by the distributed run before any sink begins
    EXPECT_EQ(ranked_run(d, g, mesh_format::ply, dir.file("out.ply"), nullptr), -1);
    if (d.rank == 0) {
        EXPECT_EQ(read_all(dir.file("out.ply")), "old contents");
        EXPECT_EQ(dir.files().size(), 1u);
    }
}

// Uses plane_faces_run, whose neighbouring layers both make the face on their common plane. Where
// that plane is also a rank boundary, the two copies come from different ranks, and the writer has
// to drop one as a single welder would. ranked_run is no use here because it passes lattice_run.
TEST_F(RankedWriter, FacesOnTheLayerWhereTwoRanksMeetAreDroppedAsOneProcessDropsThem)
{
    const run_distribution d = mpi_world_distribution();
    shared_dir dir(d);
    for (int layers : {1, 3}) {
        for (mesh_format format : {mesh_format::binary_stl, mesh_format::ply, mesh_format::ascii_ply}) {
            SCOPED_TRACE(layers);
            SCOPED_TRACE(mesh_format_name(format));
            const grid_case g{"plane faces", 4, 12, 0, 1.0f, layers};
            const lattice_request req = request_for(g, format);
            sink_counts one{};
            if (d.rank == 0) {
                one = one_process_file(plane_faces_run, req, format, dir.file("one"));
                // 12 layers have 13 planes. Planes 1 to 11 get the same face from the layer below
                // and the layer above, which makes 11 duplicates; planes 0 and 12 get it once. The
                // faces turned the other way on even layers do not count. The number is the same
                // for slabs of 1 and of 3 layers.
                EXPECT_EQ(one.duplicate, 11);
            }
            ranked_writer w;
            ASSERT_EQ(ranked_writer_open(d, format, dir.file("many").c_str(), g.n, g.n, &w), 1);
            mesh_sink sink = ranked_writer_sink(&w);
            distributed_result r;
            EXPECT_EQ(distributed_lattice_run(d, req, plane_faces_run, &sink, 1, &r), 1);
            if (d.rank == 0) {
                EXPECT_TRUE(read_all(dir.file("one")) == read_all(dir.file("many")));
                expect_same_counts(one, ranked_writer_counts(w));
            }
            dist_barrier(d);
        }
    }
}
