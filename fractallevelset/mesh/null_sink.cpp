/*
 * Supplies a sink of three stateless callbacks, so ctx stays null; end merely turns ok into 1 or
 * -1.
 */
#include "fractallevelset/mesh/null_sink.hpp"

namespace qorcuda {
namespace fractallevelset {

namespace {

int null_begin(void*, mesh_run_info const&) { return 1; }
int null_slab(void*, slab_mesh const&) { return 1; }
int null_end(void*, bool ok) { return ok ? 1 : -1; }

} // namespace

mesh_sink null_sink() { return mesh_sink{nullptr, null_begin, null_slab, null_end}; }

} // namespace fractallevelset
} // namespace qorcuda
