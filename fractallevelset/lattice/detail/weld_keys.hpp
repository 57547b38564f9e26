#pragma once
// Welded triangles of a cube: every vertex lies on the edge between two sample
// points and is named by the unordered pair of their global ids (the weld key);
// its position is computed once from the two samples taken in id order, so the
// tetrahedra on either side of an edge give it the same float.
//
// Sign rule of the welded mesh: a value below zero is inside, above zero
// outside (a zero sample reaches the cube as the least positive float,
// mt_sample_value), so no tetrahedron has a vertex on the level set and the
// extraction only ever uses its crossing rows. A NaN sample is neither: it has
// sign 0, as the triangles as meshed classify it, so a tetrahedron with a NaN
// vertex has no welded face (its triangles as meshed have a crossing of NaN
// coordinates, or lie on the NaN samples themselves) and an edge with a NaN
// end holds no vertex. Every vertex lies strictly inside its edge
// (weld_position), so vertices of distinct keys have distinct positions.

#include "fractallevelset/lattice/detail/cube_edges.hpp"
#include "fractallevelset/lattice/geometry.hpp"
#include "fractallevelset/lattice/weld_position.hpp"
#include "fractallevelset/mesh/mesh_sink.hpp"
#include "fractallevelset/qorcufracls_mtcube.hpp"
#include "fractallevelset/qorcufracls_tetrahedron.hpp"

#include <cstdint>

namespace qorcuda {
namespace fractallevelset {

// The tetrahedron's inside vertices under the welded sign rule: bit n for vertex n.
QORCU_HD inline int weld_tet_inside(tetrahedron_feinds const& fe)
{
    return (fe.fevals[0] < 0.0f ? 1 : 0) | (fe.fevals[1] < 0.0f ? 2 : 0) | (fe.fevals[2] < 0.0f ? 4 : 0) |
           (fe.fevals[3] < 0.0f ? 8 : 0);
}

namespace detail {

// The rows of mt_find_triangles for values of one strict sign each, by which
// of the edges 0-1, 0-2, 0-3 cross (bits 0, 1, 2): the triangle count, then
// each triangle's crossing edges as edge codes (0-1, 0-2, 0-3, 1-2, 1-3, 2-3
// are 0 to 5), before the turn for vertex 0 outside.
QORCU_HD inline int weld_row_entry(int crossing, int e)
{
    static constexpr unsigned char rows[8][7] = {
        {0, 0, 0, 0, 0, 0, 0}, // L: no crossing
        {1, 0, 3, 4, 0, 0, 0}, // K
        {1, 3, 1, 5, 0, 0, 0}, // J
        {2, 0, 1, 4, 4, 1, 5}, // I
        {1, 2, 4, 5, 0, 0, 0}, // H
        {2, 0, 5, 2, 3, 5, 0}, // G
        {2, 1, 2, 4, 3, 1, 4}, // F
        {1, 0, 1, 2, 0, 0, 0}, // E
    };
    return rows[crossing][e];
}

// The crossing pattern of inside bits: edge 0-n crosses when vertex n's bit differs from vertex 0's.
QORCU_HD inline int weld_crossing(int inside)
{
    const int x = (inside & 1) != 0 ? inside ^ 15 : inside;
    return x >> 1;
}

} // namespace detail

// Triangles of a tetrahedron of inside bits under the welded sign rule (0, 1 or 2).
QORCU_HD inline int weld_count_inside(int inside) { return detail::weld_row_entry(detail::weld_crossing(inside), 0); }

// Triangles of a tetrahedron under the welded sign rule (0, 1 or 2).
QORCU_HD inline int weld_count_tet(tetrahedron_feinds const& fe) { return weld_count_inside(weld_tet_inside(fe)); }

// Welded triangles of a cube before any is dropped: a bound on the faces its
// fill writes that is not 0 when an edge of the cube holds a vertex. A
// tetrahedron with a NaN vertex counts its triangles as meshed, or those of
// NaN taken as outside when they are more.
QORCU_HD inline int weld_count_cube(mtcube const& cube)
{
    const int inside = cube_inside_bits(cube.fevals), nan = cube_nan_bits(cube.fevals);
    const int above = nan != 0 ? cube_above_bits(cube.fevals) : 0;
    int n = 0;
    for (int t = 0; t < 24; ++t) {
        const int in = cube_tet_inside(inside, t), w = weld_count_inside(in);
        const int meshed = cube_tet_inside(nan, t) != 0 ? tet_count_signs(in, cube_tet_inside(above, t)) : 0;
        n += meshed > w ? meshed : w;
    }
    return n;
}

// The ends u < v of tetrahedron edge code e (0-1, 0-2, 0-3, 1-2, 1-3, 2-3).
QORCU_HD inline void weld_edge_ends(int e, int& u, int& v)
{
    u = e < 3 ? 0 : (e < 5 ? 1 : 2);
    v = e < 3 ? e + 1 : (e < 5 ? e - 1 : 3);
}

// Edge codes of the vertices of the triangles that mt_find_triangles gives
// for a tetrahedron of inside bits under the welded sign rule, in its vertex
// order and orientation: codes[k][vertex]. Returns the count.
QORCU_HD inline int weld_tet_edge_codes(int inside, int codes[2][3])
{
    const int row = detail::weld_crossing(inside);
    const int n = detail::weld_row_entry(row, 0);
    // mt_find_triangles turns its triangles (swaps corners 0 and 1) when vertex 0 is outside.
    const bool turn = (inside & 1) == 0;
    for (int k = 0; k < n; ++k) {
        const int a = detail::weld_row_entry(row, 1 + 3 * k), b = detail::weld_row_entry(row, 2 + 3 * k);
        codes[k][0] = turn ? b : a;
        codes[k][1] = turn ? a : b;
        codes[k][2] = detail::weld_row_entry(row, 3 + 3 * k);
    }
    return n;
}

// Edges (tetrahedron vertex pairs) of the vertices of the triangles that
// mt_find_triangles gives under the welded sign rule, in its vertex order and
// orientation: edges[k][vertex][0 or 1], the lower vertex first. Returns the count.
QORCU_HD inline int weld_tet_edges(tetrahedron_feinds const& fe, int edges[2][3][2])
{
    int codes[2][3];
    const int n = weld_tet_edge_codes(weld_tet_inside(fe), codes);
    for (int k = 0; k < n; ++k)
        for (int c = 0; c < 3; ++c) weld_edge_ends(codes[k][c], edges[k][c][0], edges[k][c][1]);
    return n;
}

// A welded vertex: its key and its position.
struct weld_vertex {
    weld_key key;
    cuvec3f p;
};

// The vertex on the edge between cube sample points na and nb (values of
// opposite welded sign), cube at global (i, j, k): its key, and its position
// from the two samples in id order, strictly inside the edge (weld_position).
QORCU_HD inline weld_vertex weld_edge_vertex(marchingtet_pars const& pars, mtcube const& cube, int i, int j, long k,
                                             int na, int nb, float eps)
{
    std::uint64_t ga = cube_point_id(pars, i, j, k, na), gb = cube_point_id(pars, i, j, k, nb);
    if (gb < ga) {
        const std::uint64_t g = ga;
        ga = gb;
        gb = g;
        const int m = na;
        na = nb;
        nb = m;
    }
    weld_vertex w;
    w.key = weld_key{ga, gb};
    w.p = weld_position(cube.get_point(na), cube.fevals[na], cube.get_point(nb), cube.fevals[nb], eps);
    return w;
}

} // namespace fractallevelset
} // namespace qorcuda
