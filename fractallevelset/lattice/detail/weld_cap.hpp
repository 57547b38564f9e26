#pragma once
// Caps: the surface closed where it meets the box, as if everything beyond the
// box were outside. A cube face on the box is the outer face of four of the
// cube's tetrahedra (face centre and one cube edge); the part of each such
// triangle where the field is inside (welded sign rule) is capped by one or
// two triangles on the box face. Their corners are the triangle's inside
// sample points (keyed by the point alone, a == b; numbered in the points'
// slots) and the welded vertices on its edges, the very vertices of the
// tetrahedra's triangles there, so the mesh is closed. Facing outward: the
// triangle's turn seen from outside the box. A triangle with a NaN corner has
// no cap: a NaN sample is neither inside nor outside.

#include "fractallevelset/lattice/detail/weld_faces.hpp"

namespace qorcuda {
namespace fractallevelset {

namespace detail {

// Whether tetrahedron t's outer face (points 1 to 3) lies on the box: its face
// centre is one of sample points 9 to 14.
QORCU_HD inline bool weld_cap_face(marchingtet_pars const& pars, int i, int j, long k, int t)
{
    switch (t / 4) {
    case 0: return j == 0;
    case 1: return j == pars.Ny - 1;
    case 2: return i == 0;
    case 3: return i == pars.Nx - 1;
    case 4: return k == 0;
    default: return k == pars.Nz - 1;
    }
}

// Cap triangles of a face triangle whose corners are inside as the bits of
// inside (bit v for corner v): 0, 1 (one or three inside) or 2.
QORCU_HD inline int weld_cap_count(int inside)
{
    const int n = (inside & 1) + ((inside >> 1) & 1) + ((inside >> 2) & 1);
    return n == 0 ? 0 : (n == 2 ? 2 : 1);
}

// Whether a corner of tetrahedron t's outer face is a NaN sample: such a face
// has no cap, as its tetrahedron has no welded face (weld_keys.hpp).
QORCU_HD inline bool weld_cap_has_nan(mtcube const& cube, int t)
{
    for (int v = 1; v < 4; ++v) {
        const float f = cube.fevals[mt_tet_point(t, v)];
        if (f != f) return true;
    }
    return false;
}

} // namespace detail

// Whether cube (i, j, k) has a face on the box.
QORCU_HD inline bool weld_cube_on_box(marchingtet_pars const& pars, int i, int j, long k)
{
    return i == 0 || j == 0 || k == 0 || i == pars.Nx - 1 || j == pars.Ny - 1 || k == pars.Nz - 1;
}

// Cap triangles of the cube (i, j, k).
QORCU_HD inline int weld_count_cap(marchingtet_pars const& pars, mtcube const& cube, int i, int j, long k)
{
    int n = 0;
    for (int t = 0; t < 24; ++t) {
        if (!detail::weld_cap_face(pars, i, j, k, t)) continue;
        if (detail::weld_cap_has_nan(cube, t)) continue;
        int inside = 0;
        for (int v = 0; v < 3; ++v)
            if (cube.fevals[detail::mt_tet_point(t, v + 1)] < 0.0f) inside |= 1 << v;
        n += detail::weld_cap_count(inside);
    }
    return n;
}

// Writes the cap faces of slab-local cube (i, j, l) (global row jg, layer k,
// values set) as weld_fill_cube_faces writes its faces: ids from faces[3 * o] on,
// with corners set their positions and keys; advances o and counts in n.
QORCU_HD inline void weld_fill_cap_faces(marchingtet_pars const& pars, mtcube const& cube, int i, int j, int l, int jg,
                                         long k, vertex_table const& t, std::int64_t* faces, float* corners,
                                         weld_key* keys, long& o, weld_face_counts& n)
{
    const float eps = weld_epsilon(pars);
    for (int tet = 0; tet < 24; ++tet) {
        if (!detail::weld_cap_face(pars, i, jg, k, tet) || detail::weld_cap_has_nan(cube, tet)) continue;
        int pt[3];
        bool in[3];
        int inside = 0;
        for (int v = 0; v < 3; ++v) {
            pt[v] = detail::mt_tet_point(tet, v + 1);
            in[v] = cube.fevals[pt[v]] < 0.0f;
            inside += in[v] ? 1 : 0;
        }
        if (inside == 0) continue;
        // The corners in turn from one that starts the inside run: an inside
        // corner whose predecessor is outside (any corner when all are inside).
        int s = 0;
        if (inside < 3)
            while (!(in[s] && !in[(s + 2) % 3])) ++s;
        const int a = pt[s], b = pt[(s + 1) % 3], c = pt[(s + 2) % 3];
        // Corners of the cap faces: a sample point (na == nb) or the edge na-nb.
        int ends[2][3][2];
        int m = 1;
        if (inside == 3) {
            const int e[3][2] = {{a, a}, {b, b}, {c, c}};
            for (int v = 0; v < 3; ++v) ends[0][v][0] = e[v][0], ends[0][v][1] = e[v][1];
        } else if (inside == 1) {
            const int e[3][2] = {{a, a}, {a, b}, {c, a}};
            for (int v = 0; v < 3; ++v) ends[0][v][0] = e[v][0], ends[0][v][1] = e[v][1];
        } else {
            const int e[2][3][2] = {{{a, a}, {b, b}, {b, c}}, {{a, a}, {b, c}, {c, a}}};
            for (int q = 0; q < 2; ++q)
                for (int v = 0; v < 3; ++v) ends[q][v][0] = e[q][v][0], ends[q][v][1] = e[q][v][1];
            m = 2;
        }
        for (int q = 0; q < m; ++q) {
            weld_vertex w[3];
            vertex_slot slot[3];
            for (int v = 0; v < 3; ++v) {
                const int na = ends[q][v][0], nb = ends[q][v][1];
                w[v] = weld_edge_vertex(pars, cube, i, jg, k, na, nb, eps);
                slot[v] = na == nb ? point_slot(cube_slot_point(i, j, l, na))
                                   : edge_slot(cube_slot_point(i, j, l, na), cube_slot_point(i, j, l, nb));
            }
            if (!weld_finite(w[0].p) || !weld_finite(w[1].p) || !weld_finite(w[2].p)) {
                n.nonfinite += 1;
                continue;
            }
            if (!vertex_slot_marked(t, slot[0]) || !vertex_slot_marked(t, slot[1]) || !vertex_slot_marked(t, slot[2])) {
                n.lost += 1;
                continue;
            }
            for (int v = 0; v < 3; ++v) faces[3 * o + v] = vertex_slot_id(t, slot[v]);
            if (corners != nullptr) {
                float* out = corners + 9 * o;
                for (int v = 0; v < 3; ++v) {
                    out[3 * v] = w[v].p.x;
                    out[3 * v + 1] = w[v].p.y;
                    out[3 * v + 2] = w[v].p.z;
                    keys[3 * o + v] = w[v].key;
                }
            }
            ++o;
            n.kept += 1;
        }
    }
}

} // namespace fractallevelset
} // namespace qorcuda
