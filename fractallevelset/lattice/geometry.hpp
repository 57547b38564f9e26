#pragma once
// The sample lattices of a z-slab of cube layers and how a cube finds its 15
// values in them. A sample point's coordinates are the cube's own: along each
// axis a point is either a cube corner (code 0 or 1 of the cube) or a cube
// midpoint (code 2), and mtgetcube gives every cube sharing the point the same
// float, so each lattice value is the value every owning cube would compute.

#include "fractallevelset/qorcufracls_marchingtets.hpp"
#include "fractallevelset/qorcufracls_mtcube.hpp"
#include "qorcuda/cuvec3f.hpp"

#include <cstdint>

namespace qorcuda {
namespace fractallevelset {

// The five lattices: cube corners, cube centres, and the centres of the faces
// normal to x, y and z.
enum lattice_kind : int {
    lattice_corner = 0,
    lattice_centre = 1,
    lattice_xface = 2,
    lattice_yface = 3,
    lattice_zface = 4
};
constexpr int lattice_kinds = 5;

// True when the lattice's points sit on cube corners along axis (0 x, 1 y, 2 z);
// otherwise on cube midpoints.
QORCU_HD inline bool lattice_on_corners(int kind, int axis)
{
    return kind == lattice_corner || kind == lattice_xface + axis;
}

// Points per axis of a lattice over nx x ny x nl cubes: one more than the cubes
// along the axes where the points sit on corners.
QORCU_HD inline int lattice_extent(int kind, int axis, int ncubes)
{
    return ncubes + (lattice_on_corners(kind, axis) ? 1 : 0);
}

// Lattice of sample point n (0..14) of a cube, and its offsets from the cube's
// own lattice index along x, y, z (0 or 1; 0 on midpoint axes).
QORCU_HD inline int lattice_of_point(int n, int& ox, int& oy, int& oz)
{
    const int cx = detail::mt_point_code(n, 0), cy = detail::mt_point_code(n, 1), cz = detail::mt_point_code(n, 2);
    ox = cx == 2 ? 0 : cx;
    oy = cy == 2 ? 0 : cy;
    oz = cz == 2 ? 0 : cz;
    const int mids = (cx == 2) + (cy == 2) + (cz == 2);
    if (mids == 0) return lattice_corner;
    if (mids == 3) return lattice_centre;
    if (cx != 2) return lattice_xface;
    if (cy != 2) return lattice_yface;
    return lattice_zface;
}

// Coordinate tables of a slab along the three axes, computed by the cubes
// themselves (lattice_axes_tf): corner[a] for a = 0..n, mid[a] for a = 0..n-1.
// y covers the slab's rows and z its layers only, index 0 being row j0 and layer k0.
struct lattice_axes {
    float* xcorner;
    float* xmid;
    float* ycorner;
    float* ymid;
    float* zcorner;
    float* zmid;
};

// One z-slab: cube layers [k0, k0 + nl) of cube rows [j0, j0 + ny) of the
// grid (every row unless the layer is cut into tiles), the five value lattices
// (slab-local, x fastest, then y, then layer) and the axis tables. Every
// slab-local index fits a 32-bit int (the slab plan sees to it).
struct slab_lattices {
    int nx;
    int ny;
    int nl;
    int k0;
    int j0;
    float* values[lattice_kinds];
    lattice_axes axes;
};

// The values of lattice kind, chosen by a switch rather than an index into
// values, so that a kernel need not copy its parameter record to local memory.
QORCU_HD inline float* lattice_values(slab_lattices const& s, int kind)
{
    switch (kind) {
    case lattice_corner: return s.values[lattice_corner];
    case lattice_centre: return s.values[lattice_centre];
    case lattice_xface: return s.values[lattice_xface];
    case lattice_yface: return s.values[lattice_yface];
    default: return s.values[lattice_zface];
    }
}

// Points of lattice kind in one layer, and layers of it in the slab.
QORCU_HD inline int lattice_layer_points(slab_lattices const& s, int kind)
{
    return lattice_extent(kind, 0, s.nx) * lattice_extent(kind, 1, s.ny);
}
QORCU_HD inline int lattice_layers(slab_lattices const& s, int kind) { return lattice_extent(kind, 2, s.nl); }

// Position of point (a, b, c) of lattice kind (c a slab-local layer).
QORCU_HD inline cuvec3f lattice_point(slab_lattices const& s, int kind, int a, int b, int c)
{
    const lattice_axes& x = s.axes;
    return cuvec3f(lattice_on_corners(kind, 0) ? x.xcorner[a] : x.xmid[a],
                   lattice_on_corners(kind, 1) ? x.ycorner[b] : x.ymid[b],
                   lattice_on_corners(kind, 2) ? x.zcorner[c] : x.zmid[c]);
}

// Axis tables, entry e of the 2 * (nx + ny + nl) + 3 entries: the corner and
// midpoint coordinates of the cube that owns the point along that axis, taken
// from mtgetcube and mtcube::get_point as the cube meshes itself.
QORCU_HD inline int lattice_axes_entries(slab_lattices const& s) { return 2 * (s.nx + s.ny + s.nl) + 3; }

QORCU_HD inline void lattice_axes_tf(marchingtet_pars const& pars, slab_lattices const& s, int e)
{
    const int n[3] = {s.nx, s.ny, s.nl};
    float* corner[3] = {s.axes.xcorner, s.axes.ycorner, s.axes.zcorner};
    float* mid[3] = {s.axes.xmid, s.axes.ymid, s.axes.zmid};
    int axis = 0;
    while (axis < 2 && e >= 2 * n[axis] + 1) {
        e -= 2 * n[axis] + 1;
        ++axis;
    }
    const bool is_corner = e <= n[axis];
    const int a = is_corner ? e : e - n[axis] - 1;
    // The owning cube along the axis: a itself, or the last cube for the far corner.
    const int owner = a < n[axis] ? a : n[axis] - 1;
    int ijk[3] = {0, s.j0, s.k0};
    ijk[axis] += owner;
    const long index =
        static_cast<long>(ijk[0]) + static_cast<long>(pars.Nx) * ijk[1] + static_cast<long>(pars.Nx) * pars.Ny * ijk[2];
    mtcube cube;
    mtgetcube(pars, index, cube);
    // Sample points 0 (all lower corners), 6 (all upper corners), 8 (the centre).
    const int point = !is_corner ? 8 : (a < n[axis] ? 0 : 6);
    const cuvec3f p = cube.get_point(point);
    const float v = axis == 0 ? p.x : (axis == 1 ? p.y : p.z);
    if (is_corner)
        corner[axis][a] = v;
    else
        mid[axis][a] = v;
}

// Places slab-local cube (i, j, l) as mtgetcube places it, from the axis
// tables: a cube's corners along an axis are the corner entries of its index
// and the next (one layer of Nx * Ny cubes fits an int, so mtgetcube finds the
// cube's own layer).
QORCU_HD inline void lattice_place_cube(slab_lattices const& s, int i, int j, int l, mtcube& cube)
{
    const lattice_axes& x = s.axes;
    cube.pmin = cuvec3f(x.xcorner[i], x.ycorner[j], x.zcorner[l]);
    cube.pmax = cuvec3f(x.xcorner[i + 1], x.ycorner[j + 1], x.zcorner[l + 1]);
}

// Slab-local index of the point of lattice kind at (a, b, c).
QORCU_HD inline int lattice_index(slab_lattices const& s, int kind, int a, int b, int c)
{
    const int ex = lattice_extent(kind, 0, s.nx), ey = lattice_extent(kind, 1, s.ny);
    return a + ex * (b + ey * c);
}

// The 15 values of slab-local cube (i, j, l) from the lattices, an exact zero
// as outside (mt_sample_value): point n is lattice_of_point(n)'s point at the
// cube's index plus the point's offsets, written out per lattice.
QORCU_HD inline void lattice_cube_values(slab_lattices const& s, int i, int j, int l, float* fevals)
{
    const int nx = s.nx, ny = s.ny;
    const int cx = nx + 1, cxy = (nx + 1) * (ny + 1);
    const float* c = lattice_values(s, lattice_corner) + (i + cx * (j + (ny + 1) * l));
    fevals[0] = mt_sample_value(c[0]);
    fevals[1] = mt_sample_value(c[1]);

    fevals[2] = mt_sample_value(c[cx + 1]);
    fevals[3] = mt_sample_value(c[cx]);
    fevals[4] = mt_sample_value(c[cxy]);
    fevals[5] = mt_sample_value(c[cxy + 1]);
    fevals[6] = mt_sample_value(c[cxy + cx + 1]);
    fevals[7] = mt_sample_value(c[cxy + cx]);
    fevals[8] = mt_sample_value(lattice_values(s, lattice_centre)[i + nx * (j + ny * l)]);
    const float* y = lattice_values(s, lattice_yface) + (i + nx * (j + (ny + 1) * l));
    fevals[9] = mt_sample_value(y[0]);
    fevals[10] = mt_sample_value(y[nx]);
    const float* x = lattice_values(s, lattice_xface) + (i + cx * (j + ny * l));
    fevals[11] = mt_sample_value(x[0]);
    fevals[12] = mt_sample_value(x[1]);
    const float* z = lattice_values(s, lattice_zface) + (i + nx * (j + ny * l));
    fevals[13] = mt_sample_value(z[0]);
    fevals[14] = mt_sample_value(z[nx * ny]);
}
// Global id of a sample point: the lattice in the top three bits, the point's
// index in the whole grid's lattice (x fastest, then y, then z) below.
QORCU_HD inline std::uint64_t lattice_point_id(marchingtet_pars const& pars, int kind, int a, int b, long c)
{
    const std::uint64_t ex = static_cast<std::uint64_t>(lattice_extent(kind, 0, pars.Nx));
    const std::uint64_t ey = static_cast<std::uint64_t>(lattice_extent(kind, 1, pars.Ny));
    const std::uint64_t index =
        static_cast<std::uint64_t>(a) + ex * (static_cast<std::uint64_t>(b) + ey * static_cast<std::uint64_t>(c));
    return (static_cast<std::uint64_t>(kind) << 61) | index;
}

// Global id of sample point n of global cube (i, j, k).
QORCU_HD inline std::uint64_t cube_point_id(marchingtet_pars const& pars, int i, int j, long k, int n)
{
    int ox, oy, oz;
    const int kind = lattice_of_point(n, ox, oy, oz);
    return lattice_point_id(pars, kind, i + ox, j + oy, k + oz);
}

} // namespace fractallevelset
} // namespace qorcuda
