// Welded vertex positions: the parameter bound of a box and grid, the vertex
// kept strictly inside its edge, and distinct positions for the vertices of
// distinct edges wherever the bound holds.
#include "fractallevelset/lattice/weld_position.hpp"
#include "fractallevelset/qorcufracls_mtcube.hpp"
#include "testsupport/mesher_grid.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

namespace fls = qorcuda::fractallevelset;
using qorcuda::cuvec3f;

namespace {

// The float step above |v|'s binade start, as the rule takes it.
double step_at(float v)
{
    const float m = std::fabs(v);
    int e = 0;
    std::frexp(m, &e);
    return std::ldexp(1.0, e - 24);
}

double expected_epsilon(fls::marchingtet_pars const& p)
{
    const float lo[3] = {p.xyz_min.x, p.xyz_min.y, p.xyz_min.z}, hi[3] = {p.xyz_max.x, p.xyz_max.y, p.xyz_max.z};
    const int n[3] = {p.Nx, p.Ny, p.Nz};
    double e = 0.0;
    for (int c = 0; c < 3; ++c) {
        const float h = (hi[c] - lo[c]) / static_cast<float>(n[c]);
        e = std::max(e, 8.0 * step_at(std::max(std::fabs(lo[c]), std::fabs(hi[c]))) / h);
    }
    return e;
}

struct box_case {
    cuvec3f lo, hi;
    int nx, ny, nz;
};

// Boxes near the origin and far from it, coarse and fine, one axis finer.
const box_case boxes[] = {
    {{-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 64, 64, 64},
    {{-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 1, 1, 1},
    {{-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 3250, 3250, 3250},
    {{-1.2f, -1.2f, -1.2f}, {0.3f, 1.2f, 1.2f}, 9, 15, 14},
    {{1000.0f, -1.0f, 2.0f}, {1010.0f, 1.0f, 3.0f}, 1000, 3, 5},
    {{-0.001f, -0.001f, -0.001f}, {0.001f, 0.001f, 0.001f}, 7, 7, 7},
    {{0.5f, 0.5f, 0.5f}, {0.5001f, 0.5001f, 0.5001f}, 10, 2, 2},
    {{-4096.0f, -1.0f, -1.0f}, {-4095.0f, 1.0f, 1.0f}, 10, 2, 2},
};

fls::marchingtet_pars pars_of(box_case const& b)
{
    return qorcu_test::grid(b.lo, b.hi, b.nx, b.ny, b.nz, {0, 1.0f, 10.0f});
}

} // namespace

TEST(WeldPosition, EpsilonIsTheRuleOfTheBoxAndGrid)
{
    for (const box_case& b : boxes) {
        const fls::marchingtet_pars p = pars_of(b);
        SCOPED_TRACE(testing::Message() << b.lo.x << ".." << b.hi.x << " " << b.nx);
        EXPECT_FLOAT_EQ(fls::weld_epsilon_needed(p), static_cast<float>(expected_epsilon(p)));
        EXPECT_GT(fls::weld_epsilon_needed(p), FLT_EPSILON);
        EXPECT_FLOAT_EQ(fls::weld_epsilon(p),
                        static_cast<float>(std::min(8.0 * expected_epsilon(p), double{fls::weld_epsilon_max})));
        EXPECT_GE(fls::weld_epsilon(p), fls::weld_epsilon_needed(p));
    }
    // The default bulb: about 2e-4 of an edge.
    EXPECT_NEAR(fls::weld_epsilon(pars_of(boxes[0])), 2.03e-4, 1e-6);
    // A box whose cubes hold a few float steps needs more than the cap and gets the cap.
    const fls::marchingtet_pars crowded =
        qorcu_test::grid({1000.0f, -1.0f, -1.0f}, {1001.0f, 1.0f, 1.0f}, 1024, 4, 4, {0, 1.0f, 10.0f});
    EXPECT_GT(fls::weld_epsilon_needed(crowded), fls::weld_epsilon_max);
    EXPECT_EQ(fls::weld_epsilon(crowded), fls::weld_epsilon_max);
}

TEST(WeldPosition, TheVertexStaysStrictlyInsideItsEdge)
{
    const float eps = 0.01f, inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    const cuvec3f a(0.0f, 0.0f, 0.0f), b(1.0f, 2.0f, 4.0f);
    struct row {
        float fa, fb, t;
    };
    const row rows[] = {
        {-1.0f, 1.0f, 0.5f},
        {1.0f, -3.0f, 0.25f},
        {0.0f, -1.0f, eps},
        {-1.0f, 0.0f, 1.0f - eps},
        {fls::mt_zero_sample, -1.0f, eps},
        {-1e-30f, 1.0f, eps},
        {-1.0f, 1e-30f, 1 - eps},
        {nan, -1.0f, eps},
        {-1.0f, nan, 1.0f - eps},
        {inf, -inf, 0.5f},
        {FLT_MAX, -FLT_MAX, 0.5f},
        {-FLT_MAX, 1.0f, 1.0f - eps},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.fa << " " << r.fb);
        const cuvec3f p = fls::weld_position(a, r.fa, b, r.fb, eps);
        EXPECT_FLOAT_EQ(p.x, r.t);
        EXPECT_FLOAT_EQ(p.y, 2.0f * r.t);
        EXPECT_FLOAT_EQ(p.z, 4.0f * r.t);
    }
    // A coordinate both ends share is kept to the bit (a vertex on a box face stays on it).
    const cuvec3f p = fls::weld_position({1.2f, 0.3f, -1.2f}, -0.7f, {1.2f, 0.35f, -1.15f}, 0.3f, eps);
    EXPECT_EQ(p.x, 1.2f);
    EXPECT_GT(p.y, 0.3f);
}

// Every edge of a cube's 24 tetrahedra, with its vertex at either bound and in
// the middle: the positions of distinct edges differ, and none is a sample
// point. Cubes at the box's corners and centre, where the float steps differ.
TEST(WeldPosition, DistinctEdgesHaveDistinctPositions)
{
    for (const box_case& b : boxes) {
        const fls::marchingtet_pars p = pars_of(b);
        SCOPED_TRACE(testing::Message() << b.lo.x << ".." << b.hi.x << " " << b.nx);
        ASSERT_LT(fls::weld_epsilon_needed(p), fls::weld_epsilon_max);
        // The bound in use and the least one the rule allows.
        for (const float eps : {fls::weld_epsilon(p), fls::weld_epsilon_needed(p)}) {
            const long nxy = static_cast<long>(p.Nx) * p.Ny;
            const long last = nxy * p.Nz - 1;
            for (long index : {0L, last / 2, last, static_cast<long>(p.Nx - 1)}) {
                fls::mtcube cube;
                fls::mtgetcube(p, index, cube);
                std::set<std::pair<int, int>> edges;
                for (int t = 0; t < 24; ++t)
                    for (int u = 0; u < 4; ++u)
                        for (int v = u + 1; v < 4; ++v) {
                            const int na = fls::detail::mt_tet_point(t, u), nb = fls::detail::mt_tet_point(t, v);
                            edges.insert({std::min(na, nb), std::max(na, nb)});
                        }
                std::set<std::array<float, 3>> points, seen;
                for (int n = 0; n < 15; ++n) {
                    const cuvec3f q = cube.get_point(n);
                    points.insert({q.x, q.y, q.z});
                }
                ASSERT_EQ(points.size(), 15u);
                long positions = 0;
                for (const auto& e : edges)
                    for (const std::pair<float, float>& f :
                         {std::pair<float, float>{0.0f, -1.0f}, {-1.0f, 0.0f}, {-1.0f, 1.0f}}) {
                        const cuvec3f q = fls::weld_position(cube.get_point(e.first), f.first, cube.get_point(e.second),
                                                             f.second, eps);
                        const std::array<float, 3> k{q.x, q.y, q.z};
                        EXPECT_EQ(points.count(k), 0u) << e.first << "-" << e.second;
                        seen.insert(k);
                        ++positions;
                    }
                EXPECT_EQ(static_cast<long>(seen.size()), positions) << "cube " << index << ", eps " << eps;
            }
        }
    }
}
