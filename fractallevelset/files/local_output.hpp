#pragma once
// The output_target of a run in one process: the sections are spooled, then
// copied in order into the temporary file beside the target, which replaces
// it (or streamed to a pipe, device or the standard output).

#include "fractallevelset/files/output_target.hpp"
#include "fractallevelset/files/section_spool.hpp"
#include "fractallevelset/files/output_file.hpp"

namespace qorcuda {
namespace fractallevelset {

struct local_output {
    output_file file;
    section_spool spool;
};

// Opens the output for path with nsections sections and points *t at it.
// Returns 1, or -1 after one printed line (nothing created then).
int local_output_open(const char* path, int nsections, local_output* o, output_target* t);

} // namespace fractallevelset
} // namespace qorcuda
