#pragma once
// Connected components of the welded mesh, labelled slab by slab: a
// union-find over the slab's new vertices gives each of its pieces a label of
// the run's label table, and faces that name vertices of the slab below (the
// carried layer) join their labels there. Memory: the labels of two slabs'
// vertices and the label table (one entry per piece of a slab). Per component:
// its triangles, signed volume, whether it reaches a box face (open) and its
// first vertex (which orders ties for the same bytes at any slab height).

#include "fractallevelset/mesh/mesh_sink.hpp"

#include <cstdint>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

// Which components a run keeps.
enum class component_choice : int {
    all = 0,     // every one
    largest = 1, // the one with the most triangles
    outer = 2,   // all but the closed ones of negative volume (cavities)
};

struct component_stats {
    long triangles = 0;
    double volume = 0.0;            // signed, by the divergence theorem
    bool open = false;              // a vertex lies on a box face
    std::int64_t first_vertex = -1; // the smallest vertex id
};

struct component_labeller {
    // The box faces as the cubes compute them (lattice coordinates).
    float face_lo[3] = {0, 0, 0};
    float face_hi[3] = {0, 0, 0};
    // The label table: a union-find over labels and what each label gathered.
    std::vector<std::int64_t> parent;
    std::vector<component_stats> stats;
    // Labels and positions of the vertices of the slab below and of this slab.
    std::int64_t below_first = 0;
    std::vector<std::int64_t> below_labels;
    std::vector<float> below_xyz;
    std::int64_t first = 0;
    std::vector<std::int64_t> labels;
    std::vector<float> xyz;
    long slabs = 0;
    std::vector<std::int64_t> scratch; // union-find over the slab's new vertices
    // After component_finish: the roots, and per root whether it is kept.
    std::vector<std::int64_t> roots;
    std::vector<char> kept; // by label (valid at roots)
};

// The tally a run prints: components: N (kept K, dropped D with T triangles).
struct component_tally {
    long components = 0;
    long kept = 0;
    long dropped = 0;
    long dropped_triangles = 0;
};

// Prepares l for a run over the box faces lo..hi (the far faces as the cubes
// compute them).
void component_begin(component_labeller* l, const float lo[3], const float hi[3]);

// Labels slab s's vertices and faces; face_labels (when not null) gets one
// label per face. Returns 1, or -1 after one line (a face names a vertex
// neither of this slab nor of the one below; host memory exhausted).
int component_label_slab(component_labeller* l, slab_mesh const& s, std::vector<std::int64_t>* face_labels);

// The signed volume a face a, b, c adds to its component (divergence theorem).
double face_signed_volume(const float* a, const float* b, const float* c);

// The label a vertex of the current slab or the slab below has; -1 for any other.
std::int64_t component_vertex_label(component_labeller const& l, std::int64_t id);

// Joins the labels into components, chooses the kept ones (choice, then no
// component under min_triangles) and tallies them.
component_tally component_finish(component_labeller* l, component_choice choice, long min_triangles);

// The label that stands for label's component (after component_finish, a root).
std::int64_t component_root(component_labeller& l, std::int64_t label);

// Whether the component of label is kept (after component_finish).
bool component_kept(component_labeller& l, std::int64_t label);

// The components after component_finish, each root's gathered figures.
std::vector<component_stats> component_list(component_labeller& l);

} // namespace fractallevelset
} // namespace qorcuda
