#pragma once
// Connected components of the welded mesh, labelled slab by slab: a
// union-find over the slab's new vertices gives each of its pieces a label of
// the run's label table, and faces that name vertices of earlier slabs (from
// the slab's oldest vertex on, vertex_window.hpp) join their labels there.
// Components no vertex of the window reaches any more are finished: what the
// tally needs of them is folded into running totals and the live labels are
// renumbered, so the table stays proportional to the live frontier. Memory:
// the labels and positions of the window's vertices, the live labels and, when
// the labels must be looked up after the run (the filter's spool), 8 bytes per
// label made. Per component: its triangles, signed volume, whether it reaches
// a box face (open) and its first vertex (which orders ties for the same bytes
// at any slab height).

#include "fractallevelset/mesh/mesh_sink.hpp"
#include "fractallevelset/mesh/vertex_window.hpp"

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

// The one keep rule, of one process and of the ranks alike: under largest only
// the largest component, under outer none that is closed with a negative
// signed volume (a cavity), and none of fewer than min_triangles.
inline bool component_kept(component_choice choice, long min_triangles, component_stats const& s, bool largest)
{
    if (choice == component_choice::largest && !largest) return false;
    if (choice == component_choice::outer && !(s.open || s.volume >= 0.0)) return false;
    return s.triangles >= min_triangles;
}

// When the labeller compacts its table.
enum class component_compaction : int {
    grown = 0, // once the table has outgrown the live labels it last kept (component_compact_slack)
    every = 1, // after every slab
    never = 2, // the table keeps every label of the run (labels stay the run's serials)
};

// Labels the table may gain past twice the live labels before it is compacted.
constexpr std::size_t component_compact_slack = 4096;

// The tally a run prints: components: N (kept K, dropped D with T triangles).
struct component_tally {
    long components = 0;
    long kept = 0;
    long dropped = 0;
    long dropped_triangles = 0;
    double kept_area = 0.0; // when some are dropped: the kept faces' area (component_kept_area)
};

// The area of what the mesh keeps: the surface's area when no component is
// dropped, else the kept faces' area, each slab's faces summed in order and
// the slabs' sums in slab order from 0.0 (the same for any rank count).
inline double component_kept_area(component_tally const& t, double area) { return t.dropped > 0 ? t.kept_area : area; }

struct component_labeller {
    // The box faces as the cubes compute them (lattice coordinates).
    float face_lo[3] = {0, 0, 0};
    float face_hi[3] = {0, 0, 0};
    // The choice the finished components are folded for (component_finish
    // must be asked for the same once any was).
    component_choice choice = component_choice::all;
    long min_triangles = 0;
    component_compaction compaction = component_compaction::grown;
    bool keep_fates = false; // record every serial's component (component_serial_kept)
    // The label table: a union-find over the live labels, what each gathered
    // and each label's serial (the labels made before it in the run).
    std::vector<std::int64_t> parent;
    std::vector<component_stats> stats;
    std::vector<std::int64_t> serial;
    std::int64_t serials = 0;      // labels made so far
    std::size_t live = 0;          // labels the last compaction kept
    std::size_t largest_table = 0; // the most labels the table held at a slab's end
    // Labels and positions of the vertices later faces may still name.
    vertex_window<std::int64_t, 1> labels;
    vertex_window<float, 3> xyz;
    std::int64_t oldest = 0; // the smallest id the last slab's faces could name
    long slabs = 0;
    std::vector<std::int64_t> scratch; // union-find over the slab's new vertices
    std::vector<std::int64_t> renumber;
    // The finished components, folded: their tally (kept and dropped for all
    // and outer), triangles and the largest of them (for largest).
    component_tally finished;
    long finished_triangles = 0;
    component_stats finished_largest;
    std::int64_t finished_largest_ordinal = -1;
    // With keep_fates: per serial its component's ordinal (>= 0), or another
    // serial of its component (-2 - serial), or -1 while live; per ordinal
    // whether it is kept.
    std::vector<std::int64_t> fate;
    std::vector<char> ordinal_kept;
    // After component_finish: the live roots, and per root whether it is kept.
    std::vector<std::int64_t> roots;
    std::vector<char> kept; // by label (valid at roots)
};

// Prepares l for a run over the box faces lo..hi (the far faces as the cubes
// compute them) that will keep the components of choice and min_triangles.
void component_begin(component_labeller* l, const float lo[3], const float hi[3],
                     component_choice choice = component_choice::all, long min_triangles = 0);

// Labels slab s's vertices and faces and compacts the table when due;
// face_serials (when not null) gets one serial per face (component_serial_kept
// tells after the run whether it is kept). Returns 1, or -1 after one line (a
// face names a vertex outside the window; host memory exhausted).
int component_label_slab(component_labeller* l, slab_mesh const& s, std::vector<std::int64_t>* face_serials);

// Finishes the components no vertex of the window reaches and renumbers the
// live labels (the window's labels with them). Throws std::bad_alloc when out
// of host memory (component_label_slab reports it).
void component_compact(component_labeller* l);

// The signed volume a face a, b, c adds to its component (divergence theorem).
double face_signed_volume(const float* a, const float* b, const float* c);

// The label a vertex of the window has (valid until the next slab); -1 for any other.
std::int64_t component_vertex_label(component_labeller const& l, std::int64_t id);

// The serial of a vertex of the window; -1 for any other.
std::int64_t component_vertex_serial(component_labeller const& l, std::int64_t id);

// Joins the labels into components, chooses the kept ones (choice, then no
// component under min_triangles) and tallies them, the finished ones with them.
component_tally component_finish(component_labeller* l, component_choice choice, long min_triangles);

// The label that stands for label's component (after component_finish, a root).
std::int64_t component_root(component_labeller& l, std::int64_t label);

// Whether the component of a live label is kept (after component_finish).
bool component_kept(component_labeller& l, std::int64_t label);

// Whether the component of a serial is kept (after component_finish; with
// keep_fates, or compaction never, where serials are labels).
bool component_serial_kept(component_labeller& l, std::int64_t serial);

// The live components after component_finish (every one when the table was
// never compacted), each root's gathered figures.
std::vector<component_stats> component_list(component_labeller& l);

} // namespace fractallevelset
} // namespace qorcuda
