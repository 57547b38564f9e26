// Deflated pieces: the bytes depend on the text and the cuts alone, not on
// how the text is handed over; pieces one after another inflate as one
// stream to the whole text, whose CRC the sums combine to.
#include "fractallevelset/formats/deflate_pieces.hpp"

#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

namespace fls = qorcuda::fractallevelset;

// Deflates generated text into a string and checks the result with zlib's own inflate and crc32.
// append is the sink that collects the packed bytes. Text goes in through deflate_pieces_input or
// deflate_pieces_records, deflate_pieces_end_piece ends a piece, and the sum is read before the
// close. The pieces alone do not finish the stream, so each test adds deflate_final's bytes before
// inflating.
int append(void* ctx, const void* data, std::size_t n)
{
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), n);
    return 1;
}

std::string inflated(std::string const& raw)
{
    z_stream z{};
    // Negative window bits select raw deflate: no zlib header or checksum trailer is expected
    // around the data.
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    // Z_FINISH reaches Z_STREAM_END in one call only if the whole result fits, so a text over 4
    // MiB would need a larger buffer here.
    std::string out(1 << 22, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return out;
}

// Some lines of numbers, like a model's records.
std::string records(int n, unsigned seed)
{
    // The standard fixes mt19937's sequence for a given seed, so the text is the same on every run
    // and platform.
    std::mt19937 g(seed);
    std::string t;
    for (int i = 0; i < n; ++i)
        t += "<vertex x=\"" + std::to_string(g() % 100000) + "\" y=\"0." + std::to_string(g() % 1000) + "\"/>\n";
    return t;
}

// The text in pieces [cuts[i], cuts[i + 1]), each handed over in chunks of
// the sizes chunk gives.
std::string pieces_of(std::string const& text, std::vector<std::size_t> const& cuts, std::mt19937* chunk,
                      fls::deflate_sum* sum)
{
    std::string out;
    fls::deflate_pieces d;
    fls::deflate_pieces_open(&d, fls::byte_out{append, &out});
    for (std::size_t p = 0; p + 1 < cuts.size(); ++p) {
        for (std::size_t at = cuts[p]; at < cuts[p + 1];) {
            // A chunk is 1 to 70000 bytes, shortened at the piece's end so that no write crosses a
            // cut.
            const std::size_t n = std::min<std::size_t>(cuts[p + 1] - at, 1 + (*chunk)() % 70000);
            const fls::byte_out in = fls::deflate_pieces_input(&d);
            EXPECT_EQ(in.write(in.ctx, text.data() + at, n), 1);
            at += n;
        }
        EXPECT_EQ(fls::deflate_pieces_end_piece(&d), 1);
    }
    *sum = fls::deflate_pieces_sum(d);
    fls::deflate_pieces_close(&d);
    return out;
}

TEST(DeflatePieces, TheBytesAreTheTextsAndTheCutsAlone)
{
    const std::string text = records(40000, 7);
    // Six positions make five pieces, among them a single byte at 300000.
    const std::vector<std::size_t> cuts = {0, 100, 300000, 300001, 900000, text.size()};
    // Two seeds give two different chunkings of the same pieces, so equal output shows that chunk
    // sizes leave no trace.
    std::mt19937 a(1), b(2);
    fls::deflate_sum sa, sb;
    const std::string one = pieces_of(text, cuts, &a, &sa);
    const std::string two = pieces_of(text, cuts, &b, &sb);
    EXPECT_TRUE(one == two);
    EXPECT_EQ(sa.packed, one.size());
    EXPECT_EQ(sa.text, text.size());
    EXPECT_EQ(sa.crc, crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
    EXPECT_LT(one.size(), text.size() / 2);
    // Pieces, then a last piece with the final block: one stream of the whole text.
    fls::deflate_sum tail;
    const std::string end = fls::deflate_final("the end\n", &tail);
    EXPECT_EQ(inflated(one + end), text + "the end\n");
    // The 8 is the length of the added closing text. The two sums are combined in stream order,
    // since a CRC depends on which part comes first.
    EXPECT_EQ(fls::deflate_sum_of(sa, tail).crc, crc32(0, reinterpret_cast<const Bytef*>((text + "the end\n").data()),
                                                       static_cast<uInt>(text.size() + 8)));
    // A piece's bytes are its own: the same text cut elsewhere before it leaves them.
    fls::deflate_sum s;
    // Here the first 300001 bytes are one piece instead of three. The head's bytes may differ from
    // before, so only the two pieces after it are compared, as the tail of the first output.
    const std::string head = fls::deflate_piece(text.substr(0, 300001), &s);
    const std::string rest = pieces_of(text, {300001, 900000, text.size()}, &a, &s);
    EXPECT_TRUE(one.substr(one.size() - rest.size()) == rest);
    EXPECT_EQ(inflated(head + rest + end), text + "the end\n");
}

TEST(DeflatePieces, CutsComeWhereTheGroupRises)
{
    std::string out;
    fls::deflate_pieces d;
    fls::deflate_pieces_open(&d, fls::byte_out{append, &out});
    const fls::byte_out in = fls::deflate_pieces_input(&d);
    const long groups[] = {0, 0, 1, 1, 0, 3, 2, 3, 5};
    int pieces = 0;
    for (long g : groups) {
        // done.packed moves only when a piece has ended, so comparing it around the cut tells
        // whether that call ended one. The rise is measured against the highest group so far: the
        // 0 after 1 and the 2 after 3 do not cut, nor does the second 3, though it is above the 2
        // before it.
        const std::size_t before = d.done.packed;
        EXPECT_EQ(fls::deflate_pieces_cut(&d, g), 1);
        if (d.done.packed != before) ++pieces;
        EXPECT_EQ(in.write(in.ctx, "abc", 3), 1);
    }
    EXPECT_EQ(fls::deflate_pieces_end_piece(&d), 1);
    EXPECT_EQ(pieces, 3); // ended before groups 1, 3 and 5
    fls::deflate_sum tail;
    // Nine writes of three bytes make 27 characters. The filler is replaced whole, leaving abc
    // nine times.
    EXPECT_EQ(inflated(out + fls::deflate_final("", &tail)), std::string(27, 'a').replace(0, 27, [] {
        std::string s;
        for (int i = 0; i < 9; ++i) s += "abc";
        return s;
    }()));
    fls::deflate_pieces_close(&d);
}

// Records handed over in any split give the same pieces: whole pieces of
// deflate_piece_records records, deflated side by side, and the rest streamed.
TEST(DeflatePieces, RecordsInAnySplitGiveTheSamePieces)
{
    // Three full pieces and 777 records over, so both the whole pieces and the streamed rest are
    // exercised.
    const long n = 3 * fls::deflate_piece_records + 777;
    std::vector<std::string> lines(static_cast<std::size_t>(n));
    for (long i = 0; i < n; ++i) lines[i] = "<r v=\"" + std::to_string(i * 7919 % 100003) + "\"/>\n";
    fls::text_job job{n, 32,
                      [](void* p, long first, long last, char* out, long*) {
                          auto const& l = *static_cast<std::vector<std::string>*>(p);
                          for (long i = first; i < last; ++i)
                              for (char c : l[i]) *out++ = c;
                          return out;
                      },
                      &lines};
    std::string whole_text;
    for (auto const& l : lines) whole_text += l;
    std::string first_bytes;
    // The split of n comes first and hands over everything in one call; its output is the
    // reference for the others. The rest fall below, on and just past a piece's size, or straddle
    // piece ends.
    for (long split : {n, 1L, 100L, fls::deflate_piece_records, fls::deflate_piece_records + 5, 2 * n / 3}) {
        SCOPED_TRACE(split);
        std::string out;
        fls::deflate_pieces d;
        fls::text_scratch scratch;
        fls::deflate_pieces_open(&d, fls::byte_out{append, &out});
        for (long at = 0; at < n; at += split) {
            // Shifts a part's record numbers to the whole job's: with a split of 100 the third
            // part has from 200, so its record 5 is the job's record 205. c lives for one turn of
            // the loop, so the part must be used up within it.
            struct part_ctx {
                fls::text_job const* job;
                long from;
            } c{&job, at};
            // The last part is cut to what is left, so no record past n is asked for.
            fls::text_job part{std::min(split, n - at), 32,
                               [](void* p, long first, long last, char* o, long* skipped) {
                                   auto const* q = static_cast<part_ctx*>(p);
                                   return q->job->format(q->job->ctx, q->from + first, q->from + last, o, skipped);
                               },
                               &c};
            ASSERT_EQ(fls::deflate_pieces_records(&d, part, &scratch), 1);
        }
        // Records short of a full piece are still open here; without this call they would be
        // absent from the sum and the output.
        ASSERT_EQ(fls::deflate_pieces_end_piece(&d), 1);
        const fls::deflate_sum sum = fls::deflate_pieces_sum(d);
        fls::deflate_pieces_close(&d);
        EXPECT_EQ(sum.text, whole_text.size());
        EXPECT_EQ(sum.packed, out.size());
        fls::deflate_sum tail;
        EXPECT_TRUE(inflated(out + fls::deflate_final("", &tail)) == whole_text);
        if (first_bytes.empty()) first_bytes = out;
        EXPECT_TRUE(out == first_bytes) << "the pieces differ";
    }
}

} // namespace
