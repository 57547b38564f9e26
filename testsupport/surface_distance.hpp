#pragma once
// The distance from points to a triangle surface, by a uniform grid of cells
// over the triangles: the largest over the points of the distance to the
// nearest triangle, looked for within a radius.

#include "fractallevelset/simplify/point_triangle.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace qorcu_test {

// The largest distance of a point of points (3 floats each) from the
// triangles (9 floats each); a point with no triangle within radius counts as
// 2 radius.
inline double farthest_from_surface(std::vector<float> const& points, std::vector<float> const& triangles,
                                    double radius)
{
    const double cell = radius;
    auto key = [](long i, long j, long k) {
        return (static_cast<std::uint64_t>(i & 0x1fffff) << 42) | (static_cast<std::uint64_t>(j & 0x1fffff) << 21) |
               static_cast<std::uint64_t>(k & 0x1fffff);
    };
    auto cell_of = [&](double x) { return static_cast<long>(std::floor(x / cell)); };
    std::unordered_map<std::uint64_t, std::vector<std::int32_t>> grid;
    const long nt = static_cast<long>(triangles.size() / 9);
    for (long t = 0; t < nt; ++t) {
        const float* p = &triangles[9 * t];
        long lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
            const double mn = std::min({p[a], p[3 + a], p[6 + a]}), mx = std::max({p[a], p[3 + a], p[6 + a]});
            lo[a] = cell_of(mn);
            hi[a] = cell_of(mx);
        }
        for (long i = lo[0]; i <= hi[0]; ++i)
            for (long j = lo[1]; j <= hi[1]; ++j)
                for (long k = lo[2]; k <= hi[2]; ++k) grid[key(i, j, k)].push_back(static_cast<std::int32_t>(t));
    }
    double worst = 0.0;
    for (std::size_t q = 0; q + 2 < points.size(); q += 3) {
        const double x[3] = {points[q], points[q + 1], points[q + 2]};
        double best = 4.0 * radius * radius;
        const long c[3] = {cell_of(x[0]), cell_of(x[1]), cell_of(x[2])};
        for (long i = c[0] - 1; i <= c[0] + 1; ++i)
            for (long j = c[1] - 1; j <= c[1] + 1; ++j)
                for (long k = c[2] - 1; k <= c[2] + 1; ++k) {
                    auto it = grid.find(key(i, j, k));
                    if (it == grid.end()) continue;
                    for (std::int32_t t : it->second) {
                        const float* p = &triangles[9 * static_cast<std::size_t>(t)];
                        const double a[3] = {p[0], p[1], p[2]}, b[3] = {p[3], p[4], p[5]}, d[3] = {p[6], p[7], p[8]};
                        best = std::min(best, qorcuda::fractallevelset::point_triangle_distance2(x, a, b, d));
                    }
                }
        worst = std::max(worst, std::sqrt(best));
    }
    return worst;
}

} // namespace qorcu_test
