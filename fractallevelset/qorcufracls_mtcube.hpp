#pragma once
// One grid cube: its corners, its 15 sample points (8 corners, the centre, 6
// face centres), its 24 tetrahedra and the per-cube triangle operations.

#include "fractallevelset/qorcufracls_function.hpp"
#include "fractallevelset/qorcufracls_marchingtets.hpp"
#include "fractallevelset/qorcufracls_tetrahedron.hpp"
#include "qorcuda/cuvec3f.hpp"

namespace qorcuda {
namespace fractallevelset {

namespace detail {

// Coordinate codes of the sample points: 0 takes pmin, 1 pmax, 2 the midpoint.
QORCU_HD inline int mt_point_code(int i, int axis)
{
    static constexpr unsigned char codes[15][3] = {
        {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, // corners 0-3, z = min
        {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, // corners 4-7, z = max
        {2, 2, 2},                                  // 8: cube centre
        {2, 0, 2}, {2, 1, 2},                       // 9, 10: faces y = min, max
        {0, 2, 2}, {1, 2, 2},                       // 11, 12: faces x = min, max
        {2, 2, 0}, {2, 2, 1},                       // 13, 14: faces z = min, max
    };
    return codes[i][axis];
}

// Sample-point indices of the vertices of tetrahedron t: the centre, the
// centre of face 9 + t / 4, and one edge of that face in cyclic order.
QORCU_HD inline int mt_tet_point(int t, int v)
{
    static constexpr unsigned char tets[24][4] = {
        {8, 9, 0, 1},  {8, 9, 1, 5},  {8, 9, 5, 4},  {8, 9, 4, 0},  {8, 10, 2, 3}, {8, 10, 3, 7},
        {8, 10, 7, 6}, {8, 10, 6, 2}, {8, 11, 3, 0}, {8, 11, 0, 4}, {8, 11, 4, 7}, {8, 11, 7, 3},
        {8, 12, 1, 2}, {8, 12, 2, 6}, {8, 12, 6, 5}, {8, 12, 5, 1}, {8, 13, 1, 0}, {8, 13, 0, 3},
        {8, 13, 3, 2}, {8, 13, 2, 1}, {8, 14, 5, 6}, {8, 14, 6, 7}, {8, 14, 7, 4}, {8, 14, 4, 5},
    };
    return tets[t][v];
}

QORCU_HD inline float mt_coord(int code, float lo, float hi)
{
    if (code == 0) return lo;
    if (code == 1) return hi;
    return (lo + hi) * 0.5f;
}

} // namespace detail

class mtcube {
public:
    cuvec3f pmin;     // lower corner
    cuvec3f pmax;     // upper corner
    float fevals[15]; // field value at each sample point

    QORCU_HD mtcube() : fevals{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}
    {}
    ~mtcube() = default;

    // Position of sample point i; (0, 0, 0) outside 0..14.
    QORCU_HD cuvec3f get_point(int i) const
    {
        if (i < 0 || i > 14) return cuvec3f();
        return cuvec3f(detail::mt_coord(detail::mt_point_code(i, 0), pmin.x, pmax.x),
                       detail::mt_coord(detail::mt_point_code(i, 1), pmin.y, pmax.y),
                       detail::mt_coord(detail::mt_point_code(i, 2), pmin.z, pmax.z));
    }

    // Vertices of tetrahedron t; all (0, 0, 0) outside 0..23.
    QORCU_HD tetrahedron get_tetrahedron(int t) const
    {
        tetrahedron tet;
        if (t < 0 || t > 23) return tet;
        tet.p0 = get_point(detail::mt_tet_point(t, 0));
        tet.p1 = get_point(detail::mt_tet_point(t, 1));
        tet.p2 = get_point(detail::mt_tet_point(t, 2));
        tet.p3 = get_point(detail::mt_tet_point(t, 3));
        return tet;
    }

    // Sample-point indices of tetrahedron t and the values there; outside
    // 0..23 indices 0 and four times the value at point 0.
    QORCU_HD tetrahedron_feinds get_feinds(int t) const
    {
        tetrahedron_feinds fe;
        const bool valid = t >= 0 && t <= 23;
        for (int n = 0; n < 4; ++n) {
            fe.inds[n] = valid ? detail::mt_tet_point(t, n) : 0;
            fe.fevals[n] = fevals[fe.inds[n]];
        }
        return fe;
    }

    // Field value at every sample point, points 0 to 14 in order, an exact zero
    // as outside (mt_sample_value).
    QORCU_HD void eval_function(main_functionpars const& fp)
    {
        for (int i = 0; i < 15; ++i) fevals[i] = mt_sample_value(main_function(get_point(i), fp));
    }

    // Triangles of the cube's 24 tetrahedra.
    QORCU_HD int count_triangles() const
    {
        int n = 0;
        for (int t = 0; t < 24; ++t) n += mt_count_triangles(get_feinds(t));
        return n;
    }

    // Writes the cube's triangles, 9 floats each, from buffer[offset] on and
    // advances offset by 9 per triangle.
    QORCU_HD void fill_trianglebuffer(float* buffer, long& offset) const
    {
        triangle t1, t2;
        for (int t = 0; t < 24; ++t) {
            const tetrahedron_feinds fe = get_feinds(t);
            const int n = mt_find_triangles(get_tetrahedron(t), fe, t1, t2);
            if (n >= 1) {
                write_triangle(buffer, offset, t1);
                offset += mt_floats_per_triangle;
            }
            if (n == 2) {
                write_triangle(buffer, offset, t2);
                offset += mt_floats_per_triangle;
            }
        }
    }

    // Summed area of the cube's triangles, in tetrahedron order.
    QORCU_HD float count_triarea() const
    {
        triangle t1, t2;
        float a = 0.0f;
        for (int t = 0; t < 24; ++t) {
            const tetrahedron_feinds fe = get_feinds(t);
            const int n = mt_find_triangles(get_tetrahedron(t), fe, t1, t2);
            if (n >= 1) a = a + t1.area();
            if (n == 2) a = a + t2.area();
        }
        return a;
    }

private:
    QORCU_HD static void write_triangle(float* buffer, long offset, triangle const& tr)
    {
        float* b = buffer + offset;
        b[0] = tr.p0.x;
        b[1] = tr.p0.y;
        b[2] = tr.p0.z;
        b[3] = tr.p1.x;
        b[4] = tr.p1.y;
        b[5] = tr.p1.z;
        b[6] = tr.p2.x;
        b[7] = tr.p2.y;
        b[8] = tr.p2.z;
    }
};

// Places cube index of pars' grid (x fastest): writes cube.pmin and cube.pmax
// only. The upper corner is formed from the box corner, so neighbouring cubes
// share corner coordinates bit for bit.
QORCU_HD inline void mtgetcube(marchingtet_pars const& pars, long index, mtcube& cube)
{
    const long nx = pars.Nx;
    const long ny = pars.Ny;
    const long nz = pars.Nz;
    // The layer size is a 32-bit product, wrapped as a device would.
    const long nxy = static_cast<int>(static_cast<unsigned>(pars.Nx) * static_cast<unsigned>(pars.Ny));
    const int i = static_cast<int>(index % nx);
    const int j = static_cast<int>((index / nx) % ny);
    const int k = static_cast<int>((index / nxy) % nz);
    const float dx = (pars.xyz_max.x - pars.xyz_min.x) / static_cast<float>(pars.Nx);
    const float dy = (pars.xyz_max.y - pars.xyz_min.y) / static_cast<float>(pars.Ny);
    const float dz = (pars.xyz_max.z - pars.xyz_min.z) / static_cast<float>(pars.Nz);
    cube.pmin = cuvec3f(static_cast<float>(i) * dx + pars.xyz_min.x, static_cast<float>(j) * dy + pars.xyz_min.y,
                        static_cast<float>(k) * dz + pars.xyz_min.z);
    cube.pmax =
        cuvec3f(static_cast<float>(i + 1) * dx + pars.xyz_min.x, static_cast<float>(j + 1) * dy + pars.xyz_min.y,
                static_cast<float>(k + 1) * dz + pars.xyz_min.z);
}

// Thread t of T's share of a grid-stride walk over pars' cubes: for each cube
// I = t, t + T, ... below Nx * Ny * Nz, locates it, evaluates the field at its
// 15 sample points and calls work(cube). One cube record is reused.
template <typename F>
QORCU_HD inline void mt_for_each_cube(marchingtet_pars const& pars, long t, long T, F&& work)
{
    const long N = static_cast<long>(pars.Nx) * pars.Ny * pars.Nz;
    mtcube cube;
    for (long I = t; I < N; I += T) {
        mtgetcube(pars, I, cube);
        cube.eval_function(pars.fpars);
        work(cube);
    }
}

// Self-tests on one cube: sample points and tetrahedron volumes of the unit
// cube; triangle counts and areas for nine value patterns.
void test_tetorientation();
void test_mtcube_triangulation();

} // namespace fractallevelset
} // namespace qorcuda
