#pragma once
// The work of a run once its settings are checked: the direct pipeline's run
// (direct/), the lattice pipeline feeding the output file and the preview
// picture slab by slab, and the resolution study. Each returns the program's
// exit status.

#include "fractallevelset/distribution/run_distribution.hpp"
#include "fractallevelset/lattice/pipeline.hpp"
#include "fractallevelset/qorcufracls_marchingtets.hpp"
#include "fractallevelset/settings/settings.hpp"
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
