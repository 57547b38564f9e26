#pragma once
// The output of a welded format: its header counts what is known only at the
// end and is written last, over the start of the file, so the target is
// opened seekable (a pipe, a device or the standard output through a spool);
// a format whose faces follow all its vertices also gets a nameless scratch
// file beside it for the faces.

#include "fractallevelset/files/output_file.hpp"
#include "fractallevelset/files/spool_file.hpp"

namespace qorcuda {
namespace fractallevelset {

// Opens path into *f, and *faces when it is not null. Returns 1, or -1 after
// one line with nothing left open.
int welded_target_open(const char* path, output_file* f, spool_file* faces);

} // namespace fractallevelset
} // namespace qorcuda
