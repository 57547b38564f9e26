#pragma once
// The program's output file as an output_target, for one process or for all
// ranks of a distribution: in a run of one rank the sections are written
// through the ordinary output file (a pipe, a device or "-" work too); with
// several ranks (the MPI build) all ranks write one regular file with MPI-IO.

#include "fractallevelset/distribution/run_distribution.hpp"
#include "fractallevelset/files/output_target.hpp"

namespace qorcuda {
namespace fractallevelset {

// Collective: opens path for a writer of nsections sections (groups as for
// output_target: each section's group, not decreasing; null: one each) and
// points *t at it. The target's finish must be called once on every rank, it
// also releases what open took. Returns 1 on every rank, or -1 on every rank
// after one printed line (nothing to finish then).
int shared_output_open(run_distribution const& d, const char* path, int nsections, const int* groups, output_target* t);

} // namespace fractallevelset
} // namespace qorcuda
