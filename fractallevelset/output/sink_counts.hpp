#pragma once
// What an output sink did, for the run's report line and its progress display.

namespace qorcuda {
namespace fractallevelset {

struct sink_counts {
    long written = 0;     // triangles written
    long degenerate = 0;  // dropped: two vertices with the same key, or zero area
    long duplicate = 0;   // dropped: the same face (same vertices, same turn) again
    long nonfinite = 0;   // dropped: a coordinate that is NaN or infinite
    long vertices = 0;    // vertices written (indexed formats)
    long long bytes = 0;  // bytes written so far
};

} // namespace fractallevelset
} // namespace qorcuda
