#pragma once
// An output_target that owns what it writes through: a heap record holding
// the writer's state and the inner target, released when the target finishes.

#include "fractallevelset/files/output_target.hpp"

namespace qorcuda {
namespace fractallevelset {

namespace owned_target_detail {

template <typename Owner>
int write(void* ctx, int section, const void* data, std::size_t n)
{
    return target_write(static_cast<Owner*>(ctx)->inner, section, data, n);
}

template <typename Owner>
int finish(void* ctx, bool ok)
{
    Owner* o = static_cast<Owner*>(ctx);
    const int rc = target_finish(o->inner, ok);
    delete o;
    return rc;
}

} // namespace owned_target_detail

// Points *t at o (allocated with new, its member inner opened): writes go to
// o->inner, and finishing finishes o->inner and deletes o.
template <typename Owner>
void own_target(Owner* o, int nsections, output_target* t)
{
    t->ctx = o;
    t->nsections = nsections;
    t->write = owned_target_detail::write<Owner>;
    t->finish = owned_target_detail::finish<Owner>;
}

} // namespace fractallevelset
} // namespace qorcuda
