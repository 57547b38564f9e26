/*
 * Three callbacks form a pass-through mesh sink and share one vertex_attribute_stage through the
 * ctx pointer. The begin step announces the added attributes downstream, each slab step fills the
 * stage's buffers and forwards a copy of the slab pointing into them, and the end step frees the
 * buffers. The downstream sink's result is returned unchanged, while a failure found here returns
 * -1 without calling it.
 */
#include "fractallevelset/lattice/vertex_attributes.hpp"

#include "qorbase/messages.hpp"

#include <chrono>
#include <new>

namespace qorcuda {
namespace fractallevelset {

namespace {

int stage_begin(void* ctx, mesh_run_info const& info)
{
    auto* st = static_cast<vertex_attribute_stage*>(ctx);
    mesh_run_info out = info;
    if ((st->normals || st->colours) && !info.has_welded) {
        qor::error_line("error: vertex normals and colours need the welded mesh");
        return -1;
    }
    // Flags already set upstream are kept, so this stage can add an attribute but never withdraw
    // one.
    out.has_normals = info.has_normals || st->normals;
    out.has_colours = info.has_colours || st->colours;
    return st->down.begin(st->down.ctx, out);
}

int stage_slab(void* ctx, slab_mesh const& s)
{
    auto* st = static_cast<vertex_attribute_stage*>(ctx);
    const auto start = std::chrono::steady_clock::now();
    slab_mesh out = s;
    if (s.nvertices > 0 && (st->normals || st->colours)) {
        if (s.vertex_keys == nullptr) {
            qor::error_line("error: slab %ld has no vertex keys to give its vertices normals and colours", s.slab);
            return -1;
        }
        const std::size_t n = static_cast<std::size_t>(s.nvertices);
        try {
            if (st->normals) st->normal_values.resize(3 * n);
            if (st->colours) st->colour_values.resize(3 * n), st->escape_values.resize(n);
        } catch (std::bad_alloc const&) {
            qor::error_line("error: out of host memory for the vertices' normals and colours");
            return -1;
        }
        // One pass yields both outputs, and null skips the one not wanted. The escapes are an
        // intermediate that vertex_colours turns into bytes below.
        vertex_fans(st->normal_source, s.vertex_keys, s.nvertices, st->normals ? st->normal_values.data() : nullptr,
                    st->colours ? st->escape_values.data() : nullptr);
        // These pointers aim into vectors the next slab overwrites or reallocates, so they hold
        // good only until then.
        if (st->normals) out.normals = st->normal_values.data();
        if (st->colours) {
            vertex_colours(st->colour_source, st->escape_values.data(), s.nvertices, st->colour_values.data());
            out.colours = st->colour_values.data();
        }
    }
    st->msec += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return st->down.slab(st->down.ctx, out);
}

int stage_end(void* ctx, bool ok)
{
    auto* st = static_cast<vertex_attribute_stage*>(ctx);
    // Swapping with an empty temporary gives the memory back, where clear would keep the capacity.
    std::vector<float>().swap(st->normal_values);
    std::vector<std::uint8_t>().swap(st->colour_values);
    std::vector<float>().swap(st->escape_values);
    return st->down.end(st->down.ctx, ok);
}

} // namespace

mesh_sink vertex_attribute_sink(vertex_attribute_stage* st)
{
    return mesh_sink{st, stage_begin, stage_slab, stage_end};
}

} // namespace fractallevelset
} // namespace qorcuda
