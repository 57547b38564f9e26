/*
 * Formats a job's items in parallel and writes the text in item order, alternating between two
 * rounds of buffers. While the calling thread writes one round, a helper thread has the host
 * workers encode the next into the other; the helper is joined before the rounds swap roles. Each
 * chunk owns a fixed slot in its round's buffer, so workers share no output, and write_round joins
 * slots that turn out to be adjacent.
 */
#include "fractallevelset/formats/parallel_text.hpp"

#include "qorbase/messages.hpp"
#include "qorbase/run_thread.hpp"
#include "qorcuda/qorcu_device.hpp"

#include <algorithm>
#include <new>

namespace qorcuda {
namespace fractallevelset {

namespace {

// One round: chunks [c0, c0 + n) of the job, chunk c0 + i into slot i.
struct round_ctx {
    text_job const* job;
    text_round* round;
    long c0;
    int n;
    std::size_t slot_bytes;
};

// The last chunk may be short: of 5000 items, chunk 2 takes 4096 up to 5000. Workers touch only
// entry i of the round, so no locking is needed.
void format_chunk(void* p, int i)
{
    auto* r = static_cast<round_ctx*>(p);
    const long first = (r->c0 + i) * text_chunk_items;
    const long last = std::min(r->job->nitems, first + text_chunk_items);
    char* out = r->round->text.data() + static_cast<std::size_t>(i) * r->slot_bytes;
    long skipped = 0;
    r->round->ends[i] = r->job->format(r->job->ctx, first, last, out, &skipped);
    r->round->skipped[i] = skipped;
}

void encode(round_ctx r) { device::host_parallel(r.n, format_chunk, &r); }

// Writes the round's chunks in order, chunks that lie next to each other in
// one call. Returns 1 or -1.
int write_round(round_ctx const& r, byte_out out, long* skipped, long long* bytes)
{
    const char* run = nullptr; // start of the text not yet written
    const char* run_end = nullptr;
    for (int i = 0; i < r.n; ++i) {
        const char* begin = r.round->text.data() + static_cast<std::size_t>(i) * r.slot_bytes;
        const char* end = r.round->ends[static_cast<std::size_t>(i)];
        *skipped += r.round->skipped[static_cast<std::size_t>(i)];
        // The previous text stopped short of this slot, so the bytes between are stale and the run
        // must go out before a new one starts. Full slots end where the next begins and keep
        // extending the run.
        if (run != nullptr && run_end != begin) {
            if (out.write(out.ctx, run, static_cast<std::size_t>(run_end - run)) < 0) return -1;
            *bytes += run_end - run;
            run = nullptr;
        }
        if (end == begin) continue;
        if (run == nullptr) run = begin;
        run_end = end;
    }
    if (run != nullptr) {
        if (out.write(out.ctx, run, static_cast<std::size_t>(run_end - run)) < 0) return -1;
        *bytes += run_end - run;
    }
    return 1;
}

} // namespace

int write_text_parallel(text_job const& job, byte_out out, text_scratch* scratch, long* skipped, long long* bytes)
{
    if (job.nitems <= 0) return 1;
    const long nchunks = (job.nitems + text_chunk_items - 1) / text_chunk_items;
    // With 4 workers a round holds 8 chunks, so 20 chunks go out as rounds of 8, 8 and 4.
    const long per_round = std::min(nchunks, static_cast<long>(text_round_chunks * device::host_parallel_threads()));
    const std::size_t slot_bytes = static_cast<std::size_t>(text_chunk_items) * job.max_item_bytes;
    const int nrounds = nchunks > per_round ? 2 : 1;
    try {
        for (int k = 0; k < nrounds; ++k) {
            // Both rounds get their full size before any encoding, because ends holds pointers
            // into text that a later resize would invalidate. Buffers only grow, so later calls
            // can reuse them.
            text_round& t = scratch->rounds[k];
            if (t.text.size() < slot_bytes * per_round) t.text.resize(slot_bytes * per_round);
            if (t.ends.size() < static_cast<std::size_t>(per_round)) {
                t.ends.resize(per_round);
                t.skipped.resize(per_round);
            }
        }
    } catch (std::bad_alloc const&) {
        qor::error_line("error: out of host memory for %ld bytes of output text",
                        static_cast<long>(slot_bytes * per_round * nrounds));
        return -1;
    }
    auto round_at = [&](long c0, int k) {
        return round_ctx{&job, &scratch->rounds[k], c0, static_cast<int>(std::min(per_round, nchunks - c0)),
                         slot_bytes};
    };
    round_ctx now = round_at(0, 0);
    encode(now);
    for (int k = 0;; k ^= 1) {
        const long next_c0 = now.c0 + now.n;
        const bool more = next_c0 < nchunks;
        const round_ctx next = more ? round_at(next_c0, k ^ 1) : round_ctx{};
        // Without a second thread the next round is encoded after this one is written.
        qor::run_thread encoder;
        const bool ahead = more && encoder.start([next] { encode(next); });
        const int rc = write_round(now, out, skipped, bytes);
        // Join even when the write failed: the encoder still reads the job and fills the scratch,
        // both of which belong to the caller.
        if (ahead) encoder.join();
        if (rc < 0) return -1;
        if (!more) return 1;
        if (!ahead) encode(next);
        now = next;
    }
}

} // namespace fractallevelset
} // namespace qorcuda
