/*
 * Opens an output and, on request, its face spool as one step: when the spool fails the output is
 * aborted too, so the caller has nothing to undo.
 */
#include "fractallevelset/files/welded_target.hpp"

namespace qorcuda {
namespace fractallevelset {

int welded_target_open(const char* path, output_file* f, spool_file* faces)
{
    if (output_open_seekable(path, f) < 0) return -1;
    if (faces != nullptr && spool_open(faces, *f) < 0) {
        output_abort(f);
        return -1;
    }
    return 1;
}

} // namespace fractallevelset
} // namespace qorcuda
