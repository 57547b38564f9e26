#pragma once
// The direct pipeline (pipeline = direct): the reference mesher's three passes
// over the whole grid, its bag written through the program's ASCII STL row and
// drawn into the picture, and its area pass as the study's measure.

#include "fractallevelset/qorcufracls_marchingtets.hpp"
#include "fractallevelset/settings/settings.hpp"

namespace qorcuda {
namespace fractallevelset {

// Modes 1 and 2 of s: the bag, its area and save_stl's bytes in output (the
// standard output when to_stdout), the picture when s asks for one; a progress
// line unless quiet. Returns 1, or -1 after one line.
int direct_run(run_settings const& s, const char* output, bool to_stdout, bool quiet);

// The study's area at one grid and iteration count by the mesher's own area
// pass (marchingtets_area_gpu_checked); a study_area_fn, ctx unused.
int study_area_direct(marchingtet_pars const& pars, void* ctx, double* area);

} // namespace fractallevelset
} // namespace qorcuda
