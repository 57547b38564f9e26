#include "fractallevelset/formats/parallel_text.hpp"

#include "qorcuda/qorcu_device.hpp"
#include "qorbase/messages.hpp"

#include <algorithm>
#include <cstdio>
#include <new>

namespace qorcuda {
namespace fractallevelset {

namespace {

// One round: chunks [c0, c0 + n) of the job, chunk c into its own slot.
struct round_ctx {
    text_job const* job;
    text_scratch* scratch;
    long c0;
    std::size_t slot_bytes;
};

void format_chunk(void* p, int i)
{
    auto* r = static_cast<round_ctx*>(p);
    const long first = (r->c0 + i) * text_chunk_items;
    const long last = std::min(r->job->nitems, first + text_chunk_items);
    char* out = r->scratch->text.data() + static_cast<std::size_t>(i) * r->slot_bytes;
    long skipped = 0;
    r->scratch->ends[i] = r->job->format(r->job->ctx, first, last, out, &skipped);
    r->scratch->skipped[i] = skipped;
}

} // namespace

int write_text_parallel(text_job const& job, byte_out out, text_scratch* scratch, long* skipped, long long* bytes)
{
    if (job.nitems <= 0) return 1;
    const long nchunks = (job.nitems + text_chunk_items - 1) / text_chunk_items;
    const long per_round = std::min(nchunks, static_cast<long>(4 * device::host_parallel_threads()));
    const std::size_t slot_bytes = static_cast<std::size_t>(text_chunk_items) * job.max_item_bytes;
    try {
        if (scratch->text.size() < slot_bytes * per_round) scratch->text.resize(slot_bytes * per_round);
        if (scratch->ends.size() < static_cast<std::size_t>(per_round)) {
            scratch->ends.resize(per_round);
            scratch->skipped.resize(per_round);
        }
    } catch (std::bad_alloc const&) {
        qor::error_line("error: out of host memory for %ld bytes of output text",
                        static_cast<long>(slot_bytes * per_round));
        return -1;
    }
    for (long c0 = 0; c0 < nchunks; c0 += per_round) {
        const int n = static_cast<int>(std::min(per_round, nchunks - c0));
        round_ctx r{&job, scratch, c0, slot_bytes};
        device::host_parallel(n, format_chunk, &r);
        for (int i = 0; i < n; ++i) {
            const char* begin = scratch->text.data() + static_cast<std::size_t>(i) * slot_bytes;
            const std::size_t len = static_cast<std::size_t>(scratch->ends[i] - begin);
            if (len > 0 && out.write(out.ctx, begin, len) < 0) return -1;
            *bytes += static_cast<long long>(len);
            *skipped += scratch->skipped[i];
        }
    }
    return 1;
}

} // namespace fractallevelset
} // namespace qorcuda
