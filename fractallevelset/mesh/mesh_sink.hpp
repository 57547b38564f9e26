#pragma once
// What the lattice pipeline hands to its consumers, slab by slab: the sink
// interface (begin, one slab, end) and the records it passes.

#include <cstddef>
#include <cstdint>

namespace qorcuda {
namespace fractallevelset {

// Weld key of a mesh vertex: the unordered pair of the global ids of the two
// sample points whose edge it lies on, a <= b. Surface vertices lie strictly
// inside their edge; only a cap's corner on a sample point has a == b.
struct weld_key {
    std::uint64_t a;
    std::uint64_t b;
};

inline bool operator==(weld_key const& l, weld_key const& r) { return l.a == r.a && l.b == r.b; }

// What a sink learns before the first slab.
struct mesh_run_info {
    long nslabs;        // slabs of the whole run
    long ncubes;        // cubes of the whole grid
    bool has_triangles; // slabs carry the reference triangles
    bool has_welded;    // slabs carry welded triangles with their keys
    // Per-vertex attributes of the indexed welded mesh (slab_mesh::normals,
    // slab_mesh::colours): every slab carries them when set.
    bool has_normals = false;
    bool has_colours = false;
};

// One finished z-slab of cube layers [k0, k1), in host memory, valid only
// during the sink's slab call.
struct slab_mesh {
    long slab;              // 0, 1, ... in z order (tile by tile in y within a layer when tiled)
    int k0;                 // first cube layer
    int k1;                 // one past the last cube layer
    int j0 = 0;             // first cube row (tiles cover rows [j0, j1) of one layer)
    int j1 = -1;            // one past the last cube row; -1 for every row
    double area;            // summed per-cube areas of the slab, in cube order
    long ntriangles;        // reference triangles: 9 floats each, cube order
    const float* triangles; // (null when the run did not ask for them)
    long nwelded;           // welded triangles (degenerate ones dropped): 9 floats each
    const float* welded;    // positions computed once per key, canonical order
    const weld_key* keys;   // 3 keys per welded triangle, vertex for vertex
    // The welded mesh indexed, when the run asked for welded triangles. Ids
    // count up from 0 over the run (per rank under MPI); a face may name
    // vertices of earlier slabs from oldest_vertex on (vertex_window.hpp).
    std::int64_t first_vertex;       // id of the slab's first new vertex
    std::int64_t oldest_vertex = -1; // smallest id a face may name; -1: the slab below's first_vertex
    long nvertices;                  // vertices first numbered in this slab
    const float* vertices;           // 3 floats each, in id order
    const weld_key* vertex_keys;     // the key of each new vertex, in id order
    long nfaces;                     // kept welded triangles
    const std::int64_t* faces;       // 3 vertex ids each, turn kept
    // Welded triangles left out of faces: two equal keys (or corners of equal
    // coordinates when the run asked for it), exact duplicates of a kept face,
    // a coordinate that is not finite.
    long ndegenerate;
    long nduplicate;
    long nnonfinite;
    // Attributes of the new vertices, in id order, when the run's info says
    // so (null otherwise): a unit normal (3 floats) and a colour (red, green,
    // blue bytes) each.
    const float* normals = nullptr;
    const std::uint8_t* colours = nullptr;
};

// A consumer of slabs. Calls: begin once, slab once per slab in slab order,
// end once with ok false when the run failed (the sink then discards what it
// wrote). begin and slab return 1, or -1 (after printing one line) to stop the
// run. end returns 1 on success, -1 on failure.
struct mesh_sink {
    void* ctx;
    int (*begin)(void* ctx, mesh_run_info const& info);
    int (*slab)(void* ctx, slab_mesh const& s);
    int (*end)(void* ctx, bool ok);
};

} // namespace fractallevelset
} // namespace qorcuda
