#pragma once
// Exact welding of the slabs' welded triangles: every weld key becomes one
// vertex index, numbered in order of first use, so the same triangles give the
// same indices for any slab height. Only the keys a later slab can still use
// are kept from one slab to the next, so memory is bounded by two slabs.

#include "fractallevelset/mesh/mesh_sink.hpp"
#include "fractallevelset/mesh/sink_counts.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

// Which keys of a finished slab the next slab may use. carried(ctx, key, k1)
// is true for a key on the slab's top layer (cube layer k1). Without a rule
// every key first used in a slab is kept for the next slab only, which is
// right for any key numbering: a key lies on an edge between sample points of
// one cube, so no key is shared by two slabs that are not neighbours.
struct weld_carry_rule {
    bool (*carried)(void* ctx, weld_key const& key, int k1);
    void* ctx;
};

struct weld_vertex_slot {
    weld_key key;
    std::int64_t index; // -1: empty
};

struct weld_face_slot {
    std::int64_t v[3]; // v[0] -1: empty; smallest index first, turn kept
};

// An open-addressing table of one kind of slot.
template <typename Slot>
struct weld_table {
    std::vector<Slot> slots;
    std::size_t used = 0;
};

struct mesh_welder {
    weld_carry_rule rule{nullptr, nullptr};
    std::int64_t max_vertices = INT64_MAX; // refuse a mesh with more vertices
    // Drop triangles of zero area whose three keys differ. Off by default: such
    // a triangle (from positions given to write() that coincide) is a face of
    // the closed mesh, and dropping it opens the edges it shares. The lattice
    // run's own vertices lie strictly inside their edges and make none.
    bool drop_zero_area = false;
    // Drop triangles with two corners of the same coordinates, bit for bit
    // (what readers that join facets by coordinates call degenerate).
    bool drop_coincident = false;
    std::string what = "mesh"; // names the output in messages

    // Keys and faces of the current slab, and those kept from the one before.
    weld_table<weld_vertex_slot> keys, kept_keys, spare_keys;
    weld_table<weld_face_slot> faces_now, kept_faces, spare_faces;
    std::int64_t nvertices = 0;     // vertices numbered so far
    std::int64_t first_of_slab = 0; // first index numbered in the current slab
    // Highest z of a vertex numbered in the current slab, and of the keys kept
    // from the slab before: a key whose z lies above the latter is new, so its
    // search in the kept keys is skipped (slabs climb in z).
    float top_z = -INFINITY;
    float kept_top_z = INFINITY;

    // Results of the latest slab, valid until the next call:
    std::vector<float> new_vertices; // 3 floats per vertex numbered in it
    std::vector<weld_key> new_keys;  // the key of each vertex numbered in it
    std::vector<std::int64_t> faces; // 3 indices per kept triangle, turn kept
    std::vector<long> kept;          // the kept triangles' numbers in s.welded
};

// The bits of x mixed (a 64-bit finaliser), for the welder's tables.
inline std::uint64_t weld_mix(std::uint64_t x)
{
    x ^= x >> 31;
    x *= 0x7fb5d329728ea185ull;
    x ^= x >> 27;
    x *= 0x81dadef4bc2dd44dull;
    x ^= x >> 33;
    return x;
}

// Hash of a face's three vertex ids in the order given (a face slot holds
// them smallest first).
inline std::uint64_t weld_face_hash(const std::int64_t* v)
{
    return weld_mix(static_cast<std::uint64_t>(v[0]) * 0x9e3779b97f4a7c15ull ^
                    weld_mix(static_cast<std::uint64_t>(v[1]) ^ weld_mix(static_cast<std::uint64_t>(v[2]))));
}

// Keys w holds for the next slab.
inline std::size_t weld_keys_held(mesh_welder const& w) { return w.kept_keys.used; }

// Welds the welded triangles of s (in order) into w's results, dropping and
// counting in *counts triangles with a coordinate that is not finite,
// degenerate ones (two equal keys; coinciding corners or zero area when
// asked) and exact duplicates of a kept face (same vertices, same turn).
// Returns 1, or -1 after one printed line (more than max_vertices vertices,
// host memory exhausted).
int weld_slab(mesh_welder* w, slab_mesh const& s, sink_counts* counts);

// weld_slab into the indexed mesh of *s: its first_vertex to nnonfinite
// fields name w's results (valid until w's next slab). Returns 1 or -1.
int weld_into_slab(mesh_welder* w, slab_mesh* s);

// Releases the tables.
void weld_reset(mesh_welder* w);

} // namespace fractallevelset
} // namespace qorcuda
