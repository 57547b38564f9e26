#pragma once
// From a sample point's global id (lattice_point_id) back to the point: its
// lattice, its index in the grid's lattice, the cubes that hold it and its
// position, as the cubes compute it.

#include "fractallevelset/lattice/geometry.hpp"
#include "fractallevelset/qorcufracls_mtcube.hpp"

#include <cstdint>

namespace qorcuda {
namespace fractallevelset {

// A sample point: its lattice and its index in the grid's lattice along x, y and z.
struct lattice_point_ref {
    int kind;
    long at[3];
};

inline lattice_point_ref lattice_point_of_id(marchingtet_pars const& pars, std::uint64_t id)
{
    lattice_point_ref r;
    r.kind = static_cast<int>(id >> 61);
    const std::uint64_t index = id & ((std::uint64_t(1) << 61) - 1);
    const std::uint64_t ex = static_cast<std::uint64_t>(lattice_extent(r.kind, 0, pars.Nx));
    const std::uint64_t ey = static_cast<std::uint64_t>(lattice_extent(r.kind, 1, pars.Ny));
    r.at[0] = static_cast<long>(index % ex);
    r.at[1] = static_cast<long>((index / ex) % ey);
    r.at[2] = static_cast<long>(index / (ex * ey));
    return r;
}

// The cubes along axis that hold the point, [lo, hi] (two on a lattice on
// corners along it, one on midpoints), within the grid.
inline void lattice_point_cubes(marchingtet_pars const& pars, lattice_point_ref const& r, int axis, long& lo,
                                long& hi)
{
    const long n = axis == 0 ? pars.Nx : (axis == 1 ? pars.Ny : pars.Nz);
    lo = lattice_on_corners(r.kind, axis) ? r.at[axis] - 1 : r.at[axis];
    hi = r.at[axis];
    if (lo < 0) lo = 0;
    if (hi > n - 1) hi = n - 1;
}

// Sample point (0 to 14) of cube (i, j, k) whose id is id, or -1.
inline int cube_point_of(marchingtet_pars const& pars, int i, int j, long k, std::uint64_t id)
{
    for (int n = 0; n < 15; ++n)
        if (cube_point_id(pars, i, j, k, n) == id) return n;
    return -1;
}

// The index of cube (i, j, k) in the grid (x fastest), as mtgetcube reads it.
inline long grid_cube_index(marchingtet_pars const& pars, long i, long j, long k)
{
    return i + static_cast<long>(pars.Nx) * (j + static_cast<long>(pars.Ny) * k);
}

// The position of the point of id, from the first cube that holds it.
inline cuvec3f lattice_point_position(marchingtet_pars const& pars, std::uint64_t id)
{
    const lattice_point_ref r = lattice_point_of_id(pars, id);
    long c[3], hi;
    for (int axis = 0; axis < 3; ++axis) lattice_point_cubes(pars, r, axis, c[axis], hi);
    mtcube cube;
    mtgetcube(pars, grid_cube_index(pars, c[0], c[1], c[2]), cube);
    return cube.get_point(cube_point_of(pars, static_cast<int>(c[0]), static_cast<int>(c[1]), c[2], id));
}

} // namespace fractallevelset
} // namespace qorcuda
