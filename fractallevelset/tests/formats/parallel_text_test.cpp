// Records encoded on the workers and written in order: the bytes are the
// serial encoding's, fixed-size records go out in one write per round, and a
// failed write stops the output.
#include "fractallevelset/formats/parallel_text.hpp"
#include "qorcuda/qorcu_device.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

namespace fls = qorcuda::fractallevelset;

// Item i is its number as text and a newline, or (variable) i % 7 copies of
// the letter 'a' + i % 26, or nothing when i % 5 == 3 (skipped).
struct items {
    bool variable;
};

char* format_items(void* ctx, long first, long last, char* out, long* skipped)
{
    const bool variable = static_cast<items const*>(ctx)->variable;
    for (long i = first; i < last; ++i) {
        if (!variable) {
            // Fixed: 8 bytes each.
            std::string t = std::to_string(i % 10000000);
            t.resize(7, ' ');
            out = std::copy(t.begin(), t.end(), out);
            *out++ = '\n';
            continue;
        }
        if (i % 5 == 3) {
            ++*skipped;
            continue;
        }
        out = std::fill_n(out, i % 7, static_cast<char>('a' + i % 26));
    }
    return out;
}

std::string serial(long n, bool variable, long* skipped)
{
    std::string s(static_cast<std::size_t>(n) * 8, '\0');
    items it{variable};
    char* end = format_items(&it, 0, n, &s[0], skipped);
    s.resize(static_cast<std::size_t>(end - s.data()));
    return s;
}

struct sink {
    std::string text;
    int calls = 0;
    int fail_at = -1; // the call that fails
};

int append(void* ctx, const void* data, std::size_t n)
{
    auto* s = static_cast<sink*>(ctx);
    if (s->calls++ == s->fail_at) return -1;
    s->text.append(static_cast<const char*>(data), n);
    return 1;
}

long rounds_of(long n)
{
    const long chunks = (n + fls::text_chunk_items - 1) / fls::text_chunk_items;
    const long per_round =
        std::min(chunks, static_cast<long>(fls::text_round_chunks * qorcuda::device::host_parallel_threads()));
    return per_round > 0 ? (chunks + per_round - 1) / per_round : 0;
}

TEST(ParallelText, TheBytesAreTheSerialEncodingsForAnyCount)
{
    const long round = fls::text_chunk_items * fls::text_round_chunks * qorcuda::device::host_parallel_threads();
    const long counts[] = {0,
                           1,
                           fls::text_chunk_items - 1,
                           fls::text_chunk_items,
                           fls::text_chunk_items + 1,
                           round,
                           round + 1,
                           3 * round + 17};
    fls::text_scratch scratch; // one scratch for every job, as slabs share it
    for (bool variable : {false, true}) {
        for (long n : counts) {
            SCOPED_TRACE(std::to_string(n) + (variable ? " variable" : " fixed"));
            items it{variable};
            const fls::text_job job{n, 8, format_items, &it};
            sink out;
            long skipped = 0, want_skipped = 0;
            long long bytes = 0;
            ASSERT_EQ(fls::write_text_parallel(job, fls::byte_out{append, &out}, &scratch, &skipped, &bytes), 1);
            const std::string want = serial(n, variable, &want_skipped);
            EXPECT_EQ(out.text, want);
            EXPECT_EQ(skipped, want_skipped);
            EXPECT_EQ(bytes, static_cast<long long>(want.size()));
            // Fixed-size records fill their chunks: a round is one write.
            if (!variable) {
                EXPECT_EQ(out.calls, rounds_of(n));
            }
        }
    }
}

TEST(ParallelText, AFailedWriteStopsTheOutput)
{
    const long round = fls::text_chunk_items * fls::text_round_chunks * qorcuda::device::host_parallel_threads();
    const long n = 4 * round;
    fls::text_scratch scratch;
    for (bool variable : {false, true}) {
        for (int fail_at : {0, 1, 3}) {
            SCOPED_TRACE(std::to_string(fail_at) + (variable ? " variable" : " fixed"));
            items it{variable};
            const fls::text_job job{n, 8, format_items, &it};
            sink out;
            out.fail_at = fail_at;
            long skipped = 0;
            long long bytes = 0;
            EXPECT_EQ(fls::write_text_parallel(job, fls::byte_out{append, &out}, &scratch, &skipped, &bytes), -1);
            EXPECT_EQ(out.calls, fail_at + 1) << "nothing is written after the failure";
            EXPECT_EQ(bytes, static_cast<long long>(out.text.size()));
            long all_skipped = 0;
            EXPECT_EQ(serial(n, variable, &all_skipped).compare(0, out.text.size(), out.text), 0);
        }
    }
}

} // namespace
