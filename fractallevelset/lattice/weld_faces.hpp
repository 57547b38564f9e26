#pragma once
// Welded faces of a cube as vertex ids: each triangle of weld_tet_edges finds
// its three vertices' ids by the slots of their edges in the slab's vertex
// table. Triangles with two equal keys are dropped (and not counted, as they
// are no face), then flat ones when asked, those with a coordinate that is
// not finite and, when asked, those with two corners of equal coordinates;
// the rest are written. Every vertex is on its own edge, so no two
// tetrahedra give the same face and no duplicate check is needed.

#include "fractallevelset/lattice/vertex_slots.hpp"
#include "fractallevelset/lattice/weld_keys.hpp"

#include <cstdint>
#include <cstring>

namespace qorcuda {
namespace fractallevelset {

// What a chunk's cubes gave.
struct weld_face_counts {
    int kept;       // faces written
    int flat;       // flat faces met (three keys, zero area)
    int coincident; // dropped: two corners of equal coordinates
    int nonfinite;  // dropped: a coordinate not finite
    int lost;       // left out: a corner in a slot the numbering left empty
};

QORCU_HD inline bool weld_finite(cuvec3f const& p)
{
    return p.x - p.x == 0.0f && p.y - p.y == 0.0f && p.z - p.z == 0.0f;
}

QORCU_HD inline std::uint32_t weld_float_bits(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Bit for bit, as a reader comparing the file's floats sees them.
QORCU_HD inline bool weld_same_point(cuvec3f const& p, cuvec3f const& q)
{
    return weld_float_bits(p.x) == weld_float_bits(q.x) && weld_float_bits(p.y) == weld_float_bits(q.y) &&
           weld_float_bits(p.z) == weld_float_bits(q.z);
}

// Writes the faces of slab-local cube (i, j, l) (global row jg, layer k, values set)
// from faces[3 * o] on, and with corners set their positions (9 floats) and
// keys (3) from corners[9 * o] and keys[3 * o]; advances o.
QORCU_HD inline void weld_fill_cube_faces(marchingtet_pars const& pars, mtcube const& cube, int i, int j, int l, int jg,
                                          long k,
                                          vertex_table const& t, bool drop_flat, bool drop_coincident,
                                          std::int64_t* faces, float* corners, weld_key* keys, long& o,
                                          weld_face_counts& n)
{
    int edges[2][3][2];
    const float eps = weld_epsilon(pars);
    for (int tet = 0; tet < 24; ++tet) {
        const tetrahedron_feinds fe = cube.get_feinds(tet);
        const int count = weld_tet_edges(fe, edges);
        for (int tri = 0; tri < count; ++tri) {
            weld_vertex v[3];
            vertex_slot slot[3];
            for (int c = 0; c < 3; ++c) {
                const int na = fe.inds[edges[tri][c][0]], nb = fe.inds[edges[tri][c][1]];
                v[c] = weld_edge_vertex(pars, cube, i, jg, k, na, nb, eps);
                slot[c] = edge_slot(cube_slot_point(i, j, l, na), cube_slot_point(i, j, l, nb));
            }
            if (weld_same(v[0].key, v[1].key) || weld_same(v[1].key, v[2].key) || weld_same(v[0].key, v[2].key))
                continue;
            triangle tr;
            tr.p0 = v[0].p;
            tr.p1 = v[1].p;
            tr.p2 = v[2].p;
            if (!(tr.area() > 0.0f)) {
                n.flat += 1;
                if (drop_flat) continue;
            }
            if (!weld_finite(v[0].p) || !weld_finite(v[1].p) || !weld_finite(v[2].p)) {
                n.nonfinite += 1;
                continue;
            }
            if (drop_coincident && (weld_same_point(v[0].p, v[1].p) || weld_same_point(v[1].p, v[2].p) ||
                                    weld_same_point(v[0].p, v[2].p))) {
                n.coincident += 1;
                continue;
            }
            if (!vertex_slot_marked(t, slot[0]) || !vertex_slot_marked(t, slot[1]) || !vertex_slot_marked(t, slot[2])) {
                n.lost += 1;
                continue;
            }
            for (int c = 0; c < 3; ++c) faces[3 * o + c] = vertex_slot_id(t, slot[c]);
            if (corners != nullptr) {
                float* b = corners + 9 * o;
                for (int c = 0; c < 3; ++c) {
                    b[3 * c] = v[c].p.x;
                    b[3 * c + 1] = v[c].p.y;
                    b[3 * c + 2] = v[c].p.z;
                    keys[3 * o + c] = v[c].key;
                }
            }
            ++o;
            n.kept += 1;
        }
    }
}

} // namespace fractallevelset
} // namespace qorcuda
