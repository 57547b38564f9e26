// Welded triangles of the lattice pipeline: one position per key, a closed and
// outward sphere, boundary edges only on the box, and the edge decoding of the
// welded extraction against the reference extraction.
#include "testsupport/lattice.hpp"
#include "fractallevelset/lattice/detail/weld_keys.hpp"

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>

using namespace lattice_test;

namespace {

using LatticeWeld = mesher_test::DeviceTest;

using key = std::pair<std::uint64_t, std::uint64_t>;
key as_pair(fls::weld_key const& k) { return {k.a, k.b}; }

struct welded_mesh {
    std::vector<float> positions;
    std::vector<fls::weld_key> keys;
    fls::lattice_result result{};
};

welded_mesh run_welded(fls::marchingtet_pars const& p, int slab_layers)
{
    keeping_sink k;
    welded_mesh m;
    EXPECT_EQ(run_into(request(p, slab_layers, true, true), k, &m.result), 1);
    m.positions = k.welded();
    m.keys = k.keys();
    return m;
}

struct topology {
    long vertices = 0;
    long edges = 0;
    long faces = 0;
    long directed_repeats = 0;  // directed edges used more than once
    long open_edges = 0;        // directed edges without their reverse
    long positions_per_key = 0; // keys seen with more than one position
    long keys_per_position = 0; // positions shared by more than one key
    std::vector<key> open;      // the open edges' keys (a -> b)
};

topology topology_of(welded_mesh const& m)
{
    topology t;
    std::map<key, std::array<float, 3>> where;
    std::map<std::pair<key, key>, int> directed;
    const long n = static_cast<long>(m.keys.size() / 3);
    for (long f = 0; f < n; ++f) {
        for (int c = 0; c < 3; ++c) {
            const key k = as_pair(m.keys[3 * f + c]);
            const float* p = &m.positions[9 * f + 3 * c];
            auto it = where.find(k);
            if (it == where.end())
                where.emplace(k, std::array<float, 3>{p[0], p[1], p[2]});
            else if (std::memcmp(it->second.data(), p, sizeof(float) * 3) != 0)
                ++t.positions_per_key;
            ++directed[{k, as_pair(m.keys[3 * f + (c + 1) % 3])}];
        }
    }
    std::set<std::pair<key, key>> undirected;
    for (auto const& [e, count] : directed) {
        if (count > 1) ++t.directed_repeats;
        if (directed.find({e.second, e.first}) == directed.end()) {
            ++t.open_edges;
            t.open.push_back(e.first);
            t.open.push_back(e.second);
        }
        undirected.insert(e.first < e.second ? e : std::make_pair(e.second, e.first));
    }
    std::set<std::array<float, 3>> positions;
    for (auto const& kp : where) positions.insert(kp.second);
    t.keys_per_position = static_cast<long>(where.size() - positions.size());
    t.vertices = static_cast<long>(where.size());
    t.edges = static_cast<long>(undirected.size());
    t.faces = n;
    return t;
}

TEST_F(LatticeWeld, SphereIsClosedOrientedOutwardAndOfGenusZero)
{
    const fls::marchingtet_pars p = mesher_test::sphere_grid(10, 11, 9, 0.8f);
    keeping_sink ref;
    fls::lattice_result unwelded{};
    ASSERT_EQ(run_into(request(p, 0), ref, &unwelded), 1);
    for (int h : {1, 4, 0}) {
        SCOPED_TRACE("slab height " + std::to_string(h));
        const welded_mesh m = run_welded(p, h);
        ASSERT_GT(m.result.welded, 0);
        const topology t = topology_of(m);
        EXPECT_EQ(t.positions_per_key, 0);
        EXPECT_EQ(t.directed_repeats, 0);
        EXPECT_EQ(t.open_edges, 0);
        EXPECT_EQ(t.vertices - t.edges + t.faces, 2);
        EXPECT_EQ(3 * t.faces, 2 * t.edges);
        // Outward: the sphere is centred on the origin.
        long inward = 0;
        for (long f = 0; f < t.faces; ++f) {
            const float* q = &m.positions[9 * f];
            fls::triangle tr;
            tr.p0 = cuvec3f(q[0], q[1], q[2]);
            tr.p1 = cuvec3f(q[3], q[4], q[5]);
            tr.p2 = cuvec3f(q[6], q[7], q[8]);
            const cuvec3f centroid = (tr.p0 + tr.p1 + tr.p2) * (1.0f / 3.0f);
            if (qorcuda::cuvec3f_dot(tr.normal(), centroid) <= 0.0f) ++inward;
        }
        EXPECT_EQ(inward, 0);
        const double area = triangle_area_sum(m.positions);
        EXPECT_NEAR(area, unwelded.area, 1e-5 * unwelded.area);
    }
}

// Box face of a sample point id: true when the point lies on the grid's boundary.
bool on_box(fls::marchingtet_pars const& p, std::uint64_t id)
{
    const int kind = static_cast<int>(id >> 61);
    std::uint64_t index = id & ((std::uint64_t(1) << 61) - 1);
    const long ex = fls::lattice_extent(kind, 0, p.Nx), ey = fls::lattice_extent(kind, 1, p.Ny);
    const long a = static_cast<long>(index % ex);
    index /= ex;
    const long b = static_cast<long>(index % ey), c = static_cast<long>(index / ey);
    const bool x = fls::lattice_on_corners(kind, 0) && (a == 0 || a == p.Nx);
    const bool y = fls::lattice_on_corners(kind, 1) && (b == 0 || b == p.Ny);
    const bool z = fls::lattice_on_corners(kind, 2) && (c == 0 || c == p.Nz);
    return x || y || z;
}

TEST_F(LatticeWeld, FractalIsManifoldWithOpenEdgesOnlyOnTheBox)
{
    // The bulb cut by the box: x from -1.2 to 0.3.
    const fls::marchingtet_pars p =
        mesher_test::grid({-1.2f, -1.2f, -1.2f}, {0.3f, 1.2f, 1.2f}, 9, 15, 14, {8, 2.0f, 10.0f});
    const welded_mesh m = run_welded(p, 3);
    ASSERT_GT(m.result.welded, 0);
    // The field's steep outside puts crossings next to sample points; kept
    // strictly inside their edges, none rounds onto another.
    EXPECT_EQ(m.result.welded_flat, 0);
    EXPECT_EQ(m.result.welded_dropped, 0);
    const topology t = topology_of(m);
    EXPECT_EQ(t.positions_per_key, 0);
    EXPECT_EQ(t.keys_per_position, 0);
    EXPECT_EQ(t.directed_repeats, 0);
    ASSERT_GT(t.open_edges, 0);
    for (const key& k : t.open) EXPECT_TRUE(on_box(p, k.first) && on_box(p, k.second));
}

// With caps the bulb cut by the box is closed by index and by position, for
// any slab height, and the caps add faces only where the box cuts it.
TEST_F(LatticeWeld, CapsCloseTheCutSurface)
{
    const fls::marchingtet_pars p =
        mesher_test::grid({-1.2f, -1.2f, -1.2f}, {0.3f, 1.2f, 1.2f}, 9, 15, 14, {8, 2.0f, 10.0f});
    const welded_mesh open = run_welded(p, 3);
    for (int h : {1, 4, 0}) {
        SCOPED_TRACE("slab height " + std::to_string(h));
        keeping_sink k;
        welded_mesh m;
        fls::lattice_request r = request(p, h, true, true);
        r.weld_cap = true;
        ASSERT_EQ(run_into(r, k, &m.result), 1);
        m.positions = k.welded();
        m.keys = k.keys();
        EXPECT_GT(m.result.welded, open.result.welded);
        EXPECT_EQ(m.result.triangles, open.result.triangles);
        const topology t = topology_of(m);
        EXPECT_EQ(t.positions_per_key, 0);
        EXPECT_EQ(t.keys_per_position, 0);
        EXPECT_EQ(t.directed_repeats, 0);
        EXPECT_EQ(t.open_edges, 0);
        EXPECT_EQ(m.result.welded_flat, 0);
    }
    // Inside the box nothing changes.
    const fls::marchingtet_pars sphere = mesher_test::sphere_grid(10, 11, 9, 0.8f);
    fls::lattice_request r = request(sphere, 3, false, true);
    keeping_sink a, b;
    fls::lattice_result ra{}, rb{};
    ASSERT_EQ(run_into(r, a, &ra), 1);
    r.weld_cap = true;
    ASSERT_EQ(run_into(r, b, &rb), 1);
    EXPECT_EQ(a.welded(), b.welded());
}

TEST_F(LatticeWeld, FlatTrianglesGoWhenAsked)
{
    // Cubes of a few float steps on the unit sphere, too crowded for distinct
    // positions: some triangles are flat.
    const fls::marchingtet_pars p = mesher_test::grid(
        {0.9999995f, 0.9999995f, 0.9999995f}, {1.0000005f, 1.0000005f, 1.0000005f}, 6, 5, 5, {0, 1.7320508f, 10.0f});
    ASSERT_GT(fls::weld_epsilon_needed(p), fls::weld_epsilon_max);
    fls::lattice_request r = request(p, 4, false, true);
    keeping_sink keep, drop;
    fls::lattice_result rk{}, rd{};
    ASSERT_EQ(run_into(r, keep, &rk), 1);
    r.weld_drop_flat = true;
    ASSERT_EQ(run_into(r, drop, &rd), 1);
    ASSERT_GT(rk.welded_flat, 0);
    EXPECT_EQ(rd.welded_flat, rk.welded_flat);
    EXPECT_EQ(rd.welded_dropped, rk.welded_dropped + rk.welded_flat);
    EXPECT_EQ(rd.welded, rk.welded - rk.welded_flat);
    EXPECT_EQ(static_cast<long>(drop.keys().size()), 3 * rd.welded);
    const std::vector<float> w = drop.welded();
    for (std::size_t i = 0; i < w.size(); i += 9) {
        fls::triangle tr;
        tr.p0 = cuvec3f(w[i], w[i + 1], w[i + 2]);
        tr.p1 = cuvec3f(w[i + 3], w[i + 4], w[i + 5]);
        tr.p2 = cuvec3f(w[i + 6], w[i + 7], w[i + 8]);
        ASSERT_GT(tr.area(), 0.0f);
    }
}

// Samples exactly zero (corners on the sphere |p| = 1): the vertices next to
// them lie strictly inside their edges, each at its own position, and the
// mesh stays closed.
TEST_F(LatticeWeld, ZeroSamplesKeepTheMeshClosed)
{
    const fls::marchingtet_pars p =
        mesher_test::grid({-2.0f, -2.0f, -2.0f}, {2.0f, 2.0f, 2.0f}, 8, 8, 8, {0, 1.0f, 10.0f});
    const welded_mesh m = run_welded(p, 2);
    ASSERT_GT(m.result.welded, 0);
    long on_points = 0, near_points = 0;
    for (auto const& k : m.keys) on_points += k.a == k.b ? 1 : 0;
    EXPECT_EQ(on_points, 0);
    // (1, 0, 0) is a corner with value zero: vertices lie a little off it.
    for (std::size_t c = 0; c < m.positions.size(); c += 3) {
        const float dx = m.positions[c] - 1.0f, dy = m.positions[c + 1], dz = m.positions[c + 2];
        const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
        EXPECT_GT(d, 0.0f);
        if (d < 0.01f) ++near_points;
    }
    EXPECT_GT(near_points, 0);
    const topology t = topology_of(m);
    EXPECT_EQ(t.positions_per_key, 0);
    EXPECT_EQ(t.keys_per_position, 0);
    EXPECT_EQ(t.directed_repeats, 0);
    EXPECT_EQ(t.open_edges, 0);
    EXPECT_EQ(t.vertices - t.edges + t.faces, 2);
    EXPECT_EQ(m.result.welded_flat, 0);
}

// A NaN sample (the field at the origin) counts as outside; the mesh around it
// stays closed and manifold.
TEST_F(LatticeWeld, NanSampleKeepsTheMeshClosed)
{
    const fls::marchingtet_pars p =
        mesher_test::grid({-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}, 8, 8, 8, {8, 2.0f, 10.0f});
    fls::mtcube c;
    fls::mtgetcube(p, 4 + 8 * 4 + 64 * 4, c);
    c.eval_function(p.fpars);
    ASSERT_TRUE(std::isnan(c.fevals[0])) << "the cube's lower corner is the origin";
    const welded_mesh m = run_welded(p, 3);
    ASSERT_GT(m.result.welded, 0);
    const topology t = topology_of(m);
    EXPECT_EQ(t.positions_per_key, 0);
    EXPECT_EQ(t.directed_repeats, 0);
    // The box cuts the bulb: open edges lie on its faces only.
    for (const key& k : t.open) EXPECT_TRUE(on_box(p, k.first) && on_box(p, k.second));
}

// The welded extraction's edges, for every pattern of signs (zero and NaN
// included), are those of the reference extraction under the welded sign rule.
TEST(LatticeWeldEdges, DecodedEdgesAreTheReferenceExtractionsCrossings)
{
    const float values[4] = {-1.0f, 0.0f, 1.0f, std::nanf("")};
    fls::tetrahedron tet;
    tet.p0 = cuvec3f(0.0f, 0.0f, 0.0f);
    tet.p1 = cuvec3f(1.0f, 0.0f, 0.0f);
    tet.p2 = cuvec3f(0.0f, 1.0f, 0.0f);
    tet.p3 = cuvec3f(0.0f, 0.0f, 1.0f);
    const cuvec3f P[4] = {tet.p0, tet.p1, tet.p2, tet.p3};
    for (int pattern = 0; pattern < 256; ++pattern) {
        fls::tetrahedron_feinds fe, signs;
        for (int n = 0; n < 4; ++n) {
            fe.inds[n] = n;
            fe.fevals[n] = values[(pattern >> (2 * n)) & 3];
            signs.fevals[n] = fe.fevals[n] < 0.0f ? -1.0f : 1.0f;
        }
        int edges[2][3][2];
        fls::triangle t[2];
        const int n = fls::weld_tet_edges(fe, edges);
        ASSERT_EQ(n, fls::mt_find_triangles(tet, signs, t[0], t[1])) << "pattern " << pattern;
        EXPECT_EQ(n, fls::weld_count_tet(fe));
        for (int k = 0; k < n; ++k) {
            const cuvec3f got[3] = {t[k].p0, t[k].p1, t[k].p2};
            for (int c = 0; c < 3; ++c) {
                const int u = edges[k][c][0], v = edges[k][c][1];
                ASSERT_LT(u, v);
                EXPECT_LT(signs.fevals[u] * signs.fevals[v], 0.0f);
                const cuvec3f mid = P[u] * 0.5f + P[v] * 0.5f;
                EXPECT_EQ(got[c].x, mid.x);
                EXPECT_EQ(got[c].y, mid.y);
                EXPECT_EQ(got[c].z, mid.z);
            }
        }
    }
}

} // namespace
