#pragma once
// The program's meshing pipeline: the grid is walked in z-slabs; in each slab
// the field is evaluated once at every distinct sample point (corner, centre
// and face-centre lattices), then count, offset scan and fill passes read the
// cube values from the lattices. Finished slabs go to the sinks and are
// released, so the mesh is never held whole.
//
// The next slab's field is sampled on a thread of its own while this slab's
// cubes are walked, and finished slabs go to the sinks on the write-behind
// thread; all three share the host workers.
//
// A layer too large for the memory budget is cut into tiles of rows, each run
// and handed to the sinks as a slab; a tile re-evaluates the one row of corner
// and y-face points it shares with the tile before (its bottom plane comes from
// the layer below).
//
// The top corner and z-face layer of a slab is the bottom of the next: it is
// carried over (copied to the host and back, bit for bit) rather than
// evaluated again, which would cost two layers per slab (+1.6% evaluations
// with the 6 slabs of 125^3, +40% with slabs of one layer); a run evaluates each
// distinct sample point exactly once, about 5.05 evaluations per cube.
// Triangles come in cube order. The area is the per-cube float areas summed in
// double in cube order, so it is the same for any slab height and worker count
// (and may differ from the direct pipeline's float sum in the last digits).

#include "fractallevelset/field/field_settings.hpp"
#include "fractallevelset/lattice/plan.hpp"
#include "fractallevelset/mesh/mesh_sink.hpp"
#include "fractallevelset/qorcufracls_marchingtets.hpp"

#include <cstddef>

namespace qorcuda {
namespace fractallevelset {

// What a run meshes and how; a caller names only what it changes.
struct lattice_request {
    marchingtet_pars mesh{};            // box and grid (mesh.fpars is ignored: field.fp is used)
    field_settings field{};             // the field
    bool triangles = false;             // slabs carry the reference triangles
    bool welded = false;                // slabs carry the welded mesh, indexed
    bool weld_corners = false;          // welded: slabs carry each face's corners and keys too (welded, keys)
    bool weld_drop_flat = false;        // welded: drop flat triangles too (opens the mesh where one was)
    bool weld_drop_coincident = false;  // welded: drop triangles with two corners of equal coordinates (binary STL)
    bool weld_cap = false;              // welded: close the surface on the box faces (weld_cap.hpp)
    bool write_behind = false;          // sinks take each slab on a second thread while the next is computed
    int slab_layers = 0;                // cube layers per slab; 0 chooses from memory_budget
    int tile_rows = 0;                  // above 0: slabs of one layer cut into tiles of this many cube rows
    std::size_t memory_budget = 0;      // device bytes one slab may use; 0 for the default
    long slab_begin = 0;                // run slabs [slab_begin, slab_end) of the plan
    long slab_end = -1;                 // -1 for all
    const lattice_plan* plan = nullptr; // the plan the caller made of the fields above (null: made here)
    // Told the plan once it is made, before any slab (null: nobody asks).
    void (*on_plan)(void* ctx, lattice_plan const& plan) = nullptr;
    void* on_plan_ctx = nullptr;
};

struct lattice_result {
    double area;         // per-cube areas summed in double in cube order
    long triangles;      // reference triangles produced
    long welded;         // welded triangles produced
    long welded_dropped; // welded triangles dropped as degenerate (two equal keys; flat ones when asked)
    long welded_flat;    // flat welded triangles met (three keys, zero area), kept unless dropped
    long nan_samples;    // sample points where the field is NaN
    long nslabs;         // slabs of the plan
    int slab_layers;     // cube layers per slab used
    int slab_rows;       // cube rows per slab used (Ny, or a tile's rows)
    long evaluations;    // field evaluations (sample points evaluated)
    double sample_msec;  // wall time in the axis and sample passes (the field; beside the extraction)
    double extract_msec; // wall time in the cube passes, scans and copies (the extraction)
    double sink_msec;    // wall time in the sinks (on the second thread with write_behind)
};

// Runs the request (mode 2, area only, when neither triangles nor welded is
// asked for), handing every slab to each of the nsinks sinks in turn. With
// welded, every slab carries the welded mesh indexed (slab_mesh's
// first_vertex to nnonfinite).
// Returns 1, or -1 after one printed line (refusal, allocation failure, kernel
// error, a sink's failure); every sink's end is called with ok false then.
int lattice_run(lattice_request const& req, mesh_sink* sinks, int nsinks, lattice_result* result);

// Prints the launch line of a run's first kernel (the axis tables of its first
// slab of nl layers): "debug: launching lattice_axes_kf with <blocks,threads>".
void print_lattice_first_launch(marchingtet_pars const& pars, int nl);

} // namespace fractallevelset
} // namespace qorcuda
