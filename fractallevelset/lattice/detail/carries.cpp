/*
 * Moves the boundary data of one slab through host memory to the slabs that need it. For a slab,
 * enter_layer and the take_in calls come before its own work, and keep_top and keep_last_row after
 * it. The host arrays span the whole grid in y, and a tile reads and writes its rows from j0 on,
 * while the row vectors hold just one tile's last row.
 */
#include "fractallevelset/lattice/detail/carries.hpp"

#include "fractallevelset/lattice/detail/slab_buffers.hpp"

#include <cstddef>
#include <new>

namespace qorcuda {
namespace fractallevelset {

// A grid of 4 by 3 cubes has 5 * 4 = 20 corner values and 12 z-face values, in one array of 32.
void sample_carry::size_for(int nx, int ny)
{
    corner = (nx + 1) * (ny + 1);
    zface = nx * ny;
}

bool sample_carry::allocate()
{
    // The values are not set here: keep_top has to fill a row before take_in may read it.
    values.reset(new (std::nothrow) float[static_cast<std::size_t>(corner) + zface]);
    return values != nullptr;
}

bool sample_carry::take_in(slab_lattices const& s) const
{
    const std::size_t row = static_cast<std::size_t>(s.nx + 1), zrow = static_cast<std::size_t>(s.nx);
    const std::size_t j0 = static_cast<std::size_t>(s.j0), ny = static_cast<std::size_t>(s.ny);
    // In a 4 by 3 grid, a one-row tile at j0 = 2 takes corner values 10 to 19 and z-face values 28
    // to 31.
    return copy_to_device(s.values[lattice_corner], values.get() + j0 * row, sizeof(float) * (ny + 1) * row) &&
           copy_to_device(s.values[lattice_zface], values.get() + corner + j0 * zrow, sizeof(float) * ny * zrow);
}

bool sample_carry::keep_top(slab_lattices const& s, bool last_tile)
{
    const std::size_t row = static_cast<std::size_t>(s.nx + 1), zrow = static_cast<std::size_t>(s.nx);
    const std::size_t j0 = static_cast<std::size_t>(s.j0), ny = static_cast<std::size_t>(s.ny);
    // Layer nl is the slab's top one, counted from 0 at the bottom.
    const float* top_corner =
        s.values[lattice_corner] + static_cast<long>(s.nl) * lattice_layer_points(s, lattice_corner);
    const float* top_zface = s.values[lattice_zface] + static_cast<long>(s.nl) * lattice_layer_points(s, lattice_zface);
    return copy_to_host(values.get() + j0 * row, top_corner, sizeof(float) * (last_tile ? ny + 1 : ny) * row) &&
           copy_to_host(values.get() + corner + j0 * zrow, top_zface, sizeof(float) * ny * zrow);
}

namespace {

// Copies the lower parts of row b of every sheet of table t, one after
// another, to the device from the carry's row vectors, or from the device to
// them. False when a copy fails.
bool copy_lower_parts(vertex_table const& t, int b, vertex_carry& c, bool to_device)
{
    std::size_t at = 0;
    for (int h = 0; h < vertex_sheets(t.nl); ++h) {
        const long word = vertex_row_word(t, h, b, 0);
        // Sheets may differ in their word count, so the parts lie packed in the row vectors and at
        // runs on by each sheet's own count.
        const std::size_t n = static_cast<std::size_t>(vertex_table_part_words(t, h, 0));
        const bool ok = to_device ? copy_to_device(t.bits + word, c.row_bits.data() + at, sizeof(std::uint64_t) * n) &&
                                        copy_to_device(t.base + word, c.row_base.data() + at, sizeof(std::int64_t) * n)
                                  : copy_to_host(c.row_bits.data() + at, t.bits + word, sizeof(std::uint64_t) * n) &&
                                        copy_to_host(c.row_base.data() + at, t.base + word, sizeof(std::int64_t) * n);
        if (!ok) return false;
        at += n;
    }
    return true;
}

// Words of one row of the carried plane; take_in and keep_top both step by it, so a tile's rows
// land where the next layer looks for them.
std::size_t plane_words(int nx) { return static_cast<std::size_t>(vertex_row_words(nx, true)); }

} // namespace

void vertex_carry::enter_layer(int k0)
{
    // Further tiles of the same layer leave the ids alone. If layers start at ids 0, 500 and 900,
    // entering the third sets below_first to 500 and layer_first to 900.
    if (k0 == layer_k0) return;
    below_first = layer_first;
    layer_first = next_vertex;
    layer_k0 = k0;
}

std::int64_t vertex_carry::oldest_vertex(bool z_carried, bool y_carried) const
{
    // The layer below has the smaller ids, so z_carried decides first.
    return z_carried ? below_first : (y_carried ? layer_first : next_vertex);
}

bool vertex_carry::take_in(vertex_table const& t, slab_lattices const& s, bool z_carried, bool y_carried)
{
    const std::size_t pw = plane_words(s.nx);
    const std::size_t plane = static_cast<std::size_t>(s.ny + 1) * pw;
    const std::size_t from = static_cast<std::size_t>(s.j0) * pw;
    if (z_carried && (!copy_to_device(t.bits, bits.data() + from, sizeof(std::uint64_t) * plane) ||
                      !copy_to_device(t.base, base.data() + from, sizeof(std::int64_t) * plane)))
        return false;
    // Has to follow the plane copy. Once the tile before has kept its top plane, row 0's lower
    // parts in the carry belong to that newer plane; the row vectors put the right words back into
    // sheet 0.
    return !y_carried || copy_lower_parts(t, 0, *this, true);
}

int vertex_carry::keep_top(vertex_table const& t, slab_lattices const& s, int grid_ny, bool y_carried)
{
    const std::size_t pw = plane_words(s.nx);
    const std::size_t whole = static_cast<std::size_t>(grid_ny + 1) * pw;
    const std::size_t from = static_cast<std::size_t>(s.j0) * pw;
    try {
        // From the second tile on the size is unchanged, and resize keeps the rows the earlier
        // tiles wrote.
        bits.resize(whole);
        base.resize(whole);
    } catch (std::bad_alloc const&) {
        return -1;
    }
    // Two sheets per layer: with nl = 3 the top plane is sheet 6.
    const int top = 2 * s.nl;
    // Row 0's lower part is left out when the tile before numbered it, and the last row goes in
    // with its lower part only.
    const long w0 = vertex_row_word(t, top, 0, y_carried ? 1 : 0), w1 = vertex_row_word(t, top, s.ny, 1);
    const long local = w0 - vertex_row_word(t, top, 0, 0);
    const std::size_t n = static_cast<std::size_t>(w1 - w0);
    if (!copy_to_host(bits.data() + from + local, t.bits + w0, sizeof(std::uint64_t) * n) ||
        !copy_to_host(base.data() + from + local, t.base + w0, sizeof(std::int64_t) * n))
        return -2;
    return 1;
}

int vertex_carry::keep_last_row(vertex_table const& t, slab_lattices const& s)
{
    std::size_t n = 0;
    // The same counts copy_lower_parts steps by, so s.nl has to equal t.nl for the vectors to fit.
    for (int h = 0; h < vertex_sheets(s.nl); ++h) n += static_cast<std::size_t>(vertex_table_part_words(t, h, 0));
    try {
        row_bits.resize(n);
        row_base.resize(n);
    } catch (std::bad_alloc const&) {
        return -1;
    }
    return copy_lower_parts(t, s.ny, *this, false) ? 1 : -2;
}

} // namespace fractallevelset
} // namespace qorcuda
