#pragma once
// Records encoded in chunks on the host workers and written in order. The
// workers encode the next round of chunks while the calling thread (a sink's,
// the write-behind thread in a lattice run) writes the round before, so it
// only writes; each chunk goes into a buffer of known size (its items' bound),
// and chunks that fill their buffer exactly (fixed-size records) are written
// together in one call, as they lie next to each other.

#include <cstddef>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

// Where the text goes: write(ctx, data, n) returns 1, or -1 after one printed
// line.
struct byte_out {
    int (*write)(void* ctx, const void* data, std::size_t n);
    void* ctx;
};

// What to format: items [0, nitems), each at most max_item_bytes of text.
// format(ctx, first, last, out, skipped) writes the text of items
// [first, last) at out, returns the end of what it wrote, and adds to *skipped
// the items it left out. It runs on several workers at once and must write
// only its own range.
struct text_job {
    long nitems;
    std::size_t max_item_bytes;
    char* (*format)(void* ctx, long first, long last, char* out, long* skipped);
    void* ctx;
};

// One round of chunks: each chunk's buffer, and where its text ends.
struct text_round {
    std::vector<char> text;
    std::vector<char*> ends;
    std::vector<long> skipped;
};

// Scratch kept between calls so that slabs reuse one allocation: two rounds,
// one written while the other is encoded.
struct text_scratch {
    text_round rounds[2];
};

// Items per chunk, and chunks a round holds per host worker: the memory a call
// holds is text_chunk_items x max_item_bytes x text_round_chunks x workers,
// twice.
constexpr long text_chunk_items = 2048;
constexpr int text_round_chunks = 2;

// Formats the job in chunks of text_chunk_items on the host workers and
// writes the chunks to out in item order. Adds the bytes written to *bytes and
// the skipped items to *skipped. Returns 1, or -1 (reported by out.write, or
// one line when the scratch cannot be allocated); after a failed write no
// more is written.
int write_text_parallel(text_job const& job, byte_out out, text_scratch* scratch, long* skipped, long long* bytes);

} // namespace fractallevelset
} // namespace qorcuda
