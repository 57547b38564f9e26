#pragma once
// The passes over one slab: the axis tables, the sample lattices (the field at
// every distinct point once), and the cube passes that read the 15 values of a
// cube from the lattices: count, fill (reference triangles, welded triangles,
// per-chunk area) and the count-free area pass.
//
// Cubes are taken in chunks of lattice_chunk consecutive cubes of one row (a
// row's last chunk may be shorter); a chunk's triangles are written in cube
// order from the chunk's offset, so a slab's triangles come out in cube order
// whatever the thread count, and a tile of rows holds whole chunks.

#include "fractallevelset/field/field_settings.hpp"
#include "fractallevelset/lattice/geometry.hpp"
#include "fractallevelset/lattice/detail/vertex_slots.hpp"
#include "fractallevelset/mesh/mesh_sink.hpp"
#include "qorcuda/qorcu_device.hpp"

namespace qorcuda {
namespace fractallevelset {

constexpr int lattice_chunk = 16;

QORCU_HD inline int lattice_chunks_per_row(int nx) { return (nx + lattice_chunk - 1) / lattice_chunk; }
QORCU_HD inline int lattice_chunks_per_layer(int nx, int ny) { return lattice_chunks_per_row(nx) * ny; }

// The chunk of slab-local cube (i, j, l).
QORCU_HD inline long lattice_chunk_of(int nx, int ny, int i, int j, int l)
{
    return (static_cast<long>(l) * ny + j) * lattice_chunks_per_row(nx) + i / lattice_chunk;
}

// Per-chunk arrays and outputs of the cube passes (device memory). Null
// members are not used by the pass.
struct slab_pass_buffers {
    int nchunks;
    int* counts;           // count: reference triangles per chunk (fill: chunks without either count are skipped)
    int* wcounts;          // count: welded triangles per chunk before drops
    const long* offsets;   // fill: float offset of each chunk's reference triangles
    const long* woffsets;  // fill: triangle offset of each chunk's welded triangles
    float* triangles;      // fill: reference triangles, 9 floats each
    std::int64_t* faces;   // fill: welded faces, 3 vertex ids each (from vertices)
    vertex_table vertices; // fill: the slab's vertex ids by slot
    float* welded;         // fill: with faces, their corners too, 9 floats each (null: not asked)
    weld_key* keys;        // fill: 3 keys per welded triangle (with welded)
    int* wkept;            // fill: welded faces written per chunk
    int* wflat;            // fill: flat welded triangles (three keys, zero area) per chunk
    int* wcoincident;      // fill: dropped per chunk, two corners of equal coordinates
    int* wnonfinite;       // fill: dropped per chunk, a coordinate not finite
    int* wmarked;          // fill: faces per chunk marked for the duplicate check (weld_faces.hpp)
    int* wlost;            // fill: faces per chunk naming a slot without a vertex (none, unless the rule is broken)
    bool drop_flat;        // fill: drop the flat welded triangles too
    bool drop_coincident;  // fill: drop welded triangles with two corners of equal coordinates
    bool cap;              // count and fill: cap faces on the box (weld_cap.hpp; vertices.cap_nz set too)
    double* area;          // fill and area: per-chunk sum of the per-cube float areas
    int* nan;              // count and area: NaN samples per chunk, each counted by one cube (cube_nan_samples)
};

// Thread work, for the kernels and for tests that call them directly.
QORCU_HD void lattice_sample_point_tf(field_settings const& f, slab_lattices const& s, int first, int p);
QORCU_HD void lattice_count_tf(marchingtet_pars const& pars, slab_lattices const& s, slab_pass_buffers const& b, int c);
QORCU_HD void lattice_fill_tf(marchingtet_pars const& pars, slab_lattices const& s, slab_pass_buffers const& b, int c);
QORCU_HD void lattice_area_tf(marchingtet_pars const& pars, slab_lattices const& s, slab_pass_buffers const& b, int c);

// Sample points of the slab when the corner and z-face lattices start at layer
// first (1 when the bottom layer was carried over from the slab below).
long lattice_sample_points(slab_lattices const& s, int first);

// The launch shape of the lattice passes: blocks of threads threads, enough
// to cover n entries once (at most 65535 blocks; the kernels stride). The
// cube and row passes take blocks of lattice_pass_threads: on the host a block
// is one worker's task, and a tile's few thousand chunks in blocks of 128
// would leave workers idle; a GPU wants full blocks.
constexpr int lattice_block_threads = 128;
constexpr int lattice_pass_threads = device::runs_on_host() ? 4 : lattice_block_threads;
inline int lattice_blocks_for(long n, int threads = lattice_block_threads)
{
    constexpr long most = 65535;
    long b = (n + threads - 1) / threads;
    if (b < 1) b = 1;
    if (b > most) b = most;
    return static_cast<int>(b);
}

// Host launchers: each runs its pass over the whole slab and returns 1, or -1
// after printing "<kernel> error: <text>".
int lattice_fill_axes(marchingtet_pars const& pars, slab_lattices const& s);
int lattice_sample(field_settings const& f, slab_lattices const& s, int first);
int lattice_count(marchingtet_pars const& pars, slab_lattices const& s, slab_pass_buffers const& b);
int lattice_fill(marchingtet_pars const& pars, slab_lattices const& s, slab_pass_buffers const& b);
int lattice_area(marchingtet_pars const& pars, slab_lattices const& s, slab_pass_buffers const& b);

// Kernels (grid-stride over entries, points or chunks).
QORCU_GLOBAL void lattice_axes_kf(marchingtet_pars pars, slab_lattices s);
QORCU_GLOBAL void lattice_sample_kf(field_settings f, slab_lattices s, int first, int npoints);
QORCU_GLOBAL void lattice_count_kf(marchingtet_pars pars, slab_lattices s, slab_pass_buffers b);
QORCU_GLOBAL void lattice_fill_kf(marchingtet_pars pars, slab_lattices s, slab_pass_buffers b);
QORCU_GLOBAL void lattice_area_kf(marchingtet_pars pars, slab_lattices s, slab_pass_buffers b);

} // namespace fractallevelset
} // namespace qorcuda
