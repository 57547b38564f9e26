// Components over several ranks: labelled on each rank, joined where the
// ranks meet and chosen over all of them, so the filtered file and the
// components line are one process's.

#include "fractallevelset/distribution/distributed_run.hpp"
#include "fractallevelset/distribution/mpi/mpi_distribution.hpp"
#include "fractallevelset/distribution/ranked_components.hpp"
#include "fractallevelset/distribution/ranked_writer.hpp"
#include "fractallevelset/field/field_settings.hpp"
#include "fractallevelset/formats/mesh_writer.hpp"
#include "fractallevelset/mesh/component_filter.hpp"
#include "plane_faces.hpp"
#include "rank_fixtures.hpp"
#include "shared_dir.hpp"
#include "testsupport/box_request.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace qorcuda::fractallevelset;
using qorcu_mpi_test::failing_sink;
using qorcu_mpi_test::plane_faces_run;
using qorcu_mpi_test::read_all;
using qorcu_mpi_test::shared_dir;

namespace {

struct components_case {
    const char* name;
    int n, nz;   // cubes along x and y, along z
    int maxiter; // 0: the sphere |p| = threshold
    lattice_run_fn run;
    component_choice choice;
    long min_triangles;
};

// The sphere, which every rank boundary cuts; the bulb's components, some of
// them cavities; faces on the planes where ranks meet, which both ranks make
// (min_component 2 keeps the planes with two faces, drops those with one).
const components_case cases[] = {
    {"sphere, largest", 16, 16, 0, lattice_run, component_choice::largest, 0},
    {"bulb, all", 16, 16, 8, lattice_run, component_choice::all, 0},
    {"bulb, largest", 16, 16, 8, lattice_run, component_choice::largest, 0},
    {"bulb, outer", 16, 16, 8, lattice_run, component_choice::outer, 0},
    {"bulb, min_component 20", 16, 16, 8, lattice_run, component_choice::all, 20},
    {"plane faces, min_component 2", 4, 12, 0, plane_faces_run, component_choice::all, 2},
};

lattice_request request_for(components_case const& c, int slab_layers)
{
    lattice_request r =
        qorcu_test::box_request(c.n, c.nz, {c.maxiter, c.maxiter == 0 ? 1.0f : 2.0f, 10.0f}, slab_layers);
    r.welded = true;
    return r;
}

void box_of(lattice_request const& r, float lo[3], float hi[3])
{
    lo[0] = r.mesh.xyz_min.x, lo[1] = r.mesh.xyz_min.y, lo[2] = r.mesh.xyz_min.z;
    hi[0] = r.mesh.xyz_max.x, hi[1] = r.mesh.xyz_max.y, hi[2] = r.mesh.xyz_max.z;
}

// Rank 0's one-process file of c and its tally, sent to every rank.
component_tally one_process(run_distribution const& d, components_case const& c, lattice_request const& req,
                            mesh_format format, std::string const& path)
{
    std::int64_t t[4] = {0, 0, 0, 0};
    if (d.rank == 0) {
        mesh_writer mw;
        mesh_writer_init(&mw, format, path.c_str(), {nullptr, nullptr});
        component_filter f;
        float lo[3], hi[3];
        box_of(req, lo, hi);
        component_filter_init(&f, c.choice, c.min_triangles, lo, hi, mesh_writer_sink(&mw), false, nullptr);
        mesh_sink sink = component_filter_sink(&f);
        lattice_result lr;
        EXPECT_EQ(c.run(req, &sink, 1, &lr), 1);
        t[0] = f.tally.components, t[1] = f.tally.kept, t[2] = f.tally.dropped, t[3] = f.tally.dropped_triangles;
    }
    d.broadcast(d.ctx, t, sizeof t);
    return component_tally{static_cast<long>(t[0]), static_cast<long>(t[1]), static_cast<long>(t[2]),
                           static_cast<long>(t[3])};
}

// The ranks' run of c into path (with an extra sink beside it), its tally as
// every rank has it.
int ranked(run_distribution const& d, components_case const& c, lattice_request const& req, mesh_format format,
           std::string const& path, component_tally* tally, mesh_sink* extra = nullptr)
{
    ranked_writer w;
    if (ranked_writer_open(d, format, path.c_str(), c.n, c.n, &w) < 0) return -1;
    ranked_components rc;
    float lo[3], hi[3];
    box_of(req, lo, hi);
    component_filter_init(&rc.filter, c.choice, c.min_triangles, lo, hi, ranked_writer_sink(&w), false, nullptr);
    mesh_sink sinks[2] = {ranked_components_sink(&rc, d, c.n, c.n), {}};
    if (extra != nullptr) sinks[1] = *extra;
    distributed_result r;
    const int ok = distributed_lattice_run(d, req, c.run, sinks, extra != nullptr ? 2 : 1, &r);
    ranked_writer_abandon(&w);
    *tally = rc.filter.tally;
    return ok;
}

void expect_same_tally(component_tally const& one, component_tally const& many)
{
    EXPECT_EQ(one.components, many.components);
    EXPECT_EQ(one.kept, many.kept);
    EXPECT_EQ(one.dropped, many.dropped);
    EXPECT_EQ(one.dropped_triangles, many.dropped_triangles);
}

class RankedComponents : public qorcu_mpi_test::two_workers_test {};

} // namespace

TEST_F(RankedComponents, FilteredFileAndTallyAreOneProcesss)
{
    const run_distribution d = mpi_world_distribution();
    shared_dir dir(d);
    for (components_case const& c : cases) {
        for (int layers : {1, 3}) {
            for (mesh_format format : {mesh_format::ply, mesh_format::binary_stl}) {
                SCOPED_TRACE(c.name);
                SCOPED_TRACE(layers);
                SCOPED_TRACE(mesh_format_name(format));
                const lattice_request req = request_for(c, layers);
                const component_tally one = one_process(d, c, req, format, dir.file("one"));
                component_tally many{};
                EXPECT_EQ(ranked(d, c, req, format, dir.file("many"), &many), 1);
                expect_same_tally(one, many);
                if (d.rank == 0) {
                    EXPECT_TRUE(read_all(dir.file("one")) == read_all(dir.file("many")));
                }
                dist_barrier(d);
            }
        }
    }
}

TEST_F(RankedComponents, ASphereCutWhereRanksMeetIsOneComponentAndKeptWhole)
{
    const run_distribution d = mpi_world_distribution();
    shared_dir dir(d);
    const components_case& sphere = cases[0];
    // Slabs of one layer: every rank boundary cuts the sphere.
    const lattice_request req = request_for(sphere, 1);
    component_tally t{};
    ASSERT_EQ(ranked(d, sphere, req, mesh_format::ply, dir.file("sphere.ply"), &t), 1);
    EXPECT_EQ(t.components, 1);
    EXPECT_EQ(t.kept, 1);
    EXPECT_EQ(t.dropped, 0);
    EXPECT_EQ(t.dropped_triangles, 0);
}

TEST_F(RankedComponents, PlaneFacesBothRanksMakeCountOnce)
{
    const run_distribution d = mpi_world_distribution();
    shared_dir dir(d);
    // Planes 0..12: the odd ones and the last have one face (dropped), the
    // other even ones two (kept), and one component runs across all layers
    // (kept).
    const components_case& planes = cases[5];
    for (int layers : {1, 3}) {
        SCOPED_TRACE(layers);
        component_tally t{};
        ASSERT_EQ(ranked(d, planes, request_for(planes, layers), mesh_format::ply, dir.file("planes.ply"), &t), 1);
        EXPECT_EQ(t.components, 14);
        EXPECT_EQ(t.kept, 7);
        EXPECT_EQ(t.dropped, 7);
        EXPECT_EQ(t.dropped_triangles, 7);
    }
}

TEST_F(RankedComponents, AFailingRankStopsEveryRankAndLeavesTheOldFile)
{
    const run_distribution d = mpi_world_distribution();
    shared_dir dir(d);
    const components_case& bulb = cases[2];
    for (int failing : {0, d.size - 1}) {
        SCOPED_TRACE(failing);
        if (d.rank == 0) qorcu_mpi_test::write_all(dir.file("out.ply"), "old contents");
        dist_barrier(d);
        failing_sink fs{failing};
        mesh_sink extra{&fs, failing_sink::begin, failing_sink::slab, failing_sink::end};
        component_tally t{};
        EXPECT_EQ(ranked(d, bulb, request_for(bulb, 1), mesh_format::ply, dir.file("out.ply"), &t, &extra), -1);
        if (d.rank == 0) {
            EXPECT_EQ(read_all(dir.file("out.ply")), "old contents");
            EXPECT_EQ(dir.files().size(), 1u);
        }
        dist_barrier(d);
    }
}
