#include "fractallevelset/simplify/edge_collapse.hpp"
#include "fractallevelset/simplify/point_triangle.hpp"

#include "testsupport/joined_mesh.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <algorithm>
#include <map>
#include <utility>

namespace fls = qorcuda::fractallevelset;

namespace {

// A sphere of radius r about c: an octahedron split n times, faces outward.
void add_sphere(fls::collapse_window* w, const double c[3], double r, int n)
{
    std::vector<std::array<double, 3>> v = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    std::vector<std::array<int, 3>> f = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                                         {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    for (int s = 0; s < n; ++s) {
        std::map<std::pair<int, int>, int> mid;
        auto half = [&](int a, int b) {
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            auto it = mid.find(key);
            if (it != mid.end()) return it->second;
            std::array<double, 3> m{};
            double l = 0;
            for (int i = 0; i < 3; ++i) {
                m[i] = v[a][i] + v[b][i];
                l += m[i] * m[i];
            }
            for (double& x : m) x /= std::sqrt(l);
            v.push_back(m);
            return mid[key] = static_cast<int>(v.size() - 1);
        };
        std::vector<std::array<int, 3>> g;
        for (auto const& t : f) {
            const int ab = half(t[0], t[1]), bc = half(t[1], t[2]), ca = half(t[2], t[0]);
            g.push_back({t[0], ab, ca});
            g.push_back({ab, t[1], bc});
            g.push_back({ca, bc, t[2]});
            g.push_back({ab, bc, ca});
        }
        f.swap(g);
    }
    const int base = static_cast<int>(w->xyz.size() / 3);
    for (auto const& p : v)
        for (int i = 0; i < 3; ++i) w->xyz.push_back(static_cast<float>(c[i] + r * p[i]));
    for (auto const& t : f)
        for (int i : t) w->faces.push_back(base + i);
}

// The faces of w with no corner below z = 0.
std::vector<std::int32_t> upper_faces(fls::collapse_window const& w)
{
    std::vector<std::int32_t> upper;
    for (std::size_t f = 0; f < w.faces.size(); f += 3) {
        bool up = true;
        for (int i = 0; i < 3; ++i) up = up && w.xyz[3 * w.faces[f + i] + 2] >= 0.0f;
        if (up) upper.insert(upper.end(), w.faces.begin() + f, w.faces.begin() + f + 3);
    }
    return upper;
}

qorcu_test::joined_report joined(fls::collapse_window const& w)
{
    qorcu_test::soup s;
    for (std::int32_t i : w.faces)
        for (int c = 0; c < 3; ++c) s.xyz.push_back(w.xyz[3 * i + c]);
    const float lo[3] = {-10, -10, -10}, hi[3] = {10, 10, 10};
    return qorcu_test::join_by_position(s, lo, hi);
}

// The largest distance of a point of pts from the faces of w.
double farthest(std::vector<float> const& pts, fls::collapse_window const& w)
{
    double worst = 0;
    for (std::size_t p = 0; p < pts.size(); p += 3) {
        const double x[3] = {pts[p], pts[p + 1], pts[p + 2]};
        double least = 1e300;
        for (std::size_t f = 0; f < w.faces.size(); f += 3) {
            double c[3][3];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) c[i][j] = w.xyz[3 * w.faces[f + i] + j];
            least = std::min(least, fls::point_triangle_distance2(x, c[0], c[1], c[2]));
        }
        worst = std::max(worst, std::sqrt(least));
    }
    return worst;
}

struct sphere_case {
    int splits;
    long target;
    double bound;
    bool reaches; // the target is within the bound
};

class collapse_sphere : public ::testing::TestWithParam<sphere_case> {};

TEST_P(collapse_sphere, stays_closed_and_within_the_bound)
{
    const sphere_case k = GetParam();
    fls::collapse_window w;
    const double c[3] = {0.25, -0.5, 1.0};
    add_sphere(&w, c, 1.0, k.splits);
    const std::vector<float> full = w.xyz;
    const long before = static_cast<long>(w.faces.size() / 3);
    fls::collapse_limits lim;
    lim.target_faces = k.target;
    lim.bound = k.bound;
    lim.scale = 0.01;
    const fls::collapse_result r = fls::collapse_edges(&w, lim);
    EXPECT_TRUE(r.sound);
    EXPECT_EQ(r.faces_before, before);
    EXPECT_EQ(r.faces_after, static_cast<long>(w.faces.size() / 3));
    if (k.reaches) {
        EXPECT_LE(r.faces_after, std::max(k.target, 4L) + 1);
    } else {
        EXPECT_EQ(r.faces_after, before);
    }
    EXPECT_LE(r.largest_distance, k.bound);
    const qorcu_test::joined_report j = joined(w);
    EXPECT_EQ(j.nonmanifold, 0);
    EXPECT_EQ(j.repeated, 0);
    EXPECT_EQ(j.boundary, 0);
    EXPECT_EQ(j.degenerate + j.zero_area, 0);
    EXPECT_EQ(j.components, 1);
    EXPECT_EQ(j.euler, 2);
    EXPECT_GT(j.volume, 0.0);
    // Every vertex of the full sphere lies within the bound of the simplified one,
    // and the points the faces hold are the removed ones.
    EXPECT_LE(farthest(full, w), k.bound + 1e-6);
    EXPECT_EQ(w.points.size() / 3 + static_cast<std::size_t>(j.vertices), full.size() / 3);
}

INSTANTIATE_TEST_SUITE_P(table, collapse_sphere,
                         ::testing::Values(sphere_case{4, 512, 0.05, true}, sphere_case{5, 1000, 0.02, true},
                                           sphere_case{3, 0, 10.0, true}, sphere_case{3, 100, 0.0, false}));

// A 3 x 3 torus: every vertex neighbours six of the eight others, so each
// collapse would give an edge three faces or pinch a vertex. None is made.
TEST(collapse_edges, refuses_every_collapse_of_the_smallest_torus)
{
    fls::collapse_window w;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double a = 2 * M_PI * i / 3, b = 2 * M_PI * j / 3;
            w.xyz.push_back(static_cast<float>((2 + std::cos(b)) * std::cos(a)));
            w.xyz.push_back(static_cast<float>((2 + std::cos(b)) * std::sin(a)));
            w.xyz.push_back(static_cast<float>(std::sin(b)));
        }
    auto id = [](int i, int j) { return 3 * (i % 3) + j % 3; };
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            for (int x : {id(i, j), id(i + 1, j), id(i + 1, j + 1)}) w.faces.push_back(x);
            for (int x : {id(i, j), id(i + 1, j + 1), id(i, j + 1)}) w.faces.push_back(x);
        }
    const std::vector<std::int32_t> before = w.faces;
    fls::collapse_limits lim;
    lim.bound = 100.0;
    const fls::collapse_result r = fls::collapse_edges(&w, lim);
    EXPECT_TRUE(r.sound);
    EXPECT_EQ(r.collapses, 0);
    EXPECT_GT(r.refused, 0);
    EXPECT_EQ(w.faces, before);
    EXPECT_EQ(joined(w).nonmanifold, 0);
}

// Two spheres a hair apart, simplified as far as they go: still two pieces,
// each closed; the smallest closed piece (a tetrahedron) is not folded flat.
TEST(collapse_edges, keeps_two_close_pieces_apart_and_whole)
{
    fls::collapse_window w;
    const double a[3] = {0, 0, 0}, b[3] = {2.001, 0, 0};
    add_sphere(&w, a, 1.0, 3);
    add_sphere(&w, b, 1.0, 3);
    fls::collapse_limits lim;
    lim.bound = 10.0;
    const fls::collapse_result r = fls::collapse_edges(&w, lim);
    EXPECT_TRUE(r.sound);
    const qorcu_test::joined_report j = joined(w);
    EXPECT_EQ(j.components, 2);
    EXPECT_EQ(j.boundary, 0);
    EXPECT_EQ(j.nonmanifold, 0);
    EXPECT_GE(j.smallest_component, 4);
    EXPECT_LT(r.faces_after, 100);
}

// Vertices on open edges and fixed ones stay. Half a sphere cut by z = 0:
// its rim is open, its pole fixed.
TEST(collapse_edges, keeps_open_rims_and_fixed_vertices)
{
    fls::collapse_window w;
    const double c[3] = {0, 0, 0};
    add_sphere(&w, c, 1.0, 4);
    w.faces = upper_faces(w);
    const long nv = static_cast<long>(w.xyz.size() / 3);
    w.fixed.assign(nv, 0);
    std::vector<int> rim, top;
    for (long i = 0; i < nv; ++i) {
        if (w.xyz[3 * i + 2] == 0.0f) rim.push_back(static_cast<int>(i));
        if (w.xyz[3 * i + 2] == 1.0f) {
            w.fixed[i] = 1;
            top.push_back(static_cast<int>(i));
        }
    }
    fls::collapse_limits lim;
    lim.bound = 10.0;
    const fls::collapse_result r = fls::collapse_edges(&w, lim);
    EXPECT_TRUE(r.sound);
    EXPECT_GT(r.collapses, 0);
    std::vector<int> used(nv, 0);
    for (std::int32_t i : w.faces) used[i] = 1;
    for (int i : rim) EXPECT_EQ(used[i], 1);
    for (int i : top) EXPECT_EQ(used[i], 1);
}

// A closed half sphere whose flat side (z = 0) is a box face: its vertices go
// only into vertices on it, so the flat side stays flat, facing out, and the
// piece stays closed.
TEST(collapse_edges, keeps_a_cap_on_its_box_face)
{
    fls::collapse_window w;
    const double c[3] = {0, 0, 0};
    add_sphere(&w, c, 1.0, 4);
    std::vector<std::int32_t> upper = upper_faces(w);
    // The cap: a fan from a centre to the rim, in turn, facing -z.
    std::vector<std::pair<double, int>> rim;
    const long nv0 = static_cast<long>(w.xyz.size() / 3);
    for (long i = 0; i < nv0; ++i)
        if (w.xyz[3 * i + 2] == 0.0f) rim.push_back({std::atan2(w.xyz[3 * i + 1], w.xyz[3 * i]), static_cast<int>(i)});
    std::sort(rim.begin(), rim.end());
    const int centre = static_cast<int>(nv0);
    for (float x : {0.0f, 0.0f, 0.0f}) w.xyz.push_back(x);
    for (std::size_t i = 0; i < rim.size(); ++i)
        for (int x : {centre, rim[(i + 1) % rim.size()].second, rim[i].second}) upper.push_back(x);
    w.faces = upper;
    const long nv = static_cast<long>(w.xyz.size() / 3);
    w.planes.assign(nv, 0);
    for (long i = 0; i < nv; ++i)
        if (w.xyz[3 * i + 2] == 0.0f) w.planes[i] = 16;
    ASSERT_EQ(joined(w).boundary, 0);
    ASSERT_GT(joined(w).volume, 0.0);
    fls::collapse_limits lim;
    lim.target_faces = 60;
    lim.bound = 10.0;
    const fls::collapse_result r = fls::collapse_edges(&w, lim);
    EXPECT_TRUE(r.sound);
    const qorcu_test::joined_report j = joined(w);
    EXPECT_EQ(j.boundary, 0);
    EXPECT_EQ(j.nonmanifold, 0);
    EXPECT_GT(j.volume, 0.0);
    long flat = 0;
    for (std::size_t f = 0; f < w.faces.size(); f += 3) {
        const float* a = &w.xyz[3 * w.faces[f]];
        const float* b = &w.xyz[3 * w.faces[f + 1]];
        const float* d = &w.xyz[3 * w.faces[f + 2]];
        if (a[2] != 0.0f || b[2] != 0.0f || d[2] != 0.0f) continue;
        ++flat;
        const double nz = (b[0] - a[0]) * (d[1] - a[1]) - (b[1] - a[1]) * (d[0] - a[0]);
        EXPECT_LT(nz, 0.0);
    }
    EXPECT_GT(flat, 0);
    EXPECT_LE(r.faces_after, 61);
}

TEST(window_sound, refuses_what_the_checks_catch)
{
    const std::vector<std::int32_t> tet = {0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 3, 2};
    EXPECT_TRUE(fls::window_sound(tet, tet, 4));
    // A face removed opens edges.
    EXPECT_FALSE(fls::window_sound(tet, std::vector<std::int32_t>(tet.begin(), tet.end() - 3), 4));
    // A face turned repeats directed edges.
    std::vector<std::int32_t> turned = tet;
    std::swap(turned[0], turned[1]);
    EXPECT_FALSE(fls::window_sound(tet, turned, 4));
    // A face with a repeated vertex, an index out of range.
    EXPECT_FALSE(fls::window_sound(tet, {0, 0, 1}, 4));
    EXPECT_FALSE(fls::window_sound(tet, {0, 1, 7}, 4));
    // Two pieces where there was one: a second tetrahedron beside the first.
    std::vector<std::int32_t> two = tet;
    for (std::int32_t x : tet) two.push_back(x + 4);
    EXPECT_FALSE(fls::window_sound(tet, two, 8));
    EXPECT_TRUE(fls::window_sound(two, two, 8));
}

} // namespace
