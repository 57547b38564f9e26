// The welder: one vertex per key across slabs, degenerate, duplicate and
// non-finite triangles dropped, the same result for any slab height, and only
// the keys the next slab can use kept between slabs.
#include "fractallevelset/mesh/welder.hpp"
#include "testsupport/output.hpp"
#include "testsupport/stderr_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace {

using namespace output_test;

// Welds every slab, collecting what the welder hands out.
struct welded_result {
    indexed_mesh mesh;
    fls::sink_counts counts;
    std::vector<std::size_t> table_after; // keys held after each slab
    int rc = 1;
};

welded_result weld_all(std::vector<fixture_slab> const& slabs, fls::weld_carry_rule rule = {nullptr, nullptr},
                       std::int64_t max_vertices = std::numeric_limits<std::int64_t>::max(),
                       bool drop_zero_area = false)
{
    welded_result r;
    fls::mesh_welder w;
    w.rule = rule;
    w.max_vertices = max_vertices;
    w.drop_zero_area = drop_zero_area;
    for (std::size_t i = 0; i < slabs.size(); ++i) {
        const fls::slab_mesh s = welded_slab(slabs, i);
        if (fls::weld_slab(&w, s, &r.counts) < 0) {
            r.rc = -1;
            return r;
        }
        r.mesh.xyz.insert(r.mesh.xyz.end(), w.new_vertices.begin(), w.new_vertices.end());
        r.mesh.faces.insert(r.mesh.faces.end(), w.faces.begin(), w.faces.end());
        EXPECT_EQ(w.kept.size() * 3, w.faces.size());
        r.table_after.push_back(fls::weld_keys_held(w));
    }
    return r;
}

TEST(OutputWelder, ClosedSphereAcrossSlabsIsAClosedOrientedManifold)
{
    const ring_sphere sphere{9, 12};
    for (int layers : {1, 2, 4, 9, 20}) {
        const welded_result r = weld_all(sphere.slabs(layers));
        ASSERT_EQ(r.rc, 1);
        EXPECT_EQ(r.mesh.nv(), sphere.vertices()) << "layers " << layers;
        EXPECT_EQ(r.mesh.nf(), sphere.faces()) << "layers " << layers;
        const edge_report e = check_edges(r.mesh);
        EXPECT_EQ(e.euler, 2);
        EXPECT_EQ(e.open, 0);
        EXPECT_EQ(e.repeated, 0);
        EXPECT_EQ(r.counts.degenerate + r.counts.duplicate + r.counts.nonfinite, 0);
    }
}

TEST(OutputWelder, SameVerticesAndFacesForAnySlabHeight)
{
    const ring_sphere sphere{11, 7};
    const welded_result one = weld_all(sphere.slabs(11));
    for (int layers : {1, 2, 3, 5}) {
        const welded_result r = weld_all(sphere.slabs(layers));
        EXPECT_EQ(r.mesh.xyz, one.mesh.xyz) << "layers " << layers;
        EXPECT_EQ(r.mesh.faces, one.mesh.faces) << "layers " << layers;
    }
}

TEST(OutputWelder, VertexPositionsAreTheKeysOwn)
{
    const ring_sphere sphere{6, 8};
    const welded_result r = weld_all(sphere.slabs(2));
    // Vertices are numbered in order of first use; each face's corners are
    // the positions the slabs gave for its keys.
    const auto slabs = sphere.slabs(6);
    long f = 0;
    for (long t = 0; t < slabs[0].n(); ++t, ++f)
        for (int j = 0; j < 3; ++j)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(r.mesh.xyz[3 * r.mesh.faces[3 * f + j] + c], slabs[0].welded[9 * t + 3 * j + c]);
}

TEST(OutputWelder, CarryRuleKeepsOnlyTheTopRing)
{
    const ring_sphere sphere{10, 16};
    const fls::weld_carry_rule rule{ring_sphere_carried, const_cast<ring_sphere*>(&sphere)};
    const welded_result general = weld_all(sphere.slabs(1));
    const welded_result ruled = weld_all(sphere.slabs(1), rule);
    EXPECT_EQ(ruled.mesh.faces, general.mesh.faces);
    EXPECT_EQ(ruled.mesh.xyz, general.mesh.xyz);
    for (std::size_t i = 0; i + 1 < ruled.table_after.size(); ++i) {
        EXPECT_EQ(ruled.table_after[i], static_cast<std::size_t>(sphere.m)) << "slab " << i;
        EXPECT_LE(general.table_after[i], static_cast<std::size_t>(2 * sphere.m)) << "slab " << i;
    }
    EXPECT_LE(ruled.table_after.back(), 1u) << "at most the north pole is kept after the last slab";
}

TEST(OutputWelder, DropsDegenerateDuplicateAndNonFiniteTriangles)
{
    const ring_sphere sphere{6, 8};
    std::vector<fixture_slab> slabs = sphere.slabs(3);
    const welded_result clean = weld_all(slabs);
    fixture_slab& s0 = slabs[0];
    fixture_slab& s1 = slabs[1];
    // The first face, copied: adding faces may move the slab's arrays.
    float p[9];
    fls::weld_key k[3];
    std::copy(s0.welded.begin(), s0.welded.begin() + 9, p);
    std::copy(s0.keys.begin(), s0.keys.begin() + 3, k);
    const float b[3] = {1, 0, 0}, c[3] = {2, 0, 0}, nan3[3] = {0, NAN, 0}, inf3[3] = {INFINITY, 0, 0};
    // Exact duplicate, and the same face rotated.
    s0.add(p, p + 3, p + 6, k[0], k[1], k[2]);
    s0.add(p + 3, p + 6, p, k[1], k[2], k[0]);
    // Two equal keys: each of the three pairs.
    s0.add(p, p + 3, p + 3, k[0], k[1], k[1]);
    s0.add(p, p + 3, p + 6, k[0], k[0], k[2]);
    s0.add(p, p + 3, p, k[0], k[1], k[0]);
    // Coordinates that are not finite.
    s1.add(nan3, b, c, fls::weld_key{910, 911}, fls::weld_key{912, 913}, fls::weld_key{914, 915});
    s1.add(b, inf3, c, fls::weld_key{916, 917}, fls::weld_key{918, 919}, fls::weld_key{920, 921});
    // A face of slab 0's top ring again in slab 1: a duplicate across the cut.
    float q0[3], q1[3], q2[3];
    sphere.point(3, 0, q0);
    sphere.point(3, 1, q1);
    sphere.point(3, 2, q2);
    const fls::weld_key r0 = ring_sphere::key(sphere.id(3, 0)), r1 = ring_sphere::key(sphere.id(3, 1)),
                        r2 = ring_sphere::key(sphere.id(3, 2));
    s0.add(q0, q1, q2, r0, r1, r2);
    s1.add(q1, q2, q0, r1, r2, r0);
    // The reversed face is another face.
    s1.add(q0, q2, q1, r0, r2, r1);

    for (bool with_rule : {false, true}) {
        const fls::weld_carry_rule rule{with_rule ? ring_sphere_carried : nullptr, const_cast<ring_sphere*>(&sphere)};
        const welded_result r = weld_all(slabs, rule);
        EXPECT_EQ(r.counts.duplicate, 3);
        EXPECT_EQ(r.counts.degenerate, 3);
        EXPECT_EQ(r.counts.nonfinite, 2);
        EXPECT_EQ(r.mesh.nf(), clean.mesh.nf() + 2);
        EXPECT_EQ(r.mesh.nv(), clean.mesh.nv()) << "dropped triangles number no vertex";
    }
}

// Moves the vertex of key to p in every triangle of the slabs.
void move_key(std::vector<fixture_slab>& slabs, fls::weld_key key, const float* p)
{
    for (auto& s : slabs)
        for (std::size_t v = 0; v < s.keys.size(); ++v)
            if (s.keys[v] == key) std::copy(p, p + 3, s.welded.begin() + 3 * v);
}

TEST(OutputWelder, ZeroAreaFacesStayUnlessAskedSoTheMeshStaysClosed)
{
    const ring_sphere sphere{8, 10};
    std::vector<fixture_slab> slabs = sphere.slabs(3);
    // Squeeze a face of band 2 flat: its third corner onto the middle of its
    // first edge, in every face that uses it.
    const fixture_slab& s = slabs[0];
    const long t = 2 * sphere.m * 2 - 2 * sphere.m + 4;
    const float* q = &s.welded[9 * t];
    const float mid[3] = {(q[0] + q[3]) / 2, (q[1] + q[4]) / 2, (q[2] + q[5]) / 2};
    const fls::weld_key moved = s.keys[3 * t + 2];
    move_key(slabs, moved, mid);
    const welded_result kept = weld_all(slabs);
    EXPECT_EQ(kept.mesh.nf(), sphere.faces());
    EXPECT_EQ(kept.counts.degenerate, 0);
    EXPECT_EQ(check_edges(kept.mesh).open, 0);
    const welded_result dropped = weld_all(slabs, {nullptr, nullptr}, std::numeric_limits<std::int64_t>::max(), true);
    EXPECT_GE(dropped.counts.degenerate, 1);
    EXPECT_EQ(dropped.mesh.nf(), sphere.faces() - dropped.counts.degenerate);
    EXPECT_GT(check_edges(dropped.mesh).open, 0) << "dropping a face of the closed mesh opens it";
}

TEST(OutputWelder, RefusesMoreVerticesThanTheFormatIndexes)
{
    const ring_sphere sphere{6, 8};
    qorcu_test::stderr_capture cap;
    const welded_result r = weld_all(sphere.slabs(2), {nullptr, nullptr}, sphere.vertices() - 1);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(cap.text(), "error: mesh: the mesh has more than " + std::to_string(sphere.vertices() - 1) +
                              " vertices, more than the format can index\n");
}

TEST(OutputWelder, TriangleSoupGrowsTheTablesMidSlab)
{
    // Every corner its own key: three times as many vertices as the slab's
    // tables are first sized for.
    fixture_slab s;
    s.k1 = 1;
    for (int t = 0; t < 5000; ++t) {
        const float a[3] = {float(t), 0, 0}, b[3] = {float(t), 1, 0}, c[3] = {float(t), 0, 1};
        const std::uint64_t id = 3 * static_cast<std::uint64_t>(t);
        s.add(a, b, c, ring_sphere::key(id), ring_sphere::key(id + 1), ring_sphere::key(id + 2));
    }
    s.add(&s.welded[9 * 17], &s.welded[9 * 17 + 3], &s.welded[9 * 17 + 6], s.keys[3 * 17], s.keys[3 * 17 + 1],
          s.keys[3 * 17 + 2]);
    const welded_result r = weld_all({s});
    EXPECT_EQ(r.mesh.nv(), 15000);
    EXPECT_EQ(r.mesh.nf(), 5000);
    EXPECT_EQ(r.counts.duplicate, 1);
    for (long i = 0; i < 3 * 15000; ++i) ASSERT_EQ(r.mesh.xyz[i], s.welded[i]);
    for (long i = 0; i < 15000; ++i) ASSERT_EQ(r.mesh.faces[i], i);
}

TEST(OutputWelder, ManyVerticesGrowTheTablesAndStayExact)
{
    const ring_sphere sphere{40, 500};
    const welded_result r = weld_all(sphere.slabs(7));
    ASSERT_EQ(r.rc, 1);
    EXPECT_EQ(r.mesh.nv(), sphere.vertices());
    const edge_report e = check_edges(r.mesh);
    EXPECT_EQ(e.euler, 2);
    EXPECT_EQ(e.open, 0);
}

} // namespace
