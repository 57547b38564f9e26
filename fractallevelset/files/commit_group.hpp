#pragma once
// Files that replace their targets together (the mesh and its picture, the
// study's table and plot): each is written to its temporary file beside its
// target and sealed there when complete; only when every one is sealed are
// they renamed over their targets, and when any fails every temporary file
// is removed, so each target keeps its old file.

#include "fractallevelset/files/output_file.hpp"

#include <mutex>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

struct commit_group {
    std::mutex mutex;
    std::vector<output_file> sealed; // complete, waiting for the others
    bool failed = false;             // a member could not be sealed

    commit_group() = default;
    commit_group(commit_group const&) = delete;
    commit_group& operator=(commit_group const&) = delete;
    ~commit_group(); // removes what was never renamed
};

// Seals f and hands it to g, which renames it with the others; with g null,
// output_commit(f). Safe from several threads at once. Returns 1, or -1 after
// one printed line (f's temporary removed, and g then renames nothing).
int output_commit_to(output_file* f, commit_group* g);

// With ok and every member sealed, renames each over its target; otherwise
// removes every sealed temporary file. Returns 1 when renamed, else -1 (a
// rename's failure printed). A stream member has no rename: its bytes went
// out when it was sealed, after the files before it were complete.
int commit_group_finish(commit_group* g, bool ok);

} // namespace fractallevelset
} // namespace qorcuda
