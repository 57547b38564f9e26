#include "fractallevelset/lattice/detail/vertex_ids.hpp"

#include "fractallevelset/lattice/detail/cube_edges.hpp"
#include "fractallevelset/lattice/detail/passes.hpp"
#include "fractallevelset/lattice/detail/weld_keys.hpp"
#include "fractallevelset/qorcufracls_mtcube.hpp"
#include "qorcuda/qorcu_device.hpp"

namespace qorcuda {
namespace fractallevelset {

namespace {

// Whether slab-local cube (i, j, l) lies in a chunk without welded triangles.
QORCU_HD inline bool chunk_empty(slab_lattices const& s, vertex_pass_buffers const& b, int i, int j, int l)
{
    if (l < 0 || l >= s.nl) return true;
    return b.wcounts[lattice_chunk_of(s.nx, s.ny, i, j, l)] == 0;
}

// Whether interior cell (a, b) of sheet h holds no vertex for certain: the
// cubes around it have no welded triangles.
QORCU_HD inline bool cell_quiet(slab_lattices const& s, vertex_pass_buffers const& b, int h, int a, int row)
{
    const int c = h / 2;
    return h % 2 == 1 ? chunk_empty(s, b, a, row, c) : chunk_empty(s, b, a, row, c - 1) && chunk_empty(s, b, a, row, c);
}

// Whether cell (a, row) of sheet h has a point on the box and caps are made.
QORCU_HD inline bool cell_capped(slab_lattices const& s, vertex_pass_buffers const& b, int h, int a, int row)
{
    if (b.t.cap_nz < 0) return false;
    const int plane = s.k0 + h / 2, y = s.j0 + row;
    return a == 0 || y == 0 || a == s.nx || y == b.t.cap_ny || (h % 2 == 0 && (plane == 0 || plane == b.t.cap_nz));
}

} // namespace

namespace {

// The marks of one row part as they are made, a cell's slots after the
// cell before: the word being filled, the next word and bit, the count.
struct mark_stream {
    std::uint64_t* bits;
    int words;
    int w = 0, at = 0;
    std::uint64_t word = 0;
    long count = 0;

    QORCU_HD mark_stream(std::uint64_t* b, int n) : bits(b), words(n) {}

    // n slots without a vertex.
    QORCU_HD void skip(int n)
    {
        for (at += n; at >= 64; at -= 64) {
            bits[w++] = word;
            word = 0;
        }
    }
    QORCU_HD void push(bool marked)
    {
        word |= static_cast<std::uint64_t>(marked) << at;
        count += marked ? 1 : 0;
        if (++at == 64) {
            bits[w++] = word;
            word = 0;
            at = 0;
        }
    }
    QORCU_HD void finish()
    {
        if (w < words) bits[w++] = word;
    }
};

// Marks the slots of part part of cell (a, row) of sheet h, whose points lie
// in slab-local cube (i, j, l) of inside and NaN bits inside and nan. A
// cell that is its cube's own (i, j, l) = (a, row, h / 2), without caps,
// reads its slots' points from the cell table: a slot holds a vertex when
// one point is inside and the other outside (slot_marked's first case; its
// point slots hold none without caps).
QORCU_HD inline void mark_cell_part(slab_lattices const& s, vertex_table const& t, mark_stream& m, int h, int row,
                                    int a, int part, int per_cell, bool own, int i, int j, int l, int inside, int nan)
{
    if (own && t.cap_nz < 0) {
        for (int k = 0; k < per_cell; ++k) {
            int na, nb;
            cell_slot_points(h, slot_of_part_index(h, part, k), na, nb);
            m.push((((inside >> na) ^ (inside >> nb)) & 1) != 0 && (((nan >> na) | (nan >> nb)) & 1) == 0);
        }
        return;
    }
    for (int k = 0; k < per_cell; ++k)
        m.push(slot_marked(s, t, vertex_slot{h, row, a, slot_of_part_index(h, part, k)}, i, j, l, inside, nan));
}

} // namespace

QORCU_HD void vertex_mark_row_tf(slab_lattices const& s, vertex_pass_buffers const& b, long q)
{
    // Both parts of the row at once: their cells' points are read once.
    const long r0 = 2 * q;
    const bool take0 = !vertex_row_carried(s.ny, r0, b.z_carried, b.y_carried);
    const bool take1 = !vertex_row_carried(s.ny, r0 + 1, b.z_carried, b.y_carried);
    if (!take0 && !take1) return;
    int h, row, part;
    vertex_entry_row(s.ny, r0, h, row, part);
    const int per_cell0 = part_cell_slots(h, 0), per_cell1 = part_cell_slots(h, 1);
    // A part the slab takes from a slab before it is left as it came.
    mark_stream m0(b.t.bits + vertex_row_word(b.t, h, row, 0), vertex_table_part_words(b.t, h, 0));
    mark_stream m1(b.t.bits + vertex_row_word(b.t, h, row, 1), vertex_table_part_words(b.t, h, 1));
    for (int a = 0; a <= s.nx; ++a) {
        // Most cells lie away from the surface: one look at their points.
        // With caps, a cell on the box may hold its inside points even so.
        const bool capped = cell_capped(s, b, h, a, row);
        bool quiet = a < s.nx && row < s.ny && !capped && cell_quiet(s, b, h, a, row);
        // The cube holding the cell's points, and which of them are inside.
        int i = 0, j = 0, l = 0, inside = 0, nan = 0;
        if (!quiet) {
            cell_cube(h, a, row, s.nx, s.ny, s.nl, i, j, l);
            float f[15];
            lattice_cube_values(s, i, j, l, f);
            inside = cube_inside_bits(f);
            nan = cube_nan_bits(f);
            quiet = (inside == 0 || inside == 0x7fff) && !capped;
        }
        if (quiet) {
            if (take0) m0.skip(per_cell0);
            if (take1) m1.skip(per_cell1);
            continue;
        }
        const bool own = i == a && j == row && l == h / 2;
        if (take0) mark_cell_part(s, b.t, m0, h, row, a, 0, per_cell0, own, i, j, l, inside, nan);
        if (take1) mark_cell_part(s, b.t, m1, h, row, a, 1, per_cell1, own, i, j, l, inside, nan);
    }
    if (take0) {
        m0.finish();
        b.row_counts[r0] = m0.count;
    }
    if (take1) {
        m1.finish();
        b.row_counts[r0 + 1] = m1.count;
    }
}

QORCU_HD void vertex_ids_row_tf(marchingtet_pars const& pars, slab_lattices const& s, vertex_pass_buffers const& b,
                                long r)
{
    if (vertex_row_carried(s.ny, r, b.z_carried, b.y_carried)) return;
    int h, row, part;
    vertex_entry_row(s.ny, r, h, row, part);
    const int per_cell = part_cell_slots(h, part);
    const int words = vertex_table_part_words(b.t, h, part);
    const long w0 = vertex_row_word(b.t, h, row, part);
    std::int64_t id = b.row_base[r];
    const float eps = weld_epsilon(pars);
    // The cube of the cell last met, placed once for all its vertices; the
    // slots of the row come in order, so the cell changes only forwards.
    mtcube cube;
    int cell = -1, i = 0, j = 0, l = 0;
    long cell_at = 0; // the cell's first slot in the row part
    bool own = false; // the cell's cube is (cell, row, h / 2): its slots' points by table
    for (int w = 0; w < words; ++w) {
        b.t.base[w0 + w] = id;
        for (std::uint64_t x = b.t.bits[w0 + w]; x != 0; x &= x - 1) {
            const int bit = slot_lowest_bit(x);
            const long at = static_cast<long>(w) * 64 + bit;
            if (cell < 0 || at - cell_at >= per_cell) {
                cell = static_cast<int>(at / per_cell);
                cell_at = static_cast<long>(cell) * per_cell;
                cell_cube(h, cell, row, s.nx, s.ny, s.nl, i, j, l);
                own = i == cell && j == row && l == h / 2;
                lattice_cube_values(s, i, j, l, cube.fevals);
                lattice_place_cube(s, i, j, l, cube);
            }
            const vertex_slot v{h, row, cell, slot_of_part_index(h, part, static_cast<int>(at - cell_at))};
            int na, nb;
            if (own) {
                cell_slot_points(h, v.d, na, nb);
            } else {
                slot_point p, q;
                slot_points(v, s.nx, s.ny, p, q);
                points_in_cube(i, j, l, p, q, na, nb);
            }
            const long k = static_cast<long>(s.k0) + l;
            const weld_vertex wv = weld_edge_vertex(pars, cube, i, s.j0 + j, k, na, nb, eps);
            const std::int64_t o = id - b.first_vertex;
            b.vertices[3 * o] = wv.p.x;
            b.vertices[3 * o + 1] = wv.p.y;
            b.vertices[3 * o + 2] = wv.p.z;
            b.keys[o] = wv.key;
            ++id;
        }
    }
}

QORCU_GLOBAL void lattice_mark_vertices_kf(slab_lattices s, vertex_pass_buffers b)
{
    const long T = static_cast<long>(qorcu_thread_count());
    for (long q = static_cast<long>(qorcu_thread_index()); q < b.rows / 2; q += T) vertex_mark_row_tf(s, b, q);
}

QORCU_GLOBAL void lattice_number_vertices_kf(marchingtet_pars pars, slab_lattices s, vertex_pass_buffers b)
{
    const long T = static_cast<long>(qorcu_thread_count());
    for (long r = static_cast<long>(qorcu_thread_index()); r < b.rows; r += T) vertex_ids_row_tf(pars, s, b, r);
}

int lattice_mark_vertices(slab_lattices const& s, vertex_pass_buffers const& b)
{
    const int err =
        qorcu_launch_checked("lattice_mark_vertices_kf", lattice_mark_vertices_kf,
                             lattice_blocks_for(b.rows / 2, lattice_pass_threads), lattice_pass_threads, s, b);
    return err == device::success ? 1 : -1;
}

int lattice_number_vertices(marchingtet_pars const& pars, slab_lattices const& s, vertex_pass_buffers const& b)
{
    const int err =
        qorcu_launch_checked("lattice_number_vertices_kf", lattice_number_vertices_kf,
                             lattice_blocks_for(b.rows, lattice_pass_threads), lattice_pass_threads, pars, s, b);
    return err == device::success ? 1 : -1;
}

} // namespace fractallevelset
} // namespace qorcuda
