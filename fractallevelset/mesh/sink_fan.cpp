/*
 * Wraps a sink_fan in the callback table of a mesh_sink: ctx is the fan itself, so every call
 * reads its current list and forwards in list order. An empty fan succeeds at everything.
 */
#include "fractallevelset/mesh/sink_fan.hpp"

namespace qorcuda {
namespace fractallevelset {

namespace {

int fan_begin(void* ctx, mesh_run_info const& info)
{
    for (mesh_sink const& s : static_cast<sink_fan*>(ctx)->sinks)
        if (s.begin(s.ctx, info) < 0) return -1;
    return 1;
}

int fan_slab(void* ctx, slab_mesh const& m)
{
    for (mesh_sink const& s : static_cast<sink_fan*>(ctx)->sinks)
        if (s.slab(s.ctx, m) < 0) return -1;
    return 1;
}

int fan_end(void* ctx, bool ok)
{
    // A failure is remembered, not returned at once, so later sinks still get their end.
    int rc = 1;
    for (mesh_sink const& s : static_cast<sink_fan*>(ctx)->sinks)
        if (s.end(s.ctx, ok) < 0) rc = -1;
    return rc;
}

} // namespace

mesh_sink sink_fan_sink(sink_fan* fan) { return mesh_sink{fan, fan_begin, fan_slab, fan_end}; }

} // namespace fractallevelset
} // namespace qorcuda
