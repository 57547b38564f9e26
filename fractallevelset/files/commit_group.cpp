/*
 * Gathers sealed files under the group's mutex until commit_group_finish renames or aborts them;
 * one failed seal makes finish abort the rest.
 */
#include "fractallevelset/files/commit_group.hpp"

namespace qorcuda {
namespace fractallevelset {

// Takes no lock, so no thread may still be using the group.
commit_group::~commit_group()
{
    for (output_file& f : sealed) output_abort(&f);
}

int output_commit_to(output_file* f, commit_group* g)
{
    if (g == nullptr) return output_commit(f);
    std::lock_guard<std::mutex> lock(g->mutex);
    if (g->failed) {
        output_abort(f);
        return -1;
    }
    if (output_seal(f) < 0) {
        g->failed = true;
        return -1;
    }
    g->sealed.push_back(*f);
    // The group owns the sealed file now: f's own abort leaves it alone.
    *f = output_file();
    return 1;
}

int commit_group_finish(commit_group* g, bool ok)
{
    std::lock_guard<std::mutex> lock(g->mutex);
    int rc = ok && !g->failed ? 1 : -1;
    for (output_file& f : g->sealed) {
        if (rc == 1) {
            // After a failed rename, rc sends the remaining files to the abort branch.
            if (output_rename(&f) < 0) rc = -1;
        } else {
            output_abort(&f);
        }
    }
    // Keeps the destructor from aborting files already handled here.
    g->sealed.clear();
    return rc;
}

} // namespace fractallevelset
} // namespace qorcuda
