// Where the welded mesh is put: the box scaled to size with its lower corner
// at the origin, the polar axis turned up, facets keeping their turn, and
// positions the welded formats keep apart kept apart at any size.
#include "fractallevelset/mesh/placement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

namespace fls = qorcuda::fractallevelset;

const float lo[3] = {-1.2f, -1.2f, -1.2f};
const float hi[3] = {1.2f, 1.2f, 1.2f};

fls::placement placed(double size, fls::up_axis up) { return fls::make_placement(lo, hi, size, up); }

TEST(Placement, SizeAndUpKeepPositionsOnlyWhenBothAreTheirDefaults)
{
    EXPECT_TRUE(fls::placement_is_identity(placed(0.0, fls::up_axis::y)));
    EXPECT_FALSE(fls::placement_is_identity(placed(0.0, fls::up_axis::z)));
    EXPECT_FALSE(fls::placement_is_identity(placed(80.0, fls::up_axis::y)));
    const float p[3] = {0.25f, -0.5f, 1.0f};
    float q[3];
    fls::place_point(placed(0.0, fls::up_axis::y), p, q);
    EXPECT_EQ(q[0], p[0]);
    EXPECT_EQ(q[1], p[1]);
    EXPECT_EQ(q[2], p[2]);
}

TEST(Placement, TheBoxGoesToSizeFromTheOriginWithItsYAxisUp)
{
    const fls::placement p = placed(80.0, fls::up_axis::z);
    // The box's corners, and its poles along y, which stand on z.
    const struct {
        float in[3];
        float out[3];
    } cases[] = {
        {{-1.2f, -1.2f, -1.2f}, {0.0f, 80.0f, 0.0f}}, {{1.2f, 1.2f, 1.2f}, {80.0f, 0.0f, 80.0f}},
        {{0.0f, -1.2f, 0.0f}, {40.0f, 40.0f, 0.0f}},  {{0.0f, 1.2f, 0.0f}, {40.0f, 40.0f, 80.0f}},
        {{0.0f, 0.0f, 1.2f}, {40.0f, 0.0f, 40.0f}},
    };
    for (auto const& c : cases) {
        float q[3];
        fls::place_point(p, c.in, q);
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(q[a], c.out[a], 1e-4) << a;
    }
    // A box longer along x: x is the largest extent and spans the size.
    const float wide_hi[3] = {3.6f, 1.2f, 1.2f};
    const fls::placement w = fls::make_placement(lo, wide_hi, 10.0, fls::up_axis::y);
    float q[3];
    fls::place_point(w, wide_hi, q);
    EXPECT_NEAR(q[0], 10.0f, 1e-5);
    EXPECT_NEAR(q[1], 10.0f * 2.4f / 4.8f, 1e-5);
}

TEST(Placement, TheTurnIsARotationSoFacetsKeepTheirNormals)
{
    const fls::placement p = placed(5.0, fls::up_axis::z);
    const float t[9] = {0.1f, 0.2f, 0.3f, 0.9f, 0.1f, -0.2f, -0.3f, 0.7f, 0.4f};
    float q[9];
    for (int c = 0; c < 3; ++c) fls::place_point(p, t + 3 * c, q + 3 * c);
    auto normal = [](const float* v, double n[3]) {
        double e1[3], e2[3];
        for (int a = 0; a < 3; ++a) {
            e1[a] = double(v[3 + a]) - v[a];
            e2[a] = double(v[6 + a]) - v[a];
        }
        n[0] = e1[1] * e2[2] - e1[2] * e2[1];
        n[1] = e1[2] * e2[0] - e1[0] * e2[2];
        n[2] = e1[0] * e2[1] - e1[1] * e2[0];
        const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int a = 0; a < 3; ++a) n[a] /= l;
    };
    double before[3], after[3];
    normal(t, before);
    normal(q, after);
    const float b[3] = {float(before[0]), float(before[1]), float(before[2])};
    float turned[3];
    fls::place_direction(p, b, turned);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(after[a], turned[a], 1e-5) << a;
    EXPECT_NEAR(std::sqrt(turned[0] * turned[0] + turned[1] * turned[1] + turned[2] * turned[2]), 1.0, 1e-6);
}

TEST(Placement, PositionsTheWeldedMarginKeepsApartStayApartAtAnySize)
{
    // Welded vertices differ by at least 64 float steps at the box's largest
    // coordinate along some axis; placed, they must still differ.
    const float u = std::nextafter(1.2f, 2.0f) - 1.2f;
    for (double size : {0.001, 1.0, 80.0, 1e6}) {
        for (fls::up_axis up : {fls::up_axis::y, fls::up_axis::z}) {
            const fls::placement p = placed(size, up);
            long merged = 0;
            for (int i = 0; i < 2000; ++i) {
                const float base[3] = {-1.2f + 0.0012f * i, 1.2f - 0.0011f * i, -1e-6f * i};
                for (int a = 0; a < 3; ++a) {
                    float other[3] = {base[0], base[1], base[2]};
                    other[a] += 64.0f * u;
                    float q0[3], q1[3];
                    fls::place_point(p, base, q0);
                    fls::place_point(p, other, q1);
                    if (q0[0] == q1[0] && q0[1] == q1[1] && q0[2] == q1[2]) ++merged;
                }
            }
            EXPECT_EQ(merged, 0) << size;
        }
    }
}

TEST(Placement, APlacedSlabHoldsPlacedVerticesAndTriangles)
{
    const std::vector<float> v = {0.0f, 1.2f, 0.0f, 1.2f, 0.0f, -1.2f};
    fls::slab_mesh s{};
    s.nvertices = 2;
    s.vertices = v.data();
    s.nwelded = 0;
    s.welded = nullptr;
    std::vector<float> scratch;
    const fls::placement p = placed(80.0, fls::up_axis::z);
    const fls::slab_mesh q = fls::placed_slab(p, s, &scratch);
    EXPECT_EQ(q.nvertices, 2);
    EXPECT_EQ(q.welded, nullptr);
    EXPECT_NEAR(q.vertices[2], 80.0f, 1e-4);
    EXPECT_NEAR(q.vertices[3], 80.0f, 1e-4);
    EXPECT_NEAR(q.vertices[4], 80.0f, 1e-4);
    EXPECT_EQ(fls::placed_slab(placed(0.0, fls::up_axis::y), s, &scratch).vertices, v.data());
    // Normals turn with the mesh and keep their length; a size alone leaves them.
    const std::vector<float> n = {0.0f, 1.0f, 0.0f, 0.6f, 0.0f, 0.8f};
    s.normals = n.data();
    const fls::slab_mesh t = fls::placed_slab(p, s, &scratch);
    const std::vector<float> turned(t.normals, t.normals + 6);
    EXPECT_EQ(turned, (std::vector<float>{0.0f, 0.0f, 1.0f, 0.6f, -0.8f, 0.0f}));
    EXPECT_EQ(fls::placed_slab(placed(80.0, fls::up_axis::y), s, &scratch).normals, n.data());
}

} // namespace
