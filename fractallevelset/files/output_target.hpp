#pragma once
// Where a writer's bytes go when the file may be written by several ranks:
// the file is a row of numbered sections (all of section 0, then all of
// section 1, ...), and each rank appends to its own part of each section. In
// the file the ranks' parts of a section follow each other in rank order, so
// a writer puts its header in section 0 on rank 0, the slabs' bytes in a later
// section on every rank, and a footer in a last section on rank 0. Offsets are
// found when the output finishes, from an exclusive scan of the parts' sizes.
// Consecutive sections may form a group, laid out rank by rank: rank 0's
// parts of the group's sections in section order, then rank 1's, ... (a rank
// can then write its first slab's bytes after its later slabs' and still have
// them first). One process's file is the sections in order either way.

#include <cstddef>

namespace qorcuda {
namespace fractallevelset {

struct output_target {
    void* ctx;
    int nsections;
    // Appends n bytes to this rank's part of the section. Returns 1, or -1
    // after one printed line; after a failure every call fails.
    int (*write)(void* ctx, int section, const void* data, std::size_t n);
    // Collective: every rank calls it once, with whether its own part is
    // complete. When every rank says so, the parts are written at their
    // offsets into the temporary file, which then replaces the target;
    // otherwise the temporary file is removed and the target left as it was.
    // Returns 1 on every rank, or -1 on every rank (a line printed by the rank
    // that failed).
    int (*finish)(void* ctx, bool ok);
};

inline int target_write(output_target const& t, int section, const void* data, std::size_t n)
{
    return t.write(t.ctx, section, data, n);
}

inline int target_finish(output_target const& t, bool ok) { return t.finish(t.ctx, ok); }

} // namespace fractallevelset
} // namespace qorcuda
