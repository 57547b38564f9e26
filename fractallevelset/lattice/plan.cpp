/*
 * Decides how a grid is cut into slabs and how many device bytes a slab takes. The point count of
 * a slab is the common base: it sets the layer limit that keeps indices within an int, and it is
 * the main input to the byte estimate. The plan turns that estimate into layers per slab, or rows
 * per tile when one layer is over budget, and a slab number is later mapped back to its place in
 * the grid. Nothing here allocates or keeps state.
 */
#include "fractallevelset/lattice/plan.hpp"

#include "fractallevelset/lattice/detail/passes.hpp"
#include "fractallevelset/lattice/detail/vertex_slots.hpp"
#include "qorbase/messages.hpp"

#include <climits>
#include <cstdint>
#include <cstdio>

namespace qorcuda {
namespace fractallevelset {

namespace {

// Bytes of the per-chunk arrays of one chunk: counts and NaN samples (int), offsets, welded
// offsets (long), area (double); welded runs seven more counts (int).
constexpr std::size_t chunk_bytes = 2 * sizeof(int) + 2 * sizeof(long) + sizeof(double);
constexpr std::size_t welded_chunk_bytes = 7 * sizeof(int);

// The most units (layers or rows) within budget when n of them take
// one + (n - 1) * (two - one) bytes; at most INT_MAX.
int most_within(std::size_t one, std::size_t two, std::size_t budget)
{
    // The cost is linear, fixed + n * per, so two sizes determine it; two must exceed one. With
    // one = 100, two = 180 and budget = 500, per is 80, fixed is 20 and 6 units fit.
    const std::size_t per = two - one, fixed = one - per;
    const std::size_t fit = budget > fixed ? (budget - fixed) / per : 0;
    return fit > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(fit);
}

} // namespace

long lattice_slab_points(int nx, int ny, int nl)
{
    const long x = nx, y = ny, l = nl;
    // Corners, centres, then x, y and z faces; a single cube gives 8 + 1 + 2 + 2 + 2 = 15.
    return (x + 1) * (y + 1) * (l + 1) + x * y * l + (x + 1) * y * l + x * (y + 1) * l + x * y * (l + 1);
}

int lattice_max_layers(int nx, int ny)
{
    if (nx < 1 || ny < 1) return 0;
    const long x = nx, y = ny;
    // points(nl) = base + nl * per_layer
    const long base = (x + 1) * (y + 1) + x * y;
    const long per_layer = (x + 1) * (y + 1) + x * y + (x + 1) * y + x * (y + 1) + x * y;
    // Not even one layer can be indexed by an int; 0 tells callers so.
    if (base + per_layer > INT_MAX) return 0;
    const long n = (INT_MAX - base) / per_layer;
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

bool lattice_grid_fits(marchingtet_pars const& mesh)
{
    if (mesh.Nx < 1 || mesh.Ny < 1 || mesh.Nz < 1) return false;
    // Nz does not matter here, since slabs divide it, but a whole layer must fit even if it would
    // later be cut into tiles.
    return lattice_max_layers(mesh.Nx, mesh.Ny) >= 1;
}

int lattice_check_grid(marchingtet_pars const& mesh)
{
    if (lattice_grid_fits(mesh)) return 1;
    if (mesh.Nx < 1 || mesh.Ny < 1 || mesh.Nz < 1)
        qor::error_line("error: Nx, Ny, Nz = %d, %d, %d: the grid needs at least 1 cube per axis", mesh.Nx, mesh.Ny,
                        mesh.Nz);
    else
        qor::error_line(
            "error: Nx, Ny, Nz = %d, %d, %d is too large a grid; one layer of Nx * Ny cubes may have at most "
            "%d sample points in a slab of one layer, this one has %ld\n",
            mesh.Nx, mesh.Ny, mesh.Nz, INT_MAX, lattice_slab_points(mesh.Nx, mesh.Ny, 1));
    return -1;
}

std::size_t lattice_slab_bytes(int nx, int ny, int nl, bool triangles, bool welded)
{
    const std::size_t cubes =
        static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) * static_cast<std::size_t>(nl);
    const std::size_t chunks =
        static_cast<std::size_t>(lattice_chunks_per_layer(nx, ny)) * static_cast<std::size_t>(nl);
    std::size_t per_triangle = 0;
    // Both kinds add up when both are asked for: 36 bytes for nine floats, plus 24 + 14 for a
    // welded face.
    if (triangles) per_triangle += 9 * sizeof(float);
    // A face's three ids, and half a vertex (a closed mesh has about half as
    // many vertices as faces): its position and key.
    if (welded) per_triangle += 3 * sizeof(std::int64_t) + (3 * sizeof(float) + 2 * sizeof(std::uint64_t)) / 2;
    const std::size_t axes = static_cast<std::size_t>(2 * (static_cast<long>(nx) + ny + nl) + 3);
    std::size_t bytes = sizeof(float) * (static_cast<std::size_t>(lattice_slab_points(nx, ny, nl)) + axes) +
                        chunk_bytes * chunks + per_triangle * lattice_triangle_reserve * cubes;
    // The vertex table: marks and first ids by word, counts and ids by row.
    if (welded)
        bytes += welded_chunk_bytes * chunks + 2 * sizeof(std::int64_t) *
                                                   (static_cast<std::size_t>(vertex_table_words(nx, ny, nl)) +
                                                    static_cast<std::size_t>(vertex_rows(ny, nl)));
    return bytes;
}

lattice_plan lattice_make_plan(marchingtet_pars const& mesh, bool triangles, bool welded, int slab_layers,
                               std::size_t budget, int tile_rows)
{
    // The limit is 0 for a grid that lattice_check_grid refuses, yet the clamps below still give a
    // one-layer plan, so the check must be made separately.
    const int limit = lattice_max_layers(mesh.Nx, mesh.Ny);
    if (budget == 0) budget = lattice_default_budget;
    int layers = slab_layers;
    int rows = mesh.Ny;
    // Tile rows take precedence over slab_layers, and the budget is consulted only when neither is
    // given.
    if (tile_rows > 0) {
        layers = 1;
        rows = tile_rows;
    } else if (layers < 1) {
        layers = most_within(lattice_slab_bytes(mesh.Nx, mesh.Ny, 1, triangles, welded),
                             lattice_slab_bytes(mesh.Nx, mesh.Ny, 2, triangles, welded), budget);
        if (layers < 1) {
            // Tiles of one layer: the most rows within the tile budget.
            layers = 1;
            rows =
                most_within(lattice_slab_bytes(mesh.Nx, 1, 1, triangles, welded),
                            lattice_slab_bytes(mesh.Nx, 2, 1, triangles, welded), lattice_tile_budget_factor * budget);
        }
    }
    if (layers > mesh.Nz) layers = mesh.Nz;
    if (layers > limit) layers = limit;
    // The lower clamps come last, so a budget too small for even one row still yields one row, and
    // the plan may then exceed it.
    if (layers < 1) layers = 1;
    if (rows > mesh.Ny) rows = mesh.Ny;
    if (rows < 1) rows = 1;
    lattice_plan p;
    p.layers = layers;
    p.rows = rows;
    p.tiles = (mesh.Ny + rows - 1) / rows;
    // More than one tile implies slabs of one layer, hence Nz * tiles.
    p.nslabs = p.tiles > 1 ? static_cast<long>(mesh.Nz) * p.tiles : (static_cast<long>(mesh.Nz) + layers - 1) / layers;
    return p;
}

lattice_slab_place lattice_place_of(lattice_plan const& p, marchingtet_pars const& mesh, long slab)
{
    lattice_slab_place at;
    if (p.tiles > 1) {
        // Tiles of a layer are numbered consecutively before the next layer starts: with 3 tiles
        // of 4 rows, slab 7 is layer 2 from row 4.
        at.k0 = static_cast<int>(slab / p.tiles);
        at.nl = 1;
        at.j0 = static_cast<int>(slab % p.tiles) * p.rows;
    } else {
        at.k0 = static_cast<int>(slab * p.layers);
        at.nl = mesh.Nz - at.k0 < p.layers ? mesh.Nz - at.k0 : p.layers;
        at.j0 = 0;
    }
    // The last tile takes what is left: 10 rows in tiles of 4 end with a tile of 2.
    at.ny = mesh.Ny - at.j0 < p.rows ? mesh.Ny - at.j0 : p.rows;
    return at;
}

double lattice_vertex_table_entries(int nx, int ny, int nl)
{
    // Each count is converted before adding, so the sum cannot overflow an integer.
    return static_cast<double>(vertex_table_words(nx, ny, nl)) + static_cast<double>(vertex_rows(ny, nl));
}

} // namespace fractallevelset
} // namespace qorcuda
