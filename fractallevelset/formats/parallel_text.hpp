#pragma once
// Text formatted in chunks on the host workers and appended in order.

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

// Scratch kept between calls so that slabs reuse one allocation.
struct text_scratch {
    std::vector<char> text;
    std::vector<char*> ends;
    std::vector<long> skipped;
};

// Items per chunk and chunks formatted before their text is written: the
// memory a call holds is chunk_items x max_item_bytes x chunks_per_round.
constexpr long text_chunk_items = 2048;

// Formats the job in chunks of text_chunk_items on the host workers and
// writes the chunks to out in item order. Adds the bytes written to *bytes and
// the skipped items to *skipped. Returns 1, or -1 (reported by out.write, or
// one line when the scratch cannot be allocated).
int write_text_parallel(text_job const& job, byte_out out, text_scratch* scratch, long* skipped, long long* bytes);

} // namespace fractallevelset
} // namespace qorcuda
