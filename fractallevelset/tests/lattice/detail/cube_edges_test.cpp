// The tables the cube passes read instead of recomputing: the cube's 50
// tetrahedron edges and their slots, the inside bits of its tetrahedra, the
// 15 values of a cube from the lattices, and the bit counts of the vertex
// table.
#include "fractallevelset/lattice/detail/cube_edges.hpp"
#include "fractallevelset/lattice/geometry.hpp"
#include "fractallevelset/lattice/detail/vertex_slots.hpp"
#include "fractallevelset/lattice/detail/weld_keys.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace fls = qorcuda::fractallevelset;

namespace {

TEST(CubeEdges, EveryTetrahedronEdgeIsOneCubeEdgeOfTheSamePoints)
{
    std::set<std::pair<int, int>> pairs;
    std::set<int> used;
    const int ends[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    for (int t = 0; t < 24; ++t)
        for (int e = 0; e < 6; ++e) {
            const int c = fls::cube_tet_edge(t, e);
            ASSERT_GE(c, 0);
            ASSERT_LT(c, fls::cube_edge_count);
            int na, nb;
            fls::cube_edge_points(c, na, nb);
            const int pa = fls::detail::mt_tet_point(t, ends[e][0]), pb = fls::detail::mt_tet_point(t, ends[e][1]);
            EXPECT_EQ(std::minmax(na, nb), std::minmax(pa, pb)) << "tetrahedron " << t << " edge " << e;
            int u, v;
            fls::weld_edge_ends(e, u, v);
            EXPECT_EQ(u, ends[e][0]);
            EXPECT_EQ(v, ends[e][1]);
            used.insert(c);
        }
    for (int c = 0; c < fls::cube_edge_count; ++c) {
        int na, nb;
        fls::cube_edge_points(c, na, nb);
        pairs.insert(std::minmax(na, nb));
    }
    EXPECT_EQ(static_cast<int>(used.size()), fls::cube_edge_count);
    EXPECT_EQ(static_cast<int>(pairs.size()), fls::cube_edge_count) << "two cube edges name the same points";
}

// The table of slots moves with the cube and is edge_slot of the edge's points.
TEST(CubeEdges, SlotOfEveryCubeEdgeIsItsPointsEdgeSlot)
{
    const int cubes[][3] = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {5, 4, 2}};
    for (const auto& c : cubes)
        for (int e = 0; e < fls::cube_edge_count; ++e) {
            int na, nb;
            fls::cube_edge_points(e, na, nb);
            const fls::vertex_slot want =
                fls::edge_slot(fls::cube_slot_point(c[0], c[1], c[2], na), fls::cube_slot_point(c[0], c[1], c[2], nb));
            const fls::vertex_slot got = fls::cube_edge_slot(c[0], c[1], c[2], e);
            EXPECT_EQ(got.h, want.h) << "edge " << e;
            EXPECT_EQ(got.b, want.b) << "edge " << e;
            EXPECT_EQ(got.a, want.a) << "edge " << e;
            EXPECT_EQ(got.d, want.d) << "edge " << e;
        }
}

// The table of a cell's slots names the points slot_points gives, as numbered
// in the cell's own cube.
TEST(CubeEdges, CellSlotTableNamesEverySlotsPoints)
{
    const int nx = 4, ny = 3, nl = 2;
    for (int h = 0; h < 2 * nl; ++h)
        for (int b = 0; b < ny; ++b)
            for (int a = 0; a < nx; ++a)
                for (int d = 0; d < (h % 2 == 0 ? fls::plane_cell_slots : fls::layer_cell_slots); ++d) {
                    fls::slot_point p, q;
                    ASSERT_TRUE(fls::slot_points(fls::vertex_slot{h, b, a, d}, nx, ny, p, q));
                    int na, nb;
                    fls::cell_slot_points(h, d, na, nb);
                    EXPECT_EQ(na, fls::cube_point_number(a, b, h / 2, p)) << "sheet " << h << " slot " << d;
                    EXPECT_EQ(nb, fls::cube_point_number(a, b, h / 2, q)) << "sheet " << h << " slot " << d;
                    int ox, oy, oz;
                    EXPECT_EQ(fls::lattice_of_point(na, ox, oy, oz), p.kind);
                    EXPECT_EQ(a + ox, p.a);
                    EXPECT_EQ(b + oy, p.b);
                    EXPECT_EQ(h / 2 + oz, p.c);
                }
}

// Inside bits under the welded sign rule, zeros of both signs and NaN outside.
TEST(CubeEdges, TetrahedronInsideBitsAreThoseOfItsValues)
{
    const float values[5] = {-1.0f, 0.0f, -0.0f, 2.0f, std::nanf("")};
    fls::mtcube cube;
    std::uint32_t state = 12345u;
    for (int round = 0; round < 200; ++round) {
        for (int n = 0; n < 15; ++n) {
            state = state * 1664525u + 1013904223u;
            cube.fevals[n] = values[(state >> 16) % 5];
        }
        const int inside = fls::cube_inside_bits(cube.fevals);
        for (int n = 0; n < 15; ++n) EXPECT_EQ((inside >> n) & 1, cube.fevals[n] < 0.0f ? 1 : 0);
        for (int t = 0; t < 24; ++t)
            EXPECT_EQ(fls::cube_tet_inside(inside, t), fls::weld_tet_inside(cube.get_feinds(t))) << "tetrahedron " << t;
    }
}

// The count from sign bits is mt_count_triangles for every pattern of signs
// (zero and NaN sharing sign 0), and a cube's count its count_triangles.
TEST(CubeEdges, TriangleCountsFromSignBitsAreTheReferenceCounts)
{
    const float values[4] = {-1.0f, 0.0f, 1.0f, std::nanf("")};
    for (int pattern = 0; pattern < 256; ++pattern) {
        fls::tetrahedron_feinds fe;
        int below = 0, above = 0;
        for (int n = 0; n < 4; ++n) {
            fe.fevals[n] = values[(pattern >> (2 * n)) & 3];
            below |= (fe.fevals[n] < 0.0f ? 1 : 0) << n;
            above |= (fe.fevals[n] > 0.0f ? 1 : 0) << n;
        }
        EXPECT_EQ(fls::tet_count_signs(below, above), fls::mt_count_triangles(fe)) << "pattern " << pattern;
    }
    fls::mtcube cube;
    std::uint32_t state = 99u;
    for (int round = 0; round < 500; ++round) {
        for (int n = 0; n < 15; ++n) {
            state = state * 1664525u + 1013904223u;
            cube.fevals[n] = values[(state >> 16) % 4];
        }
        EXPECT_EQ(fls::cube_count_triangles(cube.fevals), cube.count_triangles());
    }
}

// The written-out loads give every cube of a slab the value of each of its
// points' lattice at the point's index.
// Without NaN samples the count of every one of the 2^15 inside patterns is
// the reference count of its cube and the welded count, tetrahedron by
// tetrahedron summed, and its tetrahedra with triangles those the
// reference counts give triangles.
TEST(CubeEdges, OneRuleCountIsBothCountsForEveryInsidePattern)
{
    fls::mtcube cube;
    for (int inside = 0; inside < (1 << 15); ++inside) {
        for (int n = 0; n < 15; ++n) cube.fevals[n] = ((inside >> n) & 1) != 0 ? -1.0f : 1.0f;
        int welded = 0;
        std::uint32_t with = 0;
        for (int t = 0; t < 24; ++t) {
            welded += fls::weld_count_inside(fls::cube_tet_inside(inside, t));
            if (fls::mt_count_triangles(cube.get_feinds(t)) != 0) with |= std::uint32_t(1) << t;
        }
        ASSERT_EQ(fls::cube_tets_with_triangles(inside), with) << "inside " << std::hex << inside;
        const int got = fls::cube_count_one_rule(inside);
        ASSERT_EQ(got, welded) << "inside " << std::hex << inside;
        ASSERT_EQ(got, cube.count_triangles()) << "inside " << std::hex << inside;
        ASSERT_EQ(got, fls::weld_count_cube(cube)) << "inside " << std::hex << inside;
    }
}

TEST(LatticeCubeValues, EveryPointIsItsLatticesValue)
{
    fls::slab_lattices s{};
    s.nx = 3;
    s.ny = 4;
    s.nl = 2;
    std::vector<float> values[fls::lattice_kinds];
    float next = 1.0f;
    for (int kind = 0; kind < fls::lattice_kinds; ++kind) {
        values[kind].resize(static_cast<std::size_t>(fls::lattice_layers(s, kind)) *
                            fls::lattice_layer_points(s, kind));
        for (float& v : values[kind]) {
            v = next;
            next += 1.0f;
        }
        s.values[kind] = values[kind].data();
    }
    // An exact zero enters as the zero sample.
    values[fls::lattice_centre][1] = 0.0f;
    for (int l = 0; l < s.nl; ++l)
        for (int j = 0; j < s.ny; ++j)
            for (int i = 0; i < s.nx; ++i) {
                float f[15];
                fls::lattice_cube_values(s, i, j, l, f);
                for (int n = 0; n < 15; ++n) {
                    int ox, oy, oz;
                    const int kind = fls::lattice_of_point(n, ox, oy, oz);
                    const float want = fls::mt_sample_value(
                        values[kind][static_cast<std::size_t>(fls::lattice_index(s, kind, i + ox, j + oy, l + oz))]);
                    EXPECT_EQ(f[n], want) << "cube " << i << " " << j << " " << l << " point " << n;
                }
            }
}

TEST(VertexSlotBits, PopcountAndLowestBitOfWords)
{
    const std::uint64_t words[] = {1u,
                                   2u,
                                   3u,
                                   0x8000000000000000u,
                                   0xffffffffffffffffu,
                                   0x00f0000000000100u,
                                   0x5555555555555555u,
                                   0x123456789abcdef0u};
    EXPECT_EQ(fls::slot_popcount(0), 0);
    for (std::uint64_t x : words) {
        int n = 0, low = -1;
        for (int b = 63; b >= 0; --b)
            if (((x >> b) & 1u) != 0) {
                ++n;
                low = b;
            }
        EXPECT_EQ(fls::slot_popcount(x), n) << std::hex << x;
        EXPECT_EQ(fls::slot_lowest_bit(x), low) << std::hex << x;
    }
}

} // namespace
