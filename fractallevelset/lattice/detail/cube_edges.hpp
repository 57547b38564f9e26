#pragma once
// The 50 tetrahedron edges of a cube (centre to the 14 other sample points,
// face centres to their 4 corners, the 12 cube edges), numbered so that a
// cube's passes can keep one entry per edge, and the sign bits of a cube's
// sample points from which its tetrahedra's triangles are counted.

#include "fractallevelset/lattice/detail/vertex_slots.hpp"
#include "fractallevelset/qorcufracls_mtcube.hpp"
#include "qorcuda/qorcu_device.hpp"

#include <cstdint>

namespace qorcuda {
namespace fractallevelset {

constexpr int cube_edge_count = 50;

// The cube edge of tetrahedron t's edge code e (0-1, 0-2, 0-3, 1-2, 1-3, 2-3
// are 0 to 5, tetrahedron vertices as mt_tet_point numbers them).
QORCU_HD inline int cube_tet_edge(int t, int e)
{
    static constexpr unsigned char edges[24][6] = {
        {0, 1, 2, 3, 4, 5},       {0, 2, 6, 4, 7, 8},       {0, 6, 9, 7, 10, 11},     {0, 9, 1, 10, 3, 12},
        {13, 14, 15, 16, 17, 18}, {13, 15, 19, 17, 20, 21}, {13, 19, 22, 20, 23, 24}, {13, 22, 14, 23, 16, 25},
        {26, 15, 1, 27, 28, 29},  {26, 1, 9, 28, 30, 12},   {26, 9, 19, 30, 31, 32},  {26, 19, 15, 31, 27, 21},
        {33, 2, 14, 34, 35, 36},  {33, 14, 22, 35, 37, 25}, {33, 22, 6, 37, 38, 39},  {33, 6, 2, 38, 34, 8},
        {40, 2, 1, 41, 42, 5},    {40, 1, 15, 42, 43, 29},  {40, 15, 14, 43, 44, 18}, {40, 14, 2, 44, 41, 36},
        {45, 6, 22, 46, 47, 39},  {45, 22, 19, 47, 48, 24}, {45, 19, 9, 48, 49, 32},  {45, 9, 6, 49, 46, 11},
    };
    return edges[t][e];
}

// The sample points (0 to 14) at the ends of cube edge e.
QORCU_HD inline void cube_edge_points(int e, int& na, int& nb)
{
    static constexpr unsigned char ends[cube_edge_count][2] = {
        {8, 9},  {8, 0},  {8, 1},  {9, 0},  {9, 1},  {0, 1},  {8, 5},  {9, 5},  {1, 5},  {8, 4},
        {9, 4},  {5, 4},  {4, 0},  {8, 10}, {8, 2},  {8, 3},  {10, 2}, {10, 3}, {2, 3},  {8, 7},
        {10, 7}, {3, 7},  {8, 6},  {10, 6}, {7, 6},  {6, 2},  {8, 11}, {11, 3}, {11, 0}, {3, 0},
        {11, 4}, {11, 7}, {4, 7},  {8, 12}, {12, 1}, {12, 2}, {1, 2},  {12, 6}, {12, 5}, {6, 5},
        {8, 13}, {13, 1}, {13, 0}, {13, 3}, {13, 2}, {8, 14}, {14, 5}, {14, 6}, {14, 7}, {14, 4},
    };
    na = ends[e][0];
    nb = ends[e][1];
}

// The slot (vertex_slots.hpp) of cube edge e of slab-local cube (i, j, l):
// edge_slot of its points, which moves with the cube, from a table of the
// slots of cube (0, 0, 0) (sheet, row, column, direction).
QORCU_HD inline vertex_slot cube_edge_slot(int i, int j, int l, int e)
{
    static constexpr unsigned char slots[cube_edge_count][4] = {
        {1, 0, 0, 19}, {1, 0, 0, 9},  {1, 0, 0, 10}, {1, 0, 0, 5},  {1, 0, 0, 6}, {0, 0, 0, 0},  {1, 0, 0, 14},
        {1, 0, 0, 8},  {1, 0, 1, 0},  {1, 0, 0, 13}, {1, 0, 0, 7},  {2, 0, 0, 0}, {1, 0, 0, 0},  {1, 0, 0, 20},
        {1, 0, 0, 12}, {1, 0, 0, 11}, {1, 1, 0, 6},  {1, 1, 0, 5},  {0, 1, 0, 0}, {1, 0, 0, 15}, {1, 1, 0, 7},
        {1, 1, 0, 0},  {1, 0, 0, 16}, {1, 1, 0, 8},  {2, 1, 0, 0},  {1, 1, 1, 0}, {1, 0, 0, 17}, {1, 0, 0, 2},
        {1, 0, 0, 1},  {0, 0, 0, 1},  {1, 0, 0, 3},  {1, 0, 0, 4},  {2, 0, 0, 1}, {1, 0, 0, 18}, {1, 0, 1, 1},
        {1, 0, 1, 2},  {0, 0, 1, 1},  {1, 0, 1, 4},  {1, 0, 1, 3},  {2, 0, 1, 1}, {1, 0, 0, 21}, {0, 0, 0, 3},
        {0, 0, 0, 2},  {0, 0, 0, 4},  {0, 0, 0, 5},  {1, 0, 0, 22}, {2, 0, 0, 3}, {2, 0, 0, 5},  {2, 0, 0, 4},
        {2, 0, 0, 2},
    };
    return vertex_slot{2 * l + slots[e][0], j + slots[e][1], i + slots[e][2], slots[e][3]};
}

// The sample points of the cube inside under the welded sign rule: bit n for point n.
QORCU_HD inline int cube_inside_bits(const float* fevals)
{
    int bits = 0;
    for (int n = 0; n < 15; ++n) bits |= (fevals[n] < 0.0f ? 1 : 0) << n;
    return bits;
}

// The sample points of the cube whose value is NaN (sign 0, neither inside
// nor outside): bit n for point n.
QORCU_HD inline int cube_nan_bits(const float* fevals)
{
    int bits = 0;
    for (int n = 0; n < 15; ++n) bits |= (fevals[n] != fevals[n] ? 1 : 0) << n;
    return bits;
}

// The inside bits (bit v for vertex v) of tetrahedron t of a cube of inside
// bits (cube_inside_bits).
QORCU_HD inline int cube_tet_inside(int inside, int t)
{
    int in = 0;
    for (int v = 0; v < 4; ++v) in |= ((inside >> detail::mt_tet_point(t, v)) & 1) << v;
    return in;
}

// The sample points of the cube above zero (isignf +1): bit n for point n.
QORCU_HD inline int cube_above_bits(const float* fevals)
{
    int bits = 0;
    for (int n = 0; n < 15; ++n) bits |= (fevals[n] > 0.0f ? 1 : 0) << n;
    return bits;
}

// mt_count_triangles of a tetrahedron whose vertices below zero are the bits
// of below and those above zero the bits of above (the others zero or NaN):
// one when three are zero (rows A to D), none when vertex 0 is, else the row
// of the edges 0-n that change sign.
QORCU_HD inline int tet_count_signs(int below, int above)
{
    const int zero = ~(below | above) & 15;
    if (zero == 7 || zero == 11 || zero == 13 || zero == 14) return 1;
    if ((zero & 1) != 0) return 0;
    const int other = (below & 1) != 0 ? above : below;
    const int row = other >> 1;
    return row == 3 || row == 5 || row == 6 ? 2 : (row == 0 ? 0 : 1);
}

// mtcube::count_triangles of a cube from its values alone.
QORCU_HD inline int cube_count_triangles(const float* fevals)
{
    const int below = cube_inside_bits(fevals), above = cube_above_bits(fevals);
    int n = 0;
    for (int t = 0; t < 24; ++t) n += tet_count_signs(cube_tet_inside(below, t), cube_tet_inside(above, t));
    return n;
}

// The tetrahedra of a cube without NaN samples, of inside bits inside
// (cube_inside_bits), that have triangles: every value is below or above
// zero, so both sign rules give a tetrahedron one triangle when one or three
// of its vertices are inside (bit t of odd) and two when two are (of two).
// The 24 tetrahedra at once, bit t for tetrahedron t: its vertex 0 is the
// centre (point 8), vertex 1 the face centre 9 + t / 4, vertices 2 and 3
// corners (mt_tet_point).
QORCU_HD inline void cube_tet_triangles(int inside, std::uint32_t& odd, std::uint32_t& two)
{
    // The tetrahedra whose vertex 2, and whose vertex 3, is corner n.
    static constexpr std::uint32_t second[8] = {0x020201, 0x011002, 0x082010, 0x040120,
                                                0x800408, 0x108004, 0x204080, 0x400840};
    static constexpr std::uint32_t third[8] = {0x010108, 0x088001, 0x041080, 0x020810,
                                               0x400204, 0x804002, 0x102040, 0x200420};
    const std::uint32_t m0 = 0u - ((static_cast<std::uint32_t>(inside) >> 8) & 1u);
    std::uint32_t m1 = 0, m2 = 0, m3 = 0;
    for (int f = 0; f < 6; ++f) m1 |= (0u - ((static_cast<std::uint32_t>(inside) >> (9 + f)) & 1u)) & (0xfu << (4 * f));
    for (int n = 0; n < 8; ++n) {
        const std::uint32_t in = 0u - ((static_cast<std::uint32_t>(inside) >> n) & 1u);
        m2 |= second[n] & in;
        m3 |= third[n] & in;
    }
    const std::uint32_t a = (m0 ^ m1) & 0xffffffu, c1 = m0 & m1 & 0xffffffu, b = m2 ^ m3, c2 = m2 & m3;
    odd = a ^ b;
    two = (a & b) | (c1 & ~(m2 | m3)) | (c2 & ~(m0 | m1));
}

// The tetrahedra with triangles of a cube without NaN samples (bit t).
QORCU_HD inline std::uint32_t cube_tets_with_triangles(int inside)
{
    std::uint32_t odd, two;
    cube_tet_triangles(inside, odd, two);
    return odd | two;
}

// Triangles of a cube without NaN samples: the meshed count
// (cube_count_triangles) and the welded one (weld_count_cube) agree.
QORCU_HD inline int cube_count_one_rule(int inside)
{
    std::uint32_t odd, two;
    cube_tet_triangles(inside, odd, two);
    return slot_popcount(odd) + 2 * slot_popcount(two);
}

} // namespace fractallevelset
} // namespace qorcuda
