#pragma once
// Welded triangles of a cube: every vertex lies on the edge between two sample
// points and is named by the unordered pair of their global ids (the weld key);
// its position is computed once from the two samples taken in id order, so the
// tetrahedra on either side of an edge give it the same float.
//
// Sign rule of the welded mesh: a value below zero is inside, every other value
// (zeros of both signs and NaN) outside, so no tetrahedron has a vertex on the
// level set and the extraction only ever uses its crossing rows. Every vertex
// lies strictly inside its edge (weld_position), also next to a zero or NaN
// sample, so vertices of distinct keys have distinct positions.

#include "fractallevelset/lattice/geometry.hpp"
#include "fractallevelset/lattice/weld_position.hpp"
#include "fractallevelset/mesh/mesh_sink.hpp"
#include "fractallevelset/qorcufracls_mtcube.hpp"
#include "fractallevelset/qorcufracls_tetrahedron.hpp"

#include <cstdint>

namespace qorcuda {
namespace fractallevelset {

// The tetrahedron's values reduced to the welded sign rule: -1 inside, +1 outside.
QORCU_HD inline tetrahedron_feinds weld_signs(tetrahedron_feinds const& fe)
{
    tetrahedron_feinds s;
    for (int n = 0; n < 4; ++n) {
        s.inds[n] = fe.inds[n];
        s.fevals[n] = fe.fevals[n] < 0.0f ? -1.0f : 1.0f;
    }
    return s;
}

// Triangles of a tetrahedron under the welded sign rule (0, 1 or 2).
QORCU_HD inline int weld_count_tet(tetrahedron_feinds const& fe) { return mt_count_triangles(weld_signs(fe)); }

// Welded triangles of a cube before degenerate ones are dropped.
QORCU_HD inline int weld_count_cube(mtcube const& cube)
{
    int n = 0;
    for (int t = 0; t < 24; ++t) n += weld_count_tet(cube.get_feinds(t));
    return n;
}

namespace detail {

// Tetrahedron vertex of a crossing point of the code tetrahedron below: vertex
// 0 at the origin and vertex v at twice the v-th unit vector, so the crossing
// on edge u-v of values -1 and +1 is the midpoint, whose coordinates are 1
// exactly on the axes of u and v.
QORCU_HD inline void weld_decode_edge(cuvec3f const& m, int& u, int& v)
{
    const int bits = (m.x != 0.0f ? 1 : 0) | (m.y != 0.0f ? 2 : 0) | (m.z != 0.0f ? 4 : 0);
    switch (bits) {
    case 1:
        u = 0;
        v = 1;
        break;
    case 2:
        u = 0;
        v = 2;
        break;
    case 4:
        u = 0;
        v = 3;
        break;
    case 3:
        u = 1;
        v = 2;
        break;
    case 5:
        u = 1;
        v = 3;
        break;
    default:
        u = 2;
        v = 3;
        break;
    }
}

} // namespace detail

// Edges (tetrahedron vertex pairs) of the vertices of the triangles that
// mt_find_triangles gives under the welded sign rule, in its vertex order and
// orientation: edges[k][vertex][0 or 1]. Returns the count.
QORCU_HD inline int weld_tet_edges(tetrahedron_feinds const& fe, int edges[2][3][2])
{
    tetrahedron code;
    code.p0 = cuvec3f(0.0f, 0.0f, 0.0f);
    code.p1 = cuvec3f(2.0f, 0.0f, 0.0f);
    code.p2 = cuvec3f(0.0f, 2.0f, 0.0f);
    code.p3 = cuvec3f(0.0f, 0.0f, 2.0f);
    triangle t[2];
    const int n = mt_find_triangles(code, weld_signs(fe), t[0], t[1]);
    for (int k = 0; k < n; ++k) {
        detail::weld_decode_edge(t[k].p0, edges[k][0][0], edges[k][0][1]);
        detail::weld_decode_edge(t[k].p1, edges[k][1][0], edges[k][1][1]);
        detail::weld_decode_edge(t[k].p2, edges[k][2][0], edges[k][2][1]);
    }
    return n;
}

QORCU_HD inline bool weld_same(weld_key const& l, weld_key const& r) { return l.a == r.a && l.b == r.b; }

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
