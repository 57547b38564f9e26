/*
 * Prints the closing report of an output sink from its counters; the dropped total is summed here
 * from the three reasons, so it cannot disagree with them, and the vertex count appears only for
 * indexed formats.
 */
#include "fractallevelset/mesh/sink_counts.hpp"

#include <cstdio>

namespace qorcuda {
namespace fractallevelset {

void print_sink_counts(sink_counts const& c, bool indexed)
{
    const long dropped = c.degenerate + c.duplicate + c.nonfinite;
    if (indexed)
        std::printf(
            "%ld triangles written, %ld vertices, %ld dropped (%ld degenerate, %ld duplicate, %ld not finite)\n",
            c.written, c.vertices, dropped, c.degenerate, c.duplicate, c.nonfinite);
    else
        std::printf("%ld triangles written, %ld dropped (%ld degenerate, %ld duplicate, %ld not finite)\n", c.written,
                    dropped, c.degenerate, c.duplicate, c.nonfinite);
}

} // namespace fractallevelset
} // namespace qorcuda
