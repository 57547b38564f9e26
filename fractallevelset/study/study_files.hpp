#pragma once
// The study's two files as text: the CSV table of points and the SVG plot.

#include "fractallevelset/study/study.hpp"

#include <string>

namespace qorcuda {
namespace fractallevelset {

// Header "maxiter,N,h,area,area_per_h2,msec", then one line per point; h is
// the cube's side along x for the box [lo, hi].
std::string study_csv(study_result const& r, cuvec3f lo, cuvec3f hi);

// log area against log N, one coloured series per iteration count with its
// fitted line; the legend gives each slope and the dimension 2 + slope.
std::string study_svg(study_result const& r);

} // namespace fractallevelset
} // namespace qorcuda
