#pragma once
// The slab plan of the lattice pipeline: the grid limits, the slab height
// chosen from a memory budget, and the layout of one slab's device buffers.
//
// Slab height rule: a slab of L cube layers needs, in device bytes,
//   fixed + L * per_layer
// where fixed is the extra top layer of the corner and z-face lattices, and
// per_layer counts the five lattices' values of one layer (4 bytes each), the
// per-chunk arrays, the welded runs' vertex table, and a reserve for the mesh
// of lattice_triangle_reserve triangles per cube (36 bytes each for reference
// triangles, 38 more for welded faces with half a vertex each). L is the
// largest height within the budget,
// at least 1 and at most Nz, and small enough that every slab-local index fits
// a 32-bit int. The reserve is an estimate, not a bound: a slab whose mesh is
// larger still runs when the device can hold it.
//
// When one layer does not fit the budget (or tile_rows asks for it), slabs are
// one layer high and each layer is cut into tiles of rows cube rows (the last
// tile may have fewer), the most rows that fit lattice_tile_budget_factor
// budgets, at least 1: every tile pays a slab's fixed costs (its launches,
// carries and hand-offs), so tiles are kept large (measured at 1024^3 PLY:
// tiles of 512 rows 10% faster than of 277).

#include "fractallevelset/qorcufracls_marchingtets.hpp"
#include "qorcuda/qorcu_device.hpp"

#include <cstddef>

namespace qorcuda {
namespace fractallevelset {

// Default budget: on the host backend slabs of a few tens of megabytes run
// fastest (measured at 125^3: 8 slabs 30% faster than 2, the buffers are
// reused by the allocator instead of mapped afresh); a GPU wants larger launches.
constexpr std::size_t lattice_default_budget = std::size_t(device::runs_on_host() ? 32 : 256) << 20;
constexpr int lattice_triangle_reserve = 2;
constexpr std::size_t lattice_tile_budget_factor = 2;

struct lattice_plan {
    int layers;  // cube layers per slab (the last slab may have fewer)
    int rows;    // cube rows per slab: Ny, or the rows of a tile
    int tiles;   // slabs per layer when tiled (then layers is 1), else 1
    long nslabs; // slabs covering the grid
};

// Where slab slab of plan p lies: layers [k0, k0 + nl), rows [j0, j0 + ny).
struct lattice_slab_place {
    int k0, nl, j0, ny;
};
lattice_slab_place lattice_place_of(lattice_plan const& p, marchingtet_pars const& mesh, long slab);

// Sample points of all five lattices of a slab of nl layers over nx x ny cubes.
long lattice_slab_points(int nx, int ny, int nl);

// Most layers a slab may have so that its indices fit a 32-bit int; 0 when not
// even one layer does.
int lattice_max_layers(int nx, int ny);

// True when the pipeline can run the grid: every count at least 1 and one
// layer's slab indices within 32 bits. Prints nothing.
bool lattice_grid_fits(marchingtet_pars const& mesh);

// lattice_grid_fits that prints one "error: ..." line naming the limits when
// the grid is refused. Returns 1 or -1.
int lattice_check_grid(marchingtet_pars const& mesh);

// Device bytes a slab of nl layers is planned to need (the rule above).
std::size_t lattice_slab_bytes(int nx, int ny, int nl, bool triangles, bool welded);
// Entries of the vertex table of a slab of nl layers of ny rows: its words of
// marks (each with its first id) and its row parts (each a count and an id).
double lattice_vertex_table_entries(int nx, int ny, int nl);

// The plan for mesh: tiles of tile_rows rows when above 0; slab_layers when
// above 0 (clamped to [1, Nz] and the 32-bit limit); otherwise the rule above
// with budget (0: the default). The grid must fit.
lattice_plan lattice_make_plan(marchingtet_pars const& mesh, bool triangles, bool welded, int slab_layers,
                               std::size_t budget, int tile_rows = 0);

} // namespace fractallevelset
} // namespace qorcuda
