#pragma once
// The work of a run once its settings are checked: the direct pipeline's run
// (direct/), the lattice pipeline feeding the output file and the preview
// picture slab by slab, and the resolution study. Each returns the program's
// exit status.

#include "fractallevelset/distribution/run_distribution.hpp"
#include "fractallevelset/lattice/pipeline.hpp"
#include "fractallevelset/lattice/vertex_attributes.hpp"
#include "fractallevelset/mesh/component_filter.hpp"
#include "fractallevelset/preview/preview_sink.hpp"
#include "fractallevelset/qorcufracls_marchingtets.hpp"
#include "fractallevelset/settings/settings.hpp"
#include "fractallevelset/simplify/simplify_filter.hpp"
#include "fractallevelset/study/study.hpp"

#include <cstdio>

namespace qorcuda {
namespace fractallevelset {

struct run_request {
    const run_settings* settings;
    const char* output;                 // the output's name as given
    bool to_stdout;                     // the mesh goes to the standard output
    bool quiet;                         // no progress line
    run_distribution dist;              // the ranks of the run (one process unless the MPI build)
    const lattice_plan* plan = nullptr; // the lattice run's plan (run_lattice_plan), made by the driver
};

// Modes 1 and 2 by the mesher's three passes (direct_run): the bag, its area, save_stl's bytes.
int run_direct(run_request const& r);
// Modes 1 and 2 by the lattice pipeline: one sweep gives the mesh and the area.
int run_lattice(run_request const& r);
// The component filter a welded run of s puts in front of down, the writer of
// format (keeping the components s asks for); *filter must outlive the run.
mesh_sink run_component_filter(run_settings const& s, mesh_format format, mesh_sink down, component_filter* filter);
// The stage that gives the vertices normals and colours in front of down
// (down itself when neither is asked); *stage must outlive the run.
mesh_sink run_vertex_attributes(run_settings const& s, bool normals, bool colours, mesh_sink down,
                                vertex_attribute_stage* stage);
// Opens the picture s asks for (its camera, the file's placement) and gives
// the chain that draws it: the vertices' normals (and colours when s colours
// the file) in front of the preview sink. Returns 1, or -1 after one line.
int run_preview_chain(run_settings const& s, marchingtet_pars const& mp, preview_state* picture,
                      vertex_attribute_stage* stage, mesh_sink* chain);
// The attributes s asks of the file of format (an indexed one) in front of its writer down.
mesh_sink run_file_attributes(run_settings const& s, mesh_format format, mesh_sink down, vertex_attribute_stage* stage);
// The simplifier a welded run of s with simplify puts in front of down, the
// writer of format: the triangles it expects come from known (the component
// filter's kept ones, when it filters) or else from the run's estimate for
// output; *filter must outlive the run.
mesh_sink run_simplify_filter(run_settings const& s, mesh_format format, const char* output, mesh_sink down,
                              const long* known, simplify_filter* filter);
// Warns once when the box of a welded run leaves its vertices too few float
// steps apart to keep distinct positions.
void warn_crowded_positions(marchingtet_pars const& mp);
// The lattice request of a one-process run of s (mode 1 writing format, or
// mode 2), with the picture when s asks for one.
lattice_request run_lattice_request(run_settings const& s, mesh_format format);
// The slab plan of the lattice run of s writing format, made once and handed
// to the memory check, the estimate and the run. Over several ranks slabs are
// whole layers (a rank's boundaries are layer planes: tile_rows is not used,
// which rank 0 says here, once) and, unless slab_layers is given, thin enough
// for whole slabs to balance.
lattice_plan run_lattice_plan(run_settings const& s, mesh_format format, run_distribution const& dist);

// Whether the settings drop components from the mesh file.
inline bool components_filtered(run_settings const& s)
{
    return s.components != component_choice::all || s.min_component > 0;
}
// Mode 3: the area at every study grid and iteration count, table, CSV, SVG.
int run_study_mode(run_request const& r);

// The study a mode 3 run makes: the run's box and field, its lists, beside output.
study_settings run_study_settings(run_settings const& s, const char* output);

// The study's area at one grid and iteration count by the lattice pipeline
// (mode 2); ctx is the run's field_settings.
int study_area_lattice(marchingtet_pars const& pars, void* ctx, double* area);
// The same, handing the slabs to sink (which may stop the run).
int study_area_through(marchingtet_pars const& pars, field_settings const& field, mesh_sink sink, double* area);

} // namespace fractallevelset
} // namespace qorcuda
