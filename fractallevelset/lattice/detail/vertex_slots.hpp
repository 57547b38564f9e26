#pragma once
// Where a welded vertex can be, indexed directly: every vertex lies strictly
// inside a tetrahedron edge of the lattice, and every such edge has one slot,
// so a vertex's id is found from its edge without a table of keys.
//
// The slots of a slab come in sheets: plane p (the edges that lie in the z
// plane of cube corners p) and layer l (those between planes l and l + 1), in
// the order plane 0, layer 0, plane 1, ..., layer nl - 1, plane nl (sheet h:
// plane h / 2 when h is even, layer h / 2 when odd). A sheet has a row of
// slots for every b in [0, ny], and a row a cell of slots for every a in
// [0, nx]:
//   plane cell (a, b): 0, 1 the x and y cube edges of corner (a, b); 2 + dx +
//     2 dy the edge from the z-face centre (a, b) to corner (a + dx, b + dy);
//   layer cell (a, b): 0 the z cube edge of corner (a, b); 1 + dy + 2 dz the
//     edge from the x-face centre (a, b) to corner (a, b + dy, l + dz); 5 + dx
//     + 2 dz from the y-face centre to corner (a + dx, b, l + dz); from the
//     cube centre 9 + dx + 2 dy + 4 dz to a corner, 17 + d to the x-face
//     centre (a + d), 19 + d to the y-face (b + d), 21 + d to the z-face
//     centre of plane l + d.
// With caps (weld_cap.hpp) a sample point on the box that is inside is a
// vertex too: plane cell slot 6 the corner (a, b), 7 the z-face centre (a, b);
// layer cell slot 23 the x-face centre (a, b), 24 the y-face centre (a, b).
// Slots outside the lattice (an x edge from a = nx, ...) stay empty.
//
// A row's slots come in two parts: the lower part, whose edges lie in the y
// plane of row b (plane slots 0 and 6; layer slots 0, 5 to 8 and 24), and the
// upper part, whose edges reach into the row's cubes (the rest). Cube row j
// meets the upper part of row j and the lower parts of rows j and j + 1, so
// when cube row j numbers its upper part and row j + 1's lower part (row 0's
// lower part too for j = 0) every face names only vertices of its own cube row
// or of rows and layers before it, and a layer cut into tiles of rows numbers
// each tile as it comes. Ids follow that order (vertex_id_order), so a vertex's
// id depends on the grid alone, not on the slab height, the tile rows, the
// worker count or the order the cubes are walked in.
//
// A slot holds a vertex (is marked) when its edge joins an inside sample and
// an outside one under the welded sign rule: every tetrahedron around such an
// edge has a face with a corner on it, so no vertex is left without a face
// unless its faces are dropped later (flat when asked, not finite).

#include "fractallevelset/lattice/geometry.hpp"
#include "fractallevelset/mesh/mesh_sink.hpp"
#include "fractallevelset/qorcufracls_tetrahedron.hpp"

#include <cstdint>

namespace qorcuda {
namespace fractallevelset {

constexpr int plane_cell_slots = 8;
constexpr int layer_cell_slots = 25;

// A sample point of the slab: lattice kind and slab-local lattice coordinates.
struct slot_point {
    int kind;
    int a, b, c;
};

// A slot: sheet, row, column, direction.
struct vertex_slot {
    int h, b, a, d;
};

// The part of a row (0 lower, 1 upper) that direction d of sheet h lies in,
// its place among the part's directions, and back.
QORCU_HD inline int slot_part(int h, int d)
{
    if (h % 2 == 0) return d == 0 || d == 6 ? 0 : 1;
    return d == 0 || (d >= 5 && d <= 8) || d == 24 ? 0 : 1;
}
QORCU_HD inline int slot_part_index(int h, int d)
{
    if (h % 2 == 0) return d == 0 ? 0 : (d == 6 ? 1 : (d == 7 ? 5 : d - 1));
    if (slot_part(h, d) == 0) return d == 0 ? 0 : (d == 24 ? 5 : d - 4);
    return d <= 4 ? d - 1 : d - 5;
}
QORCU_HD inline int slot_of_part_index(int h, int part, int k)
{
    if (h % 2 == 0) return part == 0 ? (k == 0 ? 0 : 6) : (k == 5 ? 7 : k + 1);
    if (part == 0) return k == 0 ? 0 : (k == 5 ? 24 : k + 4);
    return k <= 3 ? k + 1 : k + 5;
}
// Directions of a cell in each part.
QORCU_HD inline int part_cell_slots(int h, int part) { return h % 2 == 0 ? (part == 0 ? 2 : 6) : (part == 0 ? 6 : 19); }

// The marks of a slab's slots (one bit each, row parts word-aligned) and, for
// every word, the id of its first marked slot. Device memory.
struct vertex_table {
    int nx, ny, nl;
    int cap_ny = -1;    // with caps the grid's cube rows (the box's far y face); -1 without
    int cap_nz = -1;    // with caps the grid's cube layers (the box's top plane); -1 without
    int plane_words[2]; // words of a plane row's lower and upper part
    int layer_words[2]; // words of a layer row's lower and upper part
    std::uint64_t* bits;
    std::int64_t* base;
    // The positions (3 floats) and keys of the vertices of ids from first on,
    // by id - first, as the id pass computed them; null when not at hand.
    const float* positions = nullptr;
    const weld_key* keys = nullptr;
    std::int64_t first = 0;
};

QORCU_HD inline int vertex_part_words(int nx, int h, int part)
{
    const long slots = static_cast<long>(nx + 1) * part_cell_slots(h, part);
    return static_cast<int>((slots + 63) / 64);
}
QORCU_HD inline int vertex_row_words(int nx, bool plane)
{
    const int h = plane ? 0 : 1;
    return vertex_part_words(nx, h, 0) + vertex_part_words(nx, h, 1);
}

// A table over nx x ny cubes of nl layers (bits and base left to the caller).
QORCU_HD inline vertex_table vertex_table_for(int nx, int ny, int nl)
{
    vertex_table t{};
    t.nx = nx;
    t.ny = ny;
    t.nl = nl;
    for (int part = 0; part < 2; ++part) {
        t.plane_words[part] = vertex_part_words(nx, 0, part);
        t.layer_words[part] = vertex_part_words(nx, 1, part);
    }
    return t;
}

QORCU_HD inline int vertex_sheets(int nl) { return 2 * nl + 1; }
// Row parts of a slab: part p of row b of sheet h is entry 2 (h (ny + 1) + b) + p.
QORCU_HD inline long vertex_rows(int ny, int nl) { return 2 * static_cast<long>(vertex_sheets(nl)) * (ny + 1); }
QORCU_HD inline long vertex_row_entry(int ny, int h, int b, int part)
{
    return 2 * (static_cast<long>(h) * (ny + 1) + b) + part;
}
// Sheet, row and part of row entry entry.
QORCU_HD inline void vertex_entry_row(int ny, long entry, int& h, int& b, int& part)
{
    part = static_cast<int>(entry % 2);
    const long hb = entry / 2;
    h = static_cast<int>(hb / (ny + 1));
    b = static_cast<int>(hb % (ny + 1));
}

// Words of a slab's table, and of one plane sheet (what is carried).
QORCU_HD inline long vertex_table_words(int nx, int ny, int nl)
{
    return static_cast<long>(ny + 1) * (static_cast<long>(nl + 1) * vertex_row_words(nx, true) +
                                        static_cast<long>(nl) * vertex_row_words(nx, false));
}
QORCU_HD inline long vertex_plane_words(int nx, int ny)
{
    return static_cast<long>(ny + 1) * vertex_row_words(nx, true);
}

// Words of part part of a row of sheet h.
QORCU_HD inline int vertex_table_part_words(vertex_table const& t, int h, int part)
{
    return h % 2 == 0 ? t.plane_words[part] : t.layer_words[part];
}

// First word of part part of row b of sheet h (a row's lower part comes first).
QORCU_HD inline long vertex_row_word(vertex_table const& t, int h, int b, int part = 0)
{
    const long pw = t.plane_words[0] + t.plane_words[1], lw = t.layer_words[0] + t.layer_words[1];
    const long at = static_cast<long>(h / 2) * static_cast<long>(t.ny + 1) * (pw + lw);
    if (h % 2 == 0) return at + static_cast<long>(b) * pw + (part == 0 ? 0 : t.plane_words[0]);
    return at + static_cast<long>(t.ny + 1) * pw + static_cast<long>(b) * lw + (part == 0 ? 0 : t.layer_words[0]);
}

// Word and bit of slot v.
QORCU_HD inline long vertex_slot_bit(vertex_table const& t, vertex_slot const& v, int& bit)
{
    const int part = slot_part(v.h, v.d);
    const long in_row = static_cast<long>(v.a) * part_cell_slots(v.h, part) + slot_part_index(v.h, v.d);
    bit = static_cast<int>(in_row % 64);
    return vertex_row_word(t, v.h, v.b, part) + in_row / 64;
}

// The row parts of a slab in id order: for each cube layer l and row j, the
// sheets the layer numbers (2l + 1 and 2l + 2, and sheet 0 first for l = 0
// unless it is carried), each with row 0's lower part (j = 0, unless it is
// carried from the tile before), row j's upper part and row j + 1's lower
// part. visit(entry) is called once per part numbered here.
template <typename Visit>
inline void vertex_id_order(int ny, int nl, bool z_carried, bool y_carried, Visit&& visit)
{
    for (int l = 0; l < nl; ++l)
        for (int j = 0; j < ny; ++j)
            for (int h = l == 0 && !z_carried ? 0 : 2 * l + 1; h <= 2 * l + 2; ++h) {
                if (j == 0 && !y_carried) visit(vertex_row_entry(ny, h, 0, 0));
                visit(vertex_row_entry(ny, h, j, 1));
                visit(vertex_row_entry(ny, h, j + 1, 0));
            }
}

// Whether the slab takes entry's marks and ids from a slab before it: sheet 0
// from the layer below, row 0's lower parts from the tile before.
QORCU_HD inline bool vertex_row_carried(int ny, long entry, bool z_carried, bool y_carried)
{
    int h, b, part;
    vertex_entry_row(ny, entry, h, b, part);
    return (z_carried && h == 0) || (y_carried && b == 0 && part == 0);
}

QORCU_HD inline int slot_popcount(std::uint64_t x)
{
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    return static_cast<int>((x * 0x0101010101010101u) >> 56);
}

// The lowest set bit of x (not 0).
QORCU_HD inline int slot_lowest_bit(std::uint64_t x) { return slot_popcount((x & (~x + 1)) - 1); }

// Whether slot v holds a vertex.
QORCU_HD inline bool vertex_slot_marked(vertex_table const& t, vertex_slot const& v)
{
    int bit;
    const long w = vertex_slot_bit(t, v, bit);
    return ((t.bits[w] >> bit) & 1u) != 0;
}

// Whether slot v holds a vertex and, when it does, its id: the slot's word
// found once for both.
QORCU_HD inline bool vertex_slot_lookup(vertex_table const& t, vertex_slot const& v, std::int64_t& id)
{
    int bit;
    const long w = vertex_slot_bit(t, v, bit);
    const std::uint64_t x = t.bits[w];
    if (((x >> bit) & 1u) == 0) return false;
    const std::uint64_t below = bit == 0 ? 0 : (x & (~std::uint64_t(0) >> (64 - bit)));
    id = t.base[w] + slot_popcount(below);
    return true;
}

// Id of the vertex in marked slot v.
QORCU_HD inline std::int64_t vertex_slot_id(vertex_table const& t, vertex_slot const& v)
{
    int bit;
    const long w = vertex_slot_bit(t, v, bit);
    const std::uint64_t below = bit == 0 ? 0 : (t.bits[w] & (~std::uint64_t(0) >> (64 - bit)));
    return t.base[w] + slot_popcount(below);
}

// The slot of the tetrahedron edge between sample points p and q.
QORCU_HD inline vertex_slot edge_slot(slot_point p, slot_point q)
{
    // The owner first: the centre, then a face centre, then the lower corner.
    const int rank_p = p.kind == lattice_centre ? 0 : (p.kind == lattice_corner ? 2 : 1);
    const int rank_q = q.kind == lattice_centre ? 0 : (q.kind == lattice_corner ? 2 : 1);
    if (rank_q < rank_p || (rank_p == 2 && rank_q == 2 && q.a + q.b + q.c < p.a + p.b + p.c)) {
        const slot_point t = p;
        p = q;
        q = t;
    }
    const int dx = q.a - p.a, dy = q.b - p.b, dz = q.c - p.c;
    switch (p.kind) {
    case lattice_corner:
        if (dx != 0) return vertex_slot{2 * p.c, p.b, p.a, 0};
        if (dy != 0) return vertex_slot{2 * p.c, p.b, p.a, 1};
        return vertex_slot{2 * p.c + 1, p.b, p.a, 0};
    case lattice_zface: return vertex_slot{2 * p.c, p.b, p.a, 2 + dx + 2 * dy};
    case lattice_xface: return vertex_slot{2 * p.c + 1, p.b, p.a, 1 + dy + 2 * dz};
    case lattice_yface: return vertex_slot{2 * p.c + 1, p.b, p.a, 5 + dx + 2 * dz};
    default: break;
    }
    switch (q.kind) {
    case lattice_corner: return vertex_slot{2 * p.c + 1, p.b, p.a, 9 + dx + 2 * dy + 4 * dz};
    case lattice_xface: return vertex_slot{2 * p.c + 1, p.b, p.a, 17 + dx};
    case lattice_yface: return vertex_slot{2 * p.c + 1, p.b, p.a, 19 + dy};
    default: return vertex_slot{2 * p.c + 1, p.b, p.a, 21 + dz};
    }
}

// The sample points of slot v. Returns false for a slot outside the lattice
// of a slab of nx x ny cubes a layer.
QORCU_HD inline bool slot_points(vertex_slot const& v, int nx, int ny, slot_point& p, slot_point& q)
{
    const int a = v.a, b = v.b, c = v.h / 2, d = v.d;
    const bool in_x = a < nx, in_y = b < ny;
    if (v.h % 2 == 0) {
        if (d >= 6) {
            p = q = slot_point{d == 6 ? lattice_corner : lattice_zface, a, b, c};
            return d == 6 || (in_x && in_y);
        }
        if (d <= 1) {
            p = slot_point{lattice_corner, a, b, c};
            q = slot_point{lattice_corner, a + (d == 0 ? 1 : 0), b + (d == 1 ? 1 : 0), c};
            return d == 0 ? in_x : in_y;
        }
        p = slot_point{lattice_zface, a, b, c};
        q = slot_point{lattice_corner, a + ((d - 2) & 1), b + ((d - 2) >> 1), c};
        return in_x && in_y;
    }
    if (d >= 23) {
        p = q = slot_point{d == 23 ? lattice_xface : lattice_yface, a, b, c};
        return d == 23 ? in_y : in_x;
    }
    if (d == 0) {
        p = slot_point{lattice_corner, a, b, c};
        q = slot_point{lattice_corner, a, b, c + 1};
        return true;
    }
    if (d <= 4) {
        p = slot_point{lattice_xface, a, b, c};
        q = slot_point{lattice_corner, a, b + ((d - 1) & 1), c + ((d - 1) >> 1)};
        return in_y;
    }
    if (d <= 8) {
        p = slot_point{lattice_yface, a, b, c};
        q = slot_point{lattice_corner, a + ((d - 5) & 1), b, c + ((d - 5) >> 1)};
        return in_x;
    }
    p = slot_point{lattice_centre, a, b, c};
    if (d <= 16)
        q = slot_point{lattice_corner, a + ((d - 9) & 1), b + (((d - 9) >> 1) & 1), c + ((d - 9) >> 2)};
    else if (d <= 18)
        q = slot_point{lattice_xface, a + (d - 17), b, c};
    else if (d <= 20)
        q = slot_point{lattice_yface, a, b + (d - 19), c};
    else
        q = slot_point{lattice_zface, a, b, c + (d - 21)};
    return in_x && in_y;
}

// Sample point n of slab-local cube (i, j, l).
QORCU_HD inline slot_point cube_slot_point(int i, int j, int l, int n)
{
    int ox, oy, oz;
    const int kind = lattice_of_point(n, ox, oy, oz);
    return slot_point{kind, i + ox, j + oy, l + oz};
}

// Sample point p's value as a cube holds it.
QORCU_HD inline float slot_point_value(slab_lattices const& s, slot_point const& p)
{
    return mt_sample_value(lattice_values(s, p.kind)[lattice_index(s, p.kind, p.a, p.b, p.c)]);
}

// The slot of sample point p itself (a cap corner).
QORCU_HD inline vertex_slot point_slot(slot_point p)
{
    switch (p.kind) {
    case lattice_corner: return vertex_slot{2 * p.c, p.b, p.a, 6};
    case lattice_zface: return vertex_slot{2 * p.c, p.b, p.a, 7};
    case lattice_xface: return vertex_slot{2 * p.c + 1, p.b, p.a, 23};
    default: return vertex_slot{2 * p.c + 1, p.b, p.a, 24};
    }
}

// Whether sample point p of slab s (global row s.j0 + b, plane s.k0 + c) lies
// on the box of ny cube rows and nz cube layers.
QORCU_HD inline bool slot_point_on_box(slab_lattices const& s, slot_point const& p, int ny, int nz)
{
    const bool x = lattice_on_corners(p.kind, 0) && (p.a == 0 || p.a == s.nx);
    const bool y = lattice_on_corners(p.kind, 1) && (s.j0 + p.b == 0 || s.j0 + p.b == ny);
    const bool z = lattice_on_corners(p.kind, 2) && (s.k0 + p.c == 0 || s.k0 + p.c == nz);
    return x || y || z;
}

// The slab-local cube of cell (a, b) of sheet h: it holds the points of every
// slot of the cell (the cells past the last cube take the last cube).
QORCU_HD inline void cell_cube(int h, int a, int b, int nx, int ny, int nl, int& i, int& j, int& l)
{
    const int c = h / 2;
    i = a < nx ? a : nx - 1;
    j = b < ny ? b : ny - 1;
    l = c < nl ? c : nl - 1;
}

// The number (0 to 14) in slab-local cube (i, j, l) of its sample point p.
QORCU_HD inline int cube_point_number(int i, int j, int l, slot_point const& p)
{
    const int ox = p.a - i, oy = p.b - j, oz = p.c - l;
    switch (p.kind) {
    case lattice_corner: return 4 * oz + (oy == 0 ? ox : 3 - ox);
    case lattice_centre: return 8;
    case lattice_yface: return 9 + oy;
    case lattice_xface: return 11 + ox;
    default: return 13 + oz;
    }
}

// The numbers in slab-local cube (i, j, l) of its sample points p and q.
QORCU_HD inline void points_in_cube(int i, int j, int l, slot_point const& p, slot_point const& q, int& na, int& nb)
{
    na = cube_point_number(i, j, l, p);
    nb = cube_point_number(i, j, l, q);
}

// The numbers of slot d's points in the cube of its cell (a, b) of sheet h
// when that cube is (a, b, h / 2) (a < nx, b < ny, below the top plane).
QORCU_HD inline void cell_slot_points(int h, int d, int& na, int& nb)
{
    static constexpr unsigned char plane[plane_cell_slots][2] = {{0, 1},  {0, 3},  {13, 0}, {13, 1},
                                                                 {13, 3}, {13, 2}, {0, 0},  {13, 13}};
    static constexpr unsigned char layer[layer_cell_slots][2] = {
        {0, 4},  {11, 0}, {11, 3}, {11, 4}, {11, 7}, {9, 0},   {9, 1}, {9, 4}, {9, 5},
        {8, 0},  {8, 1},  {8, 3},  {8, 2},  {8, 4},  {8, 5},   {8, 7}, {8, 6}, {8, 11},
        {8, 12}, {8, 9},  {8, 10}, {8, 13}, {8, 14}, {11, 11}, {9, 9}};
    na = h % 2 == 0 ? plane[d][0] : layer[d][0];
    nb = h % 2 == 0 ? plane[d][1] : layer[d][1];
}

// Whether slot v holds a vertex: its edge joins an inside and an outside
// sample (a NaN sample is neither); with caps, a point slot whose point is
// inside and on the box. The slot's points lie in slab-local cube (i, j, l),
// whose inside points under the welded sign rule are the bits of inside
// (cube_inside_bits) and whose NaN points the bits of nan (cube_nan_bits).
QORCU_HD inline bool slot_marked(slab_lattices const& s, vertex_table const& t, vertex_slot const& v, int i, int j,
                                 int l, int inside, int nan)
{
    const bool point = (v.h % 2 == 0 && v.d >= 6) || (v.h % 2 == 1 && v.d >= 23);
    if (!point && i == v.a && j == v.b && l == v.h / 2) {
        int na, nb;
        cell_slot_points(v.h, v.d, na, nb);
        return ((inside >> na) & 1) != ((inside >> nb) & 1) && ((nan >> na) & 1) == 0 && ((nan >> nb) & 1) == 0;
    }
    slot_point p, q;
    if (!slot_points(v, s.nx, s.ny, p, q)) return false;
    const int np = cube_point_number(i, j, l, p);
    const bool in_p = ((inside >> np) & 1) != 0;
    if (point) return t.cap_nz >= 0 && in_p && slot_point_on_box(s, p, t.cap_ny, t.cap_nz);
    const int nq = cube_point_number(i, j, l, q);
    return in_p != (((inside >> nq) & 1) != 0) && ((nan >> np) & 1) == 0 && ((nan >> nq) & 1) == 0;
}

// A slab-local cube holding both points of slot v, and their numbers in it.
QORCU_HD inline void slot_cube(vertex_slot const& v, int nx, int ny, int nl, int& i, int& j, int& l, int& na, int& nb)
{
    slot_point p, q;
    slot_points(v, nx, ny, p, q);
    cell_cube(v.h, v.a, v.b, nx, ny, nl, i, j, l);
    points_in_cube(i, j, l, p, q, na, nb);
}

// Whether every sample point the slots of interior cell (a, b) of sheet h
// join has one welded sign (then none of them holds a vertex): the corners
// and z-face centre of a plane cell, the 15 points of cube (a, b, h / 2) for a
// layer cell. a < nx and b < ny.
QORCU_HD inline bool cell_one_sign(slab_lattices const& s, int h, int a, int b)
{
    const int c = h / 2;
    if (h % 2 == 0) {
        const float* corner = lattice_values(s, lattice_corner);
        const bool in =
            mt_sample_value(lattice_values(s, lattice_zface)[lattice_index(s, lattice_zface, a, b, c)]) < 0.0f;
        for (int d = 0; d < 4; ++d)
            if ((mt_sample_value(corner[lattice_index(s, lattice_corner, a + (d & 1), b + (d >> 1), c)]) < 0.0f) != in)
                return false;
        return true;
    }
    float f[15];
    lattice_cube_values(s, a, b, c, f);
    const bool in = f[0] < 0.0f;
    for (int n = 1; n < 15; ++n)
        if ((f[n] < 0.0f) != in) return false;
    return true;
}

} // namespace fractallevelset
} // namespace qorcuda
