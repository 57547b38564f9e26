#include "fractallevelset/lattice/vertex_ids.hpp"

#include "fractallevelset/lattice/weld_keys.hpp"
#include "fractallevelset/qorcufracls_mtcube.hpp"
#include "qorcuda/qorcu_device.hpp"

namespace qorcuda {
namespace fractallevelset {

namespace {

constexpr int block_threads = 128;
constexpr long max_blocks = 65535;

int blocks_for(long n)
{
    long b = (n + block_threads - 1) / block_threads;
    if (b < 1) b = 1;
    if (b > max_blocks) b = max_blocks;
    return static_cast<int>(b);
}

QORCU_HD inline int cell_slots(int h) { return h % 2 == 0 ? plane_cell_slots : layer_cell_slots; }

} // namespace

QORCU_HD void vertex_mark_row_tf(slab_lattices const& s, vertex_pass_buffers const& b, long r)
{
    const int h = static_cast<int>(r / (s.ny + 1)), row = static_cast<int>(r % (s.ny + 1));
    const int per_cell = cell_slots(h);
    const int words = h % 2 == 0 ? b.t.plane_words : b.t.layer_words;
    std::uint64_t* bits = b.t.bits + vertex_row_word(b.t, h, row);
    long count = 0;
    std::uint64_t word = 0;
    int w = 0;
    const long slots = static_cast<long>(s.nx + 1) * per_cell;
    for (long at = 0; at < slots; ++at) {
        const vertex_slot v{h, row, static_cast<int>(at / per_cell), static_cast<int>(at % per_cell)};
        if (slot_marked(s, v)) {
            word |= std::uint64_t(1) << (at % 64);
            ++count;
        }
        if (at % 64 == 63) {
            bits[w++] = word;
            word = 0;
        }
    }
    if (w < words) bits[w++] = word;
    b.row_counts[r] = count;
}

QORCU_HD void vertex_ids_row_tf(marchingtet_pars const& pars, slab_lattices const& s, vertex_pass_buffers const& b,
                                long r)
{
    const int h = static_cast<int>(r / (s.ny + 1)), row = static_cast<int>(r % (s.ny + 1));
    const int per_cell = cell_slots(h);
    const int words = h % 2 == 0 ? b.t.plane_words : b.t.layer_words;
    const long w0 = vertex_row_word(b.t, h, row);
    std::int64_t id = b.row_base[r];
    const float eps = weld_epsilon(pars);
    for (int w = 0; w < words; ++w) {
        b.t.base[w0 + w] = id;
        const std::uint64_t x = b.t.bits[w0 + w];
        for (int bit = 0; bit < 64; ++bit) {
            if (((x >> bit) & 1u) == 0) continue;
            const long at = static_cast<long>(w) * 64 + bit;
            const vertex_slot v{h, row, static_cast<int>(at / per_cell), static_cast<int>(at % per_cell)};
            int i, j, l, na, nb;
            slot_cube(v, s.nx, s.ny, s.nl, i, j, l, na, nb);
            mtcube cube;
            lattice_cube_values(s, i, j, l, cube.fevals);
            const long k = static_cast<long>(s.k0) + l;
            mtgetcube(pars, k * (static_cast<long>(pars.Nx) * pars.Ny) + static_cast<long>(j) * pars.Nx + i, cube);
            const weld_vertex wv = weld_edge_vertex(pars, cube, i, j, k, na, nb, eps);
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
    for (long r = b.first_row + static_cast<long>(qorcu_thread_index()); r < b.rows; r += T)
        vertex_mark_row_tf(s, b, r);
}

QORCU_GLOBAL void lattice_number_vertices_kf(marchingtet_pars pars, slab_lattices s, vertex_pass_buffers b)
{
    const long T = static_cast<long>(qorcu_thread_count());
    for (long r = b.first_row + static_cast<long>(qorcu_thread_index()); r < b.rows; r += T)
        vertex_ids_row_tf(pars, s, b, r);
}

int lattice_mark_vertices(slab_lattices const& s, vertex_pass_buffers const& b)
{
    const int err = qorcu_launch_checked("lattice_mark_vertices_kf", lattice_mark_vertices_kf,
                                         blocks_for(b.rows - b.first_row), block_threads, s, b);
    return err == device::success ? 1 : -1;
}

int lattice_number_vertices(marchingtet_pars const& pars, slab_lattices const& s, vertex_pass_buffers const& b)
{
    const int err = qorcu_launch_checked("lattice_number_vertices_kf", lattice_number_vertices_kf,
                                         blocks_for(b.rows - b.first_row), block_threads, pars, s, b);
    return err == device::success ? 1 : -1;
}

} // namespace fractallevelset
} // namespace qorcuda
