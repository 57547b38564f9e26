/*
 * Opens the run's output behind a single output_target, choosing the one-rank or the MPI writer by
 * d.size. The writer's state lives in one heap object, which is deleted here on failure and handed
 * to own_target on success.
 */
#include "fractallevelset/distribution/mpi/mpi_output.hpp"
#include "fractallevelset/files/local_output.hpp"
#include "fractallevelset/files/owned_target.hpp"
#include "fractallevelset/distribution/shared_output.hpp"
#include "qorbase/messages.hpp"

#include <cstdio>
#include <new>

// The MPI build: one rank writes through the ordinary output file, several
// ranks write one file with MPI-IO.

namespace qorcuda {
namespace fractallevelset {

namespace {

struct owned_output {
    local_output local;
    mpi_output shared;
    output_target inner;
};

} // namespace

int shared_output_open(run_distribution const& d, const char* path, int nsections, const int* groups, output_target* t)
{
    owned_output* o = new (std::nothrow) owned_output;
    const bool made = o != nullptr;
    if (!made) qor::error_line("error: cannot write %s: out of memory", path != nullptr ? path : "");
    // Ranks must agree that the allocation worked before the collective open, or those that have
    // memory would wait for one that has left. Deleting a null o is harmless.
    if (!dist_all_ok(d, made)) {
        delete o;
        return -1;
    }
    const int rc = d.size == 1 ? local_output_open(path, nsections, &o->local, &o->inner)
                               : mpi_output_open(d, path, nsections, groups, nullptr, &o->shared, &o->inner);
    if (rc < 0) {
        delete o;
        return -1;
    }
    own_target(o, nsections, t);
    return 1;
}

} // namespace fractallevelset
} // namespace qorcuda
