#pragma once
// What an output sink did, for the run's report line and its progress display.

#include "fractallevelset/mesh/mesh_sink.hpp"

namespace qorcuda {
namespace fractallevelset {

struct sink_counts {
    long written = 0;    // triangles written
    long degenerate = 0; // dropped: two vertices with the same key (or zero area, when asked)
    long duplicate = 0;  // dropped: the same face (same vertices, same turn) again
    long nonfinite = 0;  // dropped: a coordinate that is NaN or infinite
    long vertices = 0;   // vertices written (indexed formats)
    long long bytes = 0; // bytes written so far
};

// Adds the welded triangles slab s left out to c's drop counts.
inline void count_slab_drops(sink_counts* c, slab_mesh const& s)
{
    c->degenerate += s.ndegenerate;
    c->duplicate += s.nduplicate;
    c->nonfinite += s.nnonfinite;
}

// Called by a sink after each slab it wrote and once more when its file is
// complete (slabs_done == nslabs, bytes final): for a progress display.
struct sink_progress {
    void (*hook)(void* ctx, long slabs_done, long nslabs, long long bytes);
    void* ctx;
};

inline void report_progress(sink_progress const& p, long slabs_done, long nslabs, long long bytes)
{
    if (p.hook != nullptr) p.hook(p.ctx, slabs_done, nslabs, bytes);
}

// Prints the one line of what was written: "%ld triangles written, %ld dropped
// (%ld degenerate, %ld duplicate, %ld not finite)", with ", %ld vertices"
// after the first number for an indexed format.
void print_sink_counts(sink_counts const& c, bool indexed);

} // namespace fractallevelset
} // namespace qorcuda
