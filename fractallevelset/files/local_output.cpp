/*
 * Joins a spool and an output file behind the output_target callbacks: sections may be written in
 * pieces, and finishing appends them in index order, then commits or aborts the file.
 */
#include "fractallevelset/files/local_output.hpp"

namespace qorcuda {
namespace fractallevelset {

namespace {

int local_write(void* ctx, int section, const void* data, std::size_t n)
{
    return spool_write(&static_cast<local_output*>(ctx)->spool, section, data, n);
}

int local_finish(void* ctx, bool ok)
{
    local_output* o = static_cast<local_output*>(ctx);
    // An earlier spool failure overrides the caller's ok, so an incomplete result is aborted, not
    // committed.
    ok = ok && !o->spool.failed;
    for (int i = 0; ok && i < static_cast<int>(o->spool.sections.size()); ++i)
        ok = spool_append_section(&o->spool, i, &o->file) > 0;
    spool_close(&o->spool);
    if (!ok) {
        output_abort(&o->file);
        return -1;
    }
    return output_commit(&o->file);
}

} // namespace

int local_output_open(const char* path, int nsections, local_output* o, output_target* t)
{
    if (output_open(path, &o->file) < 0) return -1;
    spool_open(&o->spool, nsections, path, nullptr, 0);
    // Both callbacks reach o through this pointer, so it must outlive them.
    t->ctx = o;
    t->nsections = nsections;
    t->write = local_write;
    t->finish = local_finish;
    return 1;
}

} // namespace fractallevelset
} // namespace qorcuda
