/*
 * Opens a local output file behind an output_target, ignoring the distribution and the groups, and
 * keeps its state in a heap object that own_target receives once the open has succeeded.
 */
#include "fractallevelset/files/local_output.hpp"
#include "fractallevelset/files/owned_target.hpp"
#include "fractallevelset/distribution/shared_output.hpp"
#include "qorbase/messages.hpp"

#include <cstdio>
#include <new>

// The build without MPI: one process writes the file.

namespace qorcuda {
namespace fractallevelset {

namespace {

struct owned_local {
    local_output out;
    output_target inner;
};

} // namespace

int shared_output_open(run_distribution const&, const char* path, int nsections, const int*, output_target* t)
{
    owned_local* o = new (std::nothrow) owned_local;
    if (o == nullptr) {
        qor::error_line("error: cannot write %s: out of memory", path != nullptr ? path : "");
        return -1;
    }
    // The inner target is filled in place inside o, so o must stay allocated beyond this function.
    if (local_output_open(path, nsections, &o->out, &o->inner) < 0) {
        delete o;
        return -1;
    }
    own_target(o, nsections, t);
    return 1;
}

} // namespace fractallevelset
} // namespace qorcuda
