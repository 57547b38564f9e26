#pragma once
// A nameless scratch file beside an output, for a part of the file that must
// come after parts still to be written (the faces of a PLY after its
// vertices). It has no name on the disk, so nothing is left behind whatever
// happens to the run.

#include "fractallevelset/files/output_file.hpp"

#include <cstddef>
#include <string>

namespace qorcuda {
namespace fractallevelset {

struct spool_file {
    int fd = -1;
    std::string path; // the output it belongs to, for messages
    long long bytes = 0;
    bool failed = false;
};

// Opens a scratch file in out's scratch directory (beside its target or spool). Returns 1, or -1
// after one printed line naming out's path.
int spool_open(spool_file* s, output_file const& out);
// Appends n bytes. Returns 1, or -1 after one printed line (reported once).
int spool_write(spool_file* s, const void* data, std::size_t n);
// Appends the whole scratch file to out, freeing its blocks as they are copied
// (the spool is read once). Returns 1, or -1 after one line.
int spool_append_to(spool_file* s, output_file* out);
// Closes and releases the scratch file.
void spool_close(spool_file* s);

} // namespace fractallevelset
} // namespace qorcuda
