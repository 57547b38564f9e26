#pragma once
// Welded faces of a cube as vertex ids: each triangle of weld_tet_edge_codes
// finds its three vertices' ids by the slots of their edges in the slab's
// vertex table, each edge's vertex looked up once for the cube; a tetrahedron
// with a NaN vertex has none (weld_keys.hpp). Flat
// triangles are counted and dropped when asked, then those with a coordinate
// that is not finite and, when asked, those with two corners of equal
// coordinates; the rest are written. Every vertex is on its own edge, so no two
// tetrahedra give the same face and no duplicate check is needed.

#include "fractallevelset/lattice/detail/cube_edges.hpp"
#include "fractallevelset/lattice/detail/vertex_slots.hpp"
#include "fractallevelset/lattice/detail/weld_keys.hpp"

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

// A vertex of a cube edge as the cube's faces name it: its id when its slot
// is marked, its key and its position.
struct weld_cube_vertex {
    bool marked;
    std::int64_t id;
    weld_key key;
    float x, y, z;

    QORCU_HD cuvec3f p() const { return cuvec3f(x, y, z); }
};

// The vertices of a cube's edges, each found once for all the cube's faces.
struct weld_cube_vertices {
    std::uint64_t have = 0; // bit e: entry e is set
    weld_cube_vertex v[cube_edge_count];
};

// The vertex of cube edge e of slab-local cube (i, j, l) (global row jg, layer k): its
// slot's id and, for the slab's own vertices, the position and (with_key)
// the key the id pass computed; the same from the cube otherwise
// (weld_edge_vertex, parameter bound eps: weld_epsilon).
QORCU_HD inline weld_cube_vertex const& weld_cube_edge_vertex(marchingtet_pars const& pars, mtcube const& cube, int i,
                                                              int j, int l, int jg, long k, vertex_table const& t,
                                                              weld_cube_vertices& c, int e, bool with_key, float eps)
{
    weld_cube_vertex& w = c.v[e];
    if (((c.have >> e) & 1u) != 0) return w;
    c.have |= std::uint64_t(1) << e;
    int na, nb;
    cube_edge_points(e, na, nb);
    w.id = -1;
    w.marked = vertex_slot_lookup(t, cube_edge_slot(i, j, l, e), w.id);
    if (w.marked && t.positions != nullptr && w.id >= t.first) {
        const std::int64_t o = w.id - t.first;
        w.x = t.positions[3 * o];
        w.y = t.positions[3 * o + 1];
        w.z = t.positions[3 * o + 2];
        if (with_key) w.key = t.keys[o];
    } else {
        const weld_vertex v = weld_edge_vertex(pars, cube, i, jg, k, na, nb, eps);
        w.x = v.p.x;
        w.y = v.p.y;
        w.z = v.p.z;
        w.key = v.key;
    }
    return w;
}

// Tetrahedron tet of the cube has a NaN vertex: no welded face. Its triangles
// as meshed are counted as dropped: those with a coordinate that is not
// finite as such, the others (on the NaN samples themselves, no edge's inner
// point) as coincident.
QORCU_HD inline void weld_drop_nan_tet(mtcube const& cube, int tet, weld_face_counts& n)
{
    triangle t1, t2;
    const int count = mt_find_triangles(cube.get_tetrahedron(tet), cube.get_feinds(tet), t1, t2);
    for (int k = 0; k < count; ++k) {
        const triangle& t = k == 0 ? t1 : t2;
        if (weld_finite(t.p0) && weld_finite(t.p1) && weld_finite(t.p2))
            n.coincident += 1;
        else
            n.nonfinite += 1;
    }
}

// Whether triangle (p0, p1, p2) has an area above zero, as triangle::area()
// > 0 finds: half the root of the cross product's squared length is above
// zero exactly when that square is (NaN is not).
QORCU_HD inline bool weld_area_above_zero(cuvec3f const& p0, cuvec3f const& p1, cuvec3f const& p2)
{
    const cuvec3f c = cuvec3f_cross(p1 - p0, p2 - p0);
    return cuvec3f_dot(c, c) > 0.0f;
}

// Writes the faces of slab-local cube (i, j, l) (global row jg, layer k, values set)
// from faces[3 * o] on, and with corners set their positions (9 floats) and
// keys (3) from corners[9 * o] and keys[3 * o]; advances o. The three corners
// of a triangle lie on three edges of its tetrahedron, so their keys differ.
// eps is weld_epsilon(pars).
QORCU_HD inline void weld_fill_cube_faces(marchingtet_pars const& pars, mtcube const& cube, int i, int j, int l, int jg,
                                          long k, vertex_table const& t, bool drop_flat, bool drop_coincident,
                                          std::int64_t* faces, float* corners, weld_key* keys, long& o,
                                          weld_face_counts& n, float eps)
{
    const int inside = cube_inside_bits(cube.fevals), nan = cube_nan_bits(cube.fevals);
    weld_cube_vertices cache;
    // The place and the counts in locals: the faces written cannot move them.
    long at = o;
    weld_face_counts m = n;
    // Without NaN samples only the tetrahedra with triangles are visited.
    const std::uint32_t tets = nan != 0 ? 0xffffffu : cube_tets_with_triangles(inside);
    for (std::uint32_t x = tets; x != 0; x &= x - 1) {
        const int tet = slot_lowest_bit(x);
        if (nan != 0 && cube_tet_inside(nan, tet) != 0) {
            weld_drop_nan_tet(cube, tet, m);
            continue;
        }
        int codes[2][3];
        const int count = weld_tet_edge_codes(cube_tet_inside(inside, tet), codes);
        for (int tri = 0; tri < count; ++tri) {
            const weld_cube_vertex* v[3];
            for (int c = 0; c < 3; ++c)
                v[c] = &weld_cube_edge_vertex(pars, cube, i, j, l, jg, k, t, cache, cube_tet_edge(tet, codes[tri][c]),
                                              corners != nullptr, eps);
            triangle tr;
            tr.p0 = v[0]->p();
            tr.p1 = v[1]->p();
            tr.p2 = v[2]->p();
            if (!weld_area_above_zero(tr.p0, tr.p1, tr.p2)) {
                m.flat += 1;
                if (drop_flat) continue;
            }
            if (!weld_finite(tr.p0) || !weld_finite(tr.p1) || !weld_finite(tr.p2)) {
                m.nonfinite += 1;
                continue;
            }
            if (drop_coincident &&
                (weld_same_point(tr.p0, tr.p1) || weld_same_point(tr.p1, tr.p2) || weld_same_point(tr.p0, tr.p2))) {
                m.coincident += 1;
                continue;
            }
            if (!v[0]->marked || !v[1]->marked || !v[2]->marked) {
                m.lost += 1;
                continue;
            }
            for (int c = 0; c < 3; ++c) faces[3 * at + c] = v[c]->id;
            if (corners != nullptr) {
                float* b = corners + 9 * at;
                for (int c = 0; c < 3; ++c) {
                    b[3 * c] = v[c]->x;
                    b[3 * c + 1] = v[c]->y;
                    b[3 * c + 2] = v[c]->z;
                    keys[3 * at + c] = v[c]->key;
                }
            }
            ++at;
            m.kept += 1;
        }
    }
    o = at;
    n = m;
}

} // namespace fractallevelset
} // namespace qorcuda
