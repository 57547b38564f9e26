#pragma once
// A sink in front of the writers that labels the welded mesh's components as
// the slabs pass. When every component is kept the slabs go on unchanged; when
// some are to be dropped, the slabs are spooled (an unlinked scratch file) and,
// once the components are known, handed on in a second pass with the dropped
// faces left out and the kept vertices renumbered from 0, so the writers need
// know nothing of it (the vertices' weld keys go with them). A writer that takes triangles (ASCII STL) gets the
// (kept) faces as triangles at the welded positions.

#include "fractallevelset/files/scratch_records.hpp"
#include "fractallevelset/mesh/components.hpp"
#include "fractallevelset/mesh/mesh_sink.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

struct component_filter;

// Chooses the kept components in place of component_finish, as a run over
// several ranks must (their components joined first): sets f->tally and the
// labeller's kept flags. Called at every end, also a failed run's (ok false),
// so it may be collective. Returns 1, or -1 after one line.
using component_decide_fn = int (*)(void* ctx, component_filter* f, bool ok);

struct component_filter {
    component_choice choice = component_choice::all;
    long min_triangles = 0;
    bool filtering = false;     // some component may be dropped: spool and pass twice
    bool triangles_out = false; // the writer takes triangles, not the indexed mesh
    mesh_sink down{nullptr, nullptr, nullptr, nullptr};
    std::string spool_dir;
    component_labeller labeller;
    component_tally tally;
    scratch_records spool;
    long spooled = 0;              // slabs in the scratch file
    double second_pass_msec = 0.0; // the spool's writing and the second pass
    std::vector<std::int64_t> face_labels;
    std::vector<float> triangles;         // the slab's faces as triangles, for a writer of triangles
    std::vector<double> kept_areas;       // the second pass's: each spooled slab's kept faces' area
    long faces_in = 0;                    // welded triangles labelled
    long kept_triangles = -1;             // of them kept, once decided (-1: not yet)
    component_decide_fn decide = nullptr; // null: component_finish
    void* decide_ctx = nullptr;
};

// Prepares f to filter for down. lo and hi are the box faces as the cubes
// compute them; spool_dir holds the scratch file.
void component_filter_init(component_filter* f, component_choice choice, long min_triangles, const float lo[3],
                           const float hi[3], mesh_sink down, bool triangles_out, const char* spool_dir);

// The sink of f (valid while f lives; f must not move).
mesh_sink component_filter_sink(component_filter* f);

// Prints the run's line: "components: N (kept K, dropped D with T triangles)",
// and when some are dropped the kept faces' area: "area kept=A".
void print_component_tally(component_tally const& t);

} // namespace fractallevelset
} // namespace qorcuda
