// Every rank's welded slabs handed on by rank 0 alone: the stream one process
// hands on (the same vertices, keys and faces in the same order, the faces
// counted before the first slab), none on the other ranks, and any rank's
// failure, also rank 0's while it takes the others' slabs, agreed by all.

#include "fractallevelset/distribution/distributed_run.hpp"
#include "fractallevelset/distribution/mpi/mpi_distribution.hpp"
#include "fractallevelset/distribution/ranked_gather.hpp"
#include "fractallevelset/field/field_settings.hpp"
#include "fractallevelset/lattice/pipeline.hpp"
#include "plane_faces.hpp"
#include "rank_fixtures.hpp"
#include "testsupport/box_request.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace qorcuda::fractallevelset;

namespace {

// The stream a sink was handed, checked as it came: ids counting up from 0,
// every face naming held vertices only.
struct recorder {
    std::vector<float> vertices;
    std::vector<weld_key> keys;
    std::vector<std::int64_t> faces;
    long slabs = 0;
    long fail_at = -1;           // a slab to refuse
    const long* known = nullptr; // read at the first slab
    long known_at_first = -1;
    std::int64_t previous_first = 0;
    bool in_order = true;
    int ended = 0; // 1: ended well, -1: ended failed

    static int begin(void*, mesh_run_info const&) { return 1; }
    static int slab(void* c, slab_mesh const& s)
    {
        recorder* r = static_cast<recorder*>(c);
        if (r->slabs == 0 && r->known != nullptr) r->known_at_first = *r->known;
        if (r->slabs++ == r->fail_at) return -1;
        const std::int64_t next = static_cast<std::int64_t>(r->keys.size());
        const std::int64_t oldest = s.oldest_vertex >= 0 ? s.oldest_vertex : r->previous_first;
        r->in_order = r->in_order && s.first_vertex == next;
        for (long i = 0; i < 3 * s.nfaces; ++i)
            r->in_order = r->in_order && s.faces[i] >= oldest && s.faces[i] < s.first_vertex + s.nvertices;
        r->previous_first = s.first_vertex;
        r->vertices.insert(r->vertices.end(), s.vertices, s.vertices + 3 * s.nvertices);
        r->keys.insert(r->keys.end(), s.vertex_keys, s.vertex_keys + s.nvertices);
        r->faces.insert(r->faces.end(), s.faces, s.faces + 3 * s.nfaces);
        return 1;
    }
    static int end(void* c, bool ok)
    {
        static_cast<recorder*>(c)->ended = ok ? 1 : -1;
        return ok ? 1 : -1;
    }
    mesh_sink sink() { return mesh_sink{this, begin, slab, end}; }
};

struct grid_case {
    const char* name;
    int n, nz, maxiter;
    float threshold;
    int slab_layers;
    bool planes; // the stand-in whose faces lie on the layers' planes, met by two ranks
};

const grid_case grids[] = {
    {"sphere", 20, 20, 0, 1.0f, 3, false},
    {"bulb", 16, 16, 8, 2.0f, 1, false},
    {"faces on the planes", 6, 12, 0, 1.0f, 1, true},
    {"fewer slabs than ranks", 12, 2, 8, 2.0f, 1, false},
};

lattice_request request_for(grid_case const& g)
{
    lattice_request r = qorcu_test::box_request(g.n, g.nz, {g.maxiter, g.threshold, 10.0f}, g.slab_layers);
    r.welded = true;
    return r;
}

lattice_run_fn run_of(grid_case const& g) { return g.planes ? qorcu_mpi_test::plane_faces_run : lattice_run; }

class RankedGather : public qorcu_mpi_test::two_workers_test {};

} // namespace

TEST_F(RankedGather, RankZeroHandsOnOneProcessesStream)
{
    const run_distribution d = mpi_world_distribution();
    for (grid_case const& g : grids) {
        SCOPED_TRACE(g.name);
        const lattice_request req = request_for(g);
        recorder one;
        if (d.rank == 0) {
            mesh_sink s = one.sink();
            lattice_result lr;
            ASSERT_EQ(run_of(g)(req, &s, 1, &lr), 1);
        }
        recorder many;
        ranked_gather gather;
        many.known = &gather.faces_total;
        mesh_sink s = ranked_gather_sink(&gather, d, g.n, g.n, many.sink(), "gathered");
        distributed_result dr;
        ASSERT_EQ(distributed_lattice_run(d, req, run_of(g), &s, 1, &dr), 1);
        EXPECT_EQ(many.ended, 1);
        EXPECT_TRUE(many.in_order);
        if (d.rank == 0) {
            EXPECT_GT(one.faces.size(), 30u);
            EXPECT_TRUE(one.vertices == many.vertices);
            EXPECT_TRUE(one.keys == many.keys);
            EXPECT_TRUE(one.faces == many.faces);
            EXPECT_EQ(many.known_at_first, static_cast<long>(one.faces.size() / 3));
        } else {
            EXPECT_EQ(many.slabs, 0);
        }
        dist_barrier(d);
    }
}

TEST_F(RankedGather, AnyRanksFailureStopsEveryRank)
{
    const run_distribution d = mpi_world_distribution();
    const grid_case g{"sphere", 20, 20, 0, 1.0f, 1, false};
    // A rank failing in its own slabs (before the gathering), and rank 0's
    // stage failing in its first slab and in a late one (under ranks, another rank's).
    struct failure {
        const char* what;
        int rank; // -1: the last
        bool downstream;
        long at; // downstream: the slab handed on to refuse (-1: the 19th of 20)
    };
    const failure failures[] = {{"the last rank, meshing", -1, false, 0},
                                {"rank 0, meshing", 0, false, 0},
                                {"rank 0's stage, its first slab", 0, true, 0},
                                {"rank 0's stage, a late slab", 0, true, -1}};
    for (failure const& f : failures) {
        SCOPED_TRACE(f.what);
        const int who = f.rank < 0 ? d.size - 1 : f.rank;
        recorder down;
        if (f.downstream && d.rank == 0) down.fail_at = f.at >= 0 ? f.at : 18;
        ranked_gather gather;
        mesh_sink sinks[2] = {ranked_gather_sink(&gather, d, g.n, g.n, down.sink(), "gathered"), {}};
        recorder upstream;
        if (!f.downstream && d.rank == who) upstream.fail_at = 2;
        sinks[1] = upstream.sink();
        distributed_result dr;
        EXPECT_EQ(distributed_lattice_run(d, request_for(g), lattice_run, sinks, 2, &dr), -1);
        if (!f.downstream || d.rank == 0) {
            EXPECT_EQ(down.ended, -1);
        }
        dist_barrier(d);
    }
}
