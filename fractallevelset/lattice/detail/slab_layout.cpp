/*
 * Computes byte offsets first and turns them into pointers later, so a buffer can be sized from
 * total before it exists. Each part starts on a multiple of 8 bytes, which suits the 64-bit words
 * and doubles.
 */
#include "fractallevelset/lattice/detail/slab_layout.hpp"

#include "fractallevelset/lattice/detail/vertex_slots.hpp"

#include <cstdint>

namespace qorcuda {
namespace fractallevelset {

namespace {

// Rounds up to a multiple of 8: 13 gives 16, and 16 stays 16.
std::size_t align8(std::size_t n) { return (n + 7) & ~static_cast<std::size_t>(7); }

} // namespace

lattice_layout lattice_layout_for(slab_lattices const& s)
{
    lattice_layout L{};
    L.axes = 0;
    std::size_t at = align8(sizeof(float) * static_cast<std::size_t>(lattice_axes_entries(s)));
    for (int kind = 0; kind < lattice_kinds; ++kind) {
        L.values[kind] = at;
        at = align8(at + sizeof(float) * static_cast<std::size_t>(lattice_layers(s, kind)) *
                             static_cast<std::size_t>(lattice_layer_points(s, kind)));
    }
    L.total = at;
    return L;
}

void place_lattice_arrays(slab_lattices& s, lattice_layout const& L, char* at)
{
    s.axes.xcorner = reinterpret_cast<float*>(at + L.axes);
    // The six tables lie end to end, 2 * (nx + ny + nl) + 3 floats in all, which
    // lattice_axes_entries has to cover.
    s.axes.xmid = s.axes.xcorner + (s.nx + 1);
    s.axes.ycorner = s.axes.xmid + s.nx;
    s.axes.ymid = s.axes.ycorner + (s.ny + 1);
    s.axes.zcorner = s.axes.ymid + s.ny;
    s.axes.zmid = s.axes.zcorner + (s.nl + 1);
    for (int kind = 0; kind < lattice_kinds; ++kind) s.values[kind] = reinterpret_cast<float*>(at + L.values[kind]);
}

slab_layout slab_layout_for(slab_lattices const& s, int nchunks, bool welded)
{
    slab_layout L{};
    std::size_t at = 0;
    // Returns the part's start and moves at past it: with 5 chunks and 4-byte ints, c_counts is at
    // 0, c_nan at 24 and offsets at 48.
    auto take = [&at](std::size_t bytes) {
        const std::size_t here = at;
        at = align8(at + bytes);
        return here;
    };
    const std::size_t n = static_cast<std::size_t>(nchunks);
    // c_counts is entry 0, so its offset is set before the others reuse it. In unwelded runs the
    // welded arrays alias the counts and must not be written.
    for (int i = 0; i < chunk_ints; ++i)
        L.ints[i] = i == c_counts || i == c_nan || welded ? take(sizeof(int) * n) : L.ints[c_counts];
    L.offsets = take(sizeof(long) * n);
    L.woffsets = take(sizeof(long) * n);
    L.area = take(sizeof(double) * n);
    // Without welding these four offsets stay 0, which is also where the counts lie, so they mean
    // nothing then.
    if (welded) {
        const std::size_t words = static_cast<std::size_t>(vertex_table_words(s.nx, s.ny, s.nl));
        const std::size_t rows = static_cast<std::size_t>(vertex_rows(s.ny, s.nl));
        L.vbits = take(sizeof(std::uint64_t) * words);
        L.vbase = take(sizeof(std::int64_t) * words);
        L.row_counts = take(sizeof(long) * rows);
        L.row_base = take(sizeof(std::int64_t) * rows);
    }
    L.total = at;
    return L;
}

} // namespace fractallevelset
} // namespace qorcuda
