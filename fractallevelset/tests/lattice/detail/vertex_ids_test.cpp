// Vertex ids by slot: the slot of every tetrahedron edge is its own and names
// its points; the lattice run's indexed slabs are the welder's mesh (the same
// triangles in the same order, the same vertices), every vertex a corner of a
// face, and the same ids and faces for any slab height and worker count.
#include "fractallevelset/lattice/detail/vertex_slots.hpp"
#include "fractallevelset/mesh/welder.hpp"
#include "qorcuda/qorcu_device.hpp"
#include "testsupport/lattice.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>

using namespace lattice_test;

namespace {

using VertexIds = mesher_test::DeviceTest;

using point_tuple = std::tuple<int, int, int, int>;
point_tuple as_tuple(fls::slot_point const& p) { return {p.kind, p.a, p.b, p.c}; }

TEST(VertexSlots, EveryTetrahedronEdgeHasItsOwnSlotNamingItsPoints)
{
    const int nx = 3, ny = 2, nl = 2;
    std::map<std::tuple<int, int, int, int>, std::set<point_tuple>> owner; // slot -> its points
    for (int l = 0; l < nl; ++l)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                for (int t = 0; t < 24; ++t)
                    for (int u = 0; u < 4; ++u)
                        for (int v = u + 1; v < 4; ++v) {
                            const int na = qorcuda::fractallevelset::detail::mt_tet_point(t, u);
                            const int nb = qorcuda::fractallevelset::detail::mt_tet_point(t, v);
                            const fls::slot_point p = fls::cube_slot_point(i, j, l, na);
                            const fls::slot_point q = fls::cube_slot_point(i, j, l, nb);
                            const fls::vertex_slot s = fls::edge_slot(p, q);
                            ASSERT_GE(s.h, 0);
                            ASSERT_LT(s.h, fls::vertex_sheets(nl));
                            ASSERT_LE(s.a, nx);
                            ASSERT_LE(s.b, ny);
                            ASSERT_LT(s.d, s.h % 2 == 0 ? fls::plane_cell_slots : fls::layer_cell_slots);
                            fls::slot_point sp, sq;
                            ASSERT_TRUE(fls::slot_points(s, nx, ny, sp, sq));
                            const std::set<point_tuple> named{as_tuple(sp), as_tuple(sq)};
                            EXPECT_EQ(named, (std::set<point_tuple>{as_tuple(p), as_tuple(q)}));
                            auto& seen = owner[{s.h, s.b, s.a, s.d}];
                            if (!seen.empty()) {
                                EXPECT_EQ(seen, named) << "two edges share a slot";
                            }
                            seen = named;
                            // A cube of the slab holds both points as the numbering finds it.
                            int ci, cj, cl, ma, mb;
                            fls::slot_cube(s, nx, ny, nl, ci, cj, cl, ma, mb);
                            EXPECT_EQ(as_tuple(fls::cube_slot_point(ci, cj, cl, ma)), as_tuple(sp));
                            EXPECT_EQ(as_tuple(fls::cube_slot_point(ci, cj, cl, mb)), as_tuple(sq));
                        }
    // Cube edges along x, y, z; four edges from each x-, y- and z-face
    // centre; fourteen from each cube centre.
    EXPECT_EQ(owner.size(), 27u + 24 + 24 + 4 * (16 + 18 + 18) + 14 * 12);
}

// The run's faces as coordinate triangles (9 floats each).
std::vector<float> face_corners(keeping_sink const& k)
{
    const std::vector<float> v = k.vertices();
    const std::vector<std::int64_t> f = k.faces();
    std::vector<float> out;
    for (std::int64_t id : f) {
        EXPECT_GE(id, 0);
        EXPECT_LT(3 * id, static_cast<std::int64_t>(v.size()));
        out.insert(out.end(), &v[3 * id], &v[3 * id] + 3);
    }
    return out;
}

struct deck_case {
    const char* name;
    fls::marchingtet_pars pars;
};

std::vector<deck_case> decks()
{
    using mesher_test::grid;
    return {
        {"sphere 11x9x13", mesher_test::sphere_grid(11, 9, 13, 0.8f)},
        {"bulb 12^3", mesher_test::fractal_grid(12, 8)},
        // The origin, where the trigonometric field is NaN, on a corner.
        {"bulb 10x8x12, NaN at a corner", grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 10, 8, 12, {8, 2.0f, 10.0f})},
        // Six samples exactly zero on the unit sphere.
        {"unit sphere 9^3, zero samples", grid({-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}, 9, 9, 9, {0, 1.0f, 10.0f})},
    };
}

TEST_F(VertexIds, IndexedSlabsAreTheWeldersMeshForAnySlabHeightAndWorkerCount)
{
    for (deck_case const& d : decks()) {
        SCOPED_TRACE(d.name);
        std::vector<float> vertices;
        std::vector<std::int64_t> faces;
        bool have = false;
        for (int h : {1, 2, 5, 0})
            for (int workers : {1, 2, 7, 15}) {
                SCOPED_TRACE("slab height " + std::to_string(h) + ", " + std::to_string(workers) + " workers");
                qorcuda::device::set_host_workers(workers);
                keeping_sink k;
                fls::lattice_result r{};
                ASSERT_EQ(run_into(request(d.pars, h, false, true), k, &r), 1);
                // Ids count up from 0 slab by slab.
                std::int64_t next = 0;
                for (auto const& s : k.slabs) {
                    EXPECT_EQ(s.first_vertex, next);
                    next += static_cast<std::int64_t>(s.vertices.size() / 3);
                }
                // Today's welder over the same triangles gives the same faces,
                // and the same vertices (in its order of first use).
                fls::mesh_welder w;
                std::vector<float> welded_corners, welded_vertices;
                for (std::size_t i = 0; i < k.slabs.size(); ++i) {
                    fls::slab_mesh m{};
                    m.slab = static_cast<long>(i);
                    m.k0 = k.slabs[i].k0;
                    m.k1 = k.slabs[i].k1;
                    m.nwelded = static_cast<long>(k.slabs[i].keys.size() / 3);
                    m.welded = k.slabs[i].welded.data();
                    m.keys = k.slabs[i].keys.data();
                    ASSERT_EQ(fls::weld_into_slab(&w, &m), 1);
                    EXPECT_EQ(m.nduplicate, 0) << "the lattice left a duplicate";
                    welded_vertices.insert(welded_vertices.end(), m.vertices, m.vertices + 3 * m.nvertices);
                    for (long f = 0; f < 3 * m.nfaces; ++f) {
                        const std::int64_t id = m.faces[f];
                        welded_corners.insert(welded_corners.end(), &welded_vertices[3 * id],
                                              &welded_vertices[3 * id] + 3);
                    }
                }
                const std::vector<float> corners = face_corners(k);
                EXPECT_EQ(sorted_records(corners.data(), static_cast<long>(corners.size() / 9)),
                          sorted_records(welded_corners.data(), static_cast<long>(welded_corners.size() / 9)));
                EXPECT_EQ(corners, welded_corners) << "the faces come in the welder's order";
                EXPECT_EQ(k.vertices().size(), welded_vertices.size()) << "every vertex is a corner of a face";
                if (!have) {
                    vertices = k.vertices();
                    faces = k.faces();
                    have = true;
                } else {
                    EXPECT_EQ(k.vertices(), vertices);
                    EXPECT_EQ(k.faces(), faces);
                }
            }
        qorcuda::device::set_host_workers(0);
    }
}

// Tiles of rows, however they cut the layer (one row, rows that do not divide
// it, more rows than it has), give the untiled run's vertices, ids, faces,
// keys, reference triangles and area, with caps and without.
TEST_F(VertexIds, TilesGiveTheUntiledMeshForAnyTileRowsAndWorkerCount)
{
    for (deck_case const& d : decks())
        for (bool cap : {false, true}) {
            SCOPED_TRACE(std::string(d.name) + (cap ? ", capped" : ""));
            fls::lattice_request whole = request(d.pars, 0, true, true);
            whole.weld_cap = cap;
            keeping_sink base;
            fls::lattice_result rb{};
            ASSERT_EQ(run_into(whole, base, &rb), 1);
            ASSERT_GT(base.faces().size(), 0u);
            for (int rows : {1, 2, 3, 5, 1000})
                for (int workers : {1, 7}) {
                    SCOPED_TRACE(std::to_string(rows) + " rows a tile, " + std::to_string(workers) + " workers");
                    qorcuda::device::set_host_workers(workers);
                    fls::lattice_request req = whole;
                    req.tile_rows = rows;
                    keeping_sink k;
                    fls::lattice_result r{};
                    ASSERT_EQ(run_into(req, k, &r), 1);
                    EXPECT_EQ(r.slab_layers, 1);
                    EXPECT_EQ(r.slab_rows, std::min(rows, d.pars.Ny));
                    EXPECT_EQ(k.vertices(), base.vertices());
                    EXPECT_EQ(k.faces(), base.faces());
                    EXPECT_EQ(k.keys(), base.keys());
                    EXPECT_EQ(k.triangles(), base.triangles());
                    EXPECT_EQ(r.area, rb.area);
                    EXPECT_EQ(r.welded, rb.welded);
                    // Every face names its own slab's vertices or earlier ones from the slab's oldest on.
                    for (auto const& s : k.slabs)
                        for (std::int64_t id : s.faces) {
                            EXPECT_GE(id, s.oldest_vertex);
                            EXPECT_LT(id, s.first_vertex + static_cast<std::int64_t>(s.vertices.size() / 3));
                        }
                }
            qorcuda::device::set_host_workers(0);
        }
}

TEST_F(VertexIds, TheSphereIsClosedAcrossSlabs)
{
    const fls::marchingtet_pars p = mesher_test::sphere_grid(14, 11, 13, 0.8f);
    for (int h : {1, 3, 0, -3, -1}) {
        SCOPED_TRACE(h >= 0 ? "slab height " + std::to_string(h) : "tiles of " + std::to_string(-h) + " rows");
        keeping_sink k;
        fls::lattice_request req = request(p, h > 0 ? h : 0, false, true);
        req.tile_rows = h < 0 ? -h : 0;
        ASSERT_EQ(run_into(req, k, nullptr), 1);
        const std::vector<std::int64_t> f = k.faces();
        std::map<std::pair<std::int64_t, std::int64_t>, int> directed;
        for (std::size_t t = 0; t < f.size(); t += 3)
            for (int c = 0; c < 3; ++c) ++directed[{f[t + c], f[t + (c + 1) % 3]}];
        long open = 0, repeated = 0;
        for (auto const& e : directed) {
            open += directed.count({e.first.second, e.first.first}) == 0 ? 1 : 0;
            repeated += e.second > 1 ? 1 : 0;
        }
        EXPECT_EQ(open, 0);
        EXPECT_EQ(repeated, 0);
        const long V = static_cast<long>(k.vertices().size() / 3), F = static_cast<long>(f.size() / 3);
        const long E = static_cast<long>(directed.size() / 2);
        EXPECT_EQ(V - E + F, 2);
    }
}

} // namespace
