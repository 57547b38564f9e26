#include "fractallevelset/qorcufracls_mtcube.hpp"

#include <cstdio>

namespace qorcuda {
namespace fractallevelset {

void test_tetorientation()
{
    mtcube cube;
    cube.pmin = cuvec3f(0.0f, 0.0f, 0.0f);
    cube.pmax = cuvec3f(1.0f, 1.0f, 1.0f);
    for (int i = 0; i < 15; ++i) {
        const cuvec3f p = cube.get_point(i);
        std::printf("vertex %d: (%1.3f %1.3f %1.3f)\n", i, p.x, p.y, p.z);
    }
    float total = 0.0f;
    for (int t = 0; t < 24; ++t) {
        tetrahedron tet = cube.get_tetrahedron(t);
        const float v = tet.volume();
        total = total + v;
        std::printf("tet %d: volume: %1.3f, vsign %d\n", t, v, tet.volume_sign());
    }
    std::printf("total volume = %1.3f\n", total);
}

void test_mtcube_triangulation()
{
    struct pattern {
        float corner;
        float face;
        float centre;
    };
    const pattern patterns[9] = {
        {0.0f, 0.0f, 0.0f},   {1.0f, 1.0f, -1.0f}, {-1.0f, -1.0f, 1.0f}, {1.0f, 1.0f, 0.1f},   {1.0f, 1.0f, -0.1f},
        {1.0f, 1.0f, -0.25f}, {1.0f, 1.0f, -0.5f}, {0.0f, 0.0f, 1.0f},   {1.0f, -1.0f, -1.0f},
    };
    mtcube cube;
    cube.pmin = cuvec3f(-0.5f, -0.5f, -0.5f);
    cube.pmax = cuvec3f(0.5f, 0.5f, 0.5f);
    for (const pattern& p : patterns) {
        for (int i = 0; i < 8; ++i) cube.fevals[i] = p.corner;
        for (int i = 9; i < 15; ++i) cube.fevals[i] = p.face;
        cube.fevals[8] = p.centre;
        const int n = cube.count_triangles();
        const float area = cube.count_triarea();
        std::printf("Cube (%1.3f, %1.3f, %1.3f): %d tris, %1.3f area\n", p.corner, p.face, p.centre, n, area);
    }
}

} // namespace fractallevelset
} // namespace qorcuda
