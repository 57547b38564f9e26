// Property test: with maxiter 0 the field is |p| - r, a sphere. Its mesh is a
// closed, consistently oriented surface of genus 0 once vertices closer than a
// small tolerance are merged; normals point outward; the area approaches 4 pi r^2.
#include "testsupport/mesher.hpp"
#include "testsupport/stdout_capture.hpp"

#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

using namespace mesher_test;

namespace {

using SphereMesh = DeviceTest;

struct merged_mesh {
    std::vector<cuvec3f> vertices;
    std::vector<std::array<int, 3>> triangles; // three distinct vertex ids each
    int collapsed = 0;                         // triangles dropped by the merge
};

// Merges vertices closer than eps (union of every pair found through a hash
// grid of cell eps), then drops triangles left with a repeated vertex.
merged_mesh merge(const float* tris, int ntris, float eps)
{
    const int nv = 3 * ntris;
    std::vector<int> parent(nv);
    for (int i = 0; i < nv; ++i) parent[i] = i;
    auto find = [&](int i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    auto key = [&](long a, long b, long c) { return (a * 73856093L) ^ (b * 19349663L) ^ (c * 83492791L); };
    std::unordered_map<long, std::vector<int>> cells;
    std::vector<std::array<long, 3>> cell_of(nv);
    for (int i = 0; i < nv; ++i) {
        const float* p = tris + 3 * i;
        cell_of[i] = {std::lround(std::floor(p[0] / eps)), std::lround(std::floor(p[1] / eps)),
                      std::lround(std::floor(p[2] / eps))};
        cells[key(cell_of[i][0], cell_of[i][1], cell_of[i][2])].push_back(i);
    }
    for (int i = 0; i < nv; ++i) {
        const float* p = tris + 3 * i;
        for (long dx = -1; dx <= 1; ++dx)
            for (long dy = -1; dy <= 1; ++dy)
                for (long dz = -1; dz <= 1; ++dz) {
                    auto it = cells.find(key(cell_of[i][0] + dx, cell_of[i][1] + dy, cell_of[i][2] + dz));
                    if (it == cells.end()) continue;
                    for (int j : it->second) {
                        const float* q = tris + 3 * j;
                        const float d = std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                                                  (p[2] - q[2]) * (p[2] - q[2]));
                        if (d < eps) parent[find(i)] = find(j);
                    }
                }
    }
    merged_mesh m;
    std::map<int, int> id;
    for (int i = 0; i < nv; ++i) {
        const int r = find(i);
        if (id.emplace(r, static_cast<int>(m.vertices.size())).second)
            m.vertices.emplace_back(tris[3 * r], tris[3 * r + 1], tris[3 * r + 2]);
    }
    for (int t = 0; t < ntris; ++t) {
        const int a = id[find(3 * t)], b = id[find(3 * t + 1)], c = id[find(3 * t + 2)];
        if (a == b || b == c || a == c) {
            ++m.collapsed;
            continue;
        }
        m.triangles.push_back({a, b, c});
    }
    return m;
}

fls::triangle triangle_at(const float* b)
{
    fls::triangle t;
    t.p0 = cuvec3f(b[0], b[1], b[2]);
    t.p1 = cuvec3f(b[3], b[4], b[5]);
    t.p2 = cuvec3f(b[6], b[7], b[8]);
    return t;
}

// No sample value of the grid is exactly zero, so no crossing is lost to an
// exact zero at a tetrahedron's centre vertex.
bool no_zero_samples(fls::marchingtet_pars const& p)
{
    const long N = static_cast<long>(p.Nx) * p.Ny * p.Nz;
    for (long I = 0; I < N; ++I) {
        fls::mtcube c;
        fls::mtgetcube(p, I, c);
        c.eval_function(p.fpars);
        for (float v : c.fevals)
            if (v == 0.0f) return false;
    }
    return true;
}

} // namespace

TEST_F(SphereMesh, ClosedOrientedGenusZeroWithOutwardNormals)
{
    const float r = 0.7f;
    for (int n : {7, 12, 24}) {
        SCOPED_TRACE(n);
        const auto p = sphere_grid(n, n + 1, n - 1, r);
        ASSERT_TRUE(no_zero_samples(p));
        fls::bagoftriangles bag;
        qorcu_test::captured_stdout([&] { fls::marchingtets_gpu(p, &bag); });
        const int ntris = bag.buffer.length / 9;
        ASSERT_GT(ntris, 100);

        // Outward: every non-degenerate normal points away from the centre.
        int outward = 0;
        for (int t = 0; t < ntris; ++t) {
            const fls::triangle tr = triangle_at(bag.buffer.data + 9 * t);
            if (tr.area() < 1e-9f) continue;
            const cuvec3f c = (tr.p0 + tr.p1 + tr.p2) * (1.0f / 3.0f);
            ASSERT_GT(qorcuda::cuvec3f_dot(tr.normal(), c), 0.0f) << "triangle " << t;
            ++outward;
        }
        EXPECT_GT(outward, ntris * 9 / 10);

        // Closed and consistently oriented: each directed edge once, its reverse once.
        const merged_mesh m = merge(bag.buffer.data, ntris, 2e-6f);
        std::map<std::pair<int, int>, int> directed;
        for (const auto& t : m.triangles)
            for (int k = 0; k < 3; ++k) ++directed[{t[k], t[(k + 1) % 3]}];
        for (const auto& e : directed) {
            ASSERT_EQ(e.second, 1) << "edge used twice in one direction";
            auto rev = directed.find({e.first.second, e.first.first});
            ASSERT_TRUE(rev != directed.end()) << "open edge";
        }
        // One sphere: V - E + F = 2.
        std::set<int> used;
        for (const auto& t : m.triangles) used.insert(t.begin(), t.end());
        const long V = static_cast<long>(used.size());
        const long E = static_cast<long>(directed.size()) / 2;
        const long F = static_cast<long>(m.triangles.size());
        EXPECT_EQ(V - E + F, 2);
    }
}

TEST_F(SphereMesh, AreaApproachesTheSphere)
{
    const float r = 0.7f;
    const double exact = 4.0 * 3.14159265358979 * r * r;
    double previous = 1.0;
    for (int n : {8, 16, 32, 64}) {
        const auto p = sphere_grid(n, n, n, r);
        const float area = fls::marchingtets_area_gpu(p);
        const double err = std::fabs(area - exact) / exact;
        EXPECT_LT(err, previous) << n;
        previous = err;
        // The mesh's own triangles give the same area.
        if (n <= 32) {
            fls::bagoftriangles bag;
            qorcu_test::captured_stdout([&] { fls::marchingtets_gpu(p, &bag); });
            double sum = 0.0;
            for (int t = 0; t + 9 <= bag.buffer.length; t += 9) sum += triangle_at(bag.buffer.data + t).area();
            EXPECT_NEAR(sum, area, 1e-5 * area) << n;
        }
    }
    EXPECT_LT(previous, 0.005);
}
