/*
 * Deflates text into a run of raw deflate pieces, keeping a CRC and byte counts as it goes.
 * Streamed text enters through input_write, which starts a piece at its first byte, and pump hands
 * the output to d->out; deflate_pieces_end_piece flushes the piece and folds its sum into d->done.
 * deflate_pieces_records also deflates whole pieces on the host workers, then writes them in order
 * itself. deflate_pieces_open comes before the other calls on d, and a null d->stream means that
 * no piece is in progress.
 */
#include "fractallevelset/formats/deflate_pieces.hpp"

#include "qorbase/messages.hpp"
#include "qorcuda/qorcu_device.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>

namespace qorcuda {
namespace fractallevelset {

namespace {

constexpr std::size_t out_chunk = 1 << 18;

z_stream* stream_of(deflate_pieces* d) { return static_cast<z_stream*>(d->stream); }

int start_piece(deflate_pieces* d)
{
    z_stream* z = new (std::nothrow) z_stream();
    // Window bits of -15 ask zlib for raw deflate without header or trailer, so separately made
    // pieces can follow one another as one stream.
    if (z == nullptr || deflateInit2(z, deflate_pieces_level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        delete z;
        qor::error_line("error: cannot start the deflate stream (out of memory)");
        return -1;
    }
    // Set only after deflateInit2 succeeds, so deflateEnd is not later called on a stream that was
    // never set up.
    d->stream = z;
    d->piece = deflate_sum();
    if (d->buffer.size() < out_chunk) d->buffer.resize(out_chunk);
    return 1;
}

// Deflates n bytes with flush, writing what comes out.
int pump(deflate_pieces* d, const void* data, std::size_t n, int flush)
{
    z_stream* z = stream_of(d);
    const unsigned char* in = static_cast<const unsigned char*>(data);
    std::size_t left = n;
    do {
        // avail_in is a uInt, so long text goes in slices of at most UINT_MAX / 2 bytes. The outer
        // loop still runs once for n = 0, which lets a bare flush through.
        const uInt take = left > UINT_MAX / 2 ? UINT_MAX / 2 : static_cast<uInt>(left);
        z->next_in = const_cast<unsigned char*>(in);
        z->avail_in = take;
        // Only the last slice carries the caller's flush. With a 32-bit uInt, 5 GiB goes in as two
        // slices of 2147483647 bytes without it and one of 1073741826 bytes with it.
        const int f = take == left ? flush : Z_NO_FLUSH;
        // A full buffer may mean that zlib holds more output, so deflate is called again with the
        // same flush until it leaves room. If nothing was pending, that extra call makes no bytes
        // and the loop ends.
        do {
            z->next_out = d->buffer.data();
            z->avail_out = static_cast<uInt>(d->buffer.size());
            const int rc = deflate(z, f);
            if (rc == Z_STREAM_ERROR) {
                qor::error_line("error: the deflate stream failed");
                return -1;
            }
            const std::size_t made = d->buffer.size() - z->avail_out;
            if (made > 0 && d->out.write(d->out.ctx, d->buffer.data(), made) < 0) return -1;
            d->piece.packed += made;
        } while (z->avail_out == 0 || (f != Z_NO_FLUSH && z->avail_in > 0));
        // crc32 returns its start value for a null buffer, so a bare flush must skip it or the
        // piece's running CRC would be lost.
        if (take > 0) d->piece.crc = static_cast<std::uint32_t>(crc32(d->piece.crc, in, take));
        d->piece.text += take;
        in += take;
        left -= take;
    } while (left > 0);
    return 1;
}

int input_write(void* ctx, const void* data, std::size_t n)
{
    deflate_pieces* d = static_cast<deflate_pieces*>(ctx);
    // Empty text starts no piece, so it puts no flush marker in the output.
    if (n == 0) return 1;
    if (d->stream == nullptr && start_piece(d) < 0) return -1;
    return pump(d, data, n, Z_NO_FLUSH);
}

std::string deflate_whole(std::string const& text, int flush, deflate_sum* sum)
{
    z_stream z{};
    std::string out;
    *sum = deflate_sum();
    if (deflateInit2(&z, deflate_pieces_level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return out;
    // The single deflate call needs room for its whole output. deflateBound reckons with Z_FINISH,
    // and a sync flush can take a few bytes more.
    out.resize(deflateBound(&z, text.size()) + 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    sum->crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
    sum->text = text.size();
    sum->packed = out.size();
    return out;
}

// Whole pieces [p0, p0 + n) of a job, each deflated on a worker of its own.
struct whole_pieces {
    deflate_pieces* d;
    text_job const* job;
    long first; // the job's first record of the first whole piece
    std::vector<deflate_sum>* sums;
    bool* failed;
};

void deflate_whole_piece(void* p, int i)
{
    whole_pieces const& w = *static_cast<whole_pieces*>(p);
    std::vector<unsigned char>& text = w.d->texts[static_cast<std::size_t>(i)];
    std::vector<unsigned char>& out = w.d->packed[static_cast<std::size_t>(i)];
    // With first = 2000, piece 1 takes records 4048 up to but not including 6096. Each worker uses
    // only the texts, packed and sums entries of its own i.
    const long from = w.first + i * deflate_piece_records, to = from + deflate_piece_records;
    z_stream z{};
    try {
        // Sized for the longest text the records can give, because format is told no limit.
        text.resize(static_cast<std::size_t>(deflate_piece_records) * w.job->max_item_bytes);
    } catch (std::bad_alloc const&) {
        *w.failed = true;
        return;
    }
    long skipped = 0;
    char* end = w.job->format(w.job->ctx, from, to, reinterpret_cast<char*>(text.data()), &skipped);
    const std::size_t n = static_cast<std::size_t>(end - reinterpret_cast<char*>(text.data()));
    if (deflateInit2(&z, deflate_pieces_level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        *w.failed = true;
        return;
    }
    try {
        out.resize(deflateBound(&z, n) + 16);
    } catch (std::bad_alloc const&) {
        deflateEnd(&z);
        *w.failed = true;
        return;
    }
    z.next_in = text.data();
    z.avail_in = static_cast<uInt>(n);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_SYNC_FLUSH);
    const std::size_t made = out.size() - z.avail_out;
    deflateEnd(&z);
    // The piece counts only if one call took all the text; input left over would make its sum
    // disagree with its bytes.
    if (rc != Z_OK || z.avail_in != 0) {
        *w.failed = true;
        return;
    }
    deflate_sum& s = (*w.sums)[static_cast<std::size_t>(i)];
    s.crc = n > 0 ? static_cast<std::uint32_t>(crc32(0, text.data(), static_cast<uInt>(n))) : 0;
    s.text = n;
    s.packed = made;
}

// Streams records [from, to) of job into the piece in progress.
int stream_records(deflate_pieces* d, text_job const& job, long from, long to, text_scratch* scratch)
{
    if (to <= from) return 1;
    // write_text_parallel sees a job whose records count from 0, and the wrapper adds from back:
    // with from = 4048, its record 0 is the job's record 4048.
    text_job part = job;
    struct offset_ctx {
        text_job const* job;
        long from;
    } o{&job, from};
    part.nitems = to - from;
    part.ctx = &o;
    part.format = [](void* p, long first, long last, char* out, long* skipped) {
        offset_ctx const* c = static_cast<offset_ctx const*>(p);
        return c->job->format(c->job->ctx, c->from + first, c->from + last, out, skipped);
    };
    long skipped = 0;
    long long text = 0;
    if (write_text_parallel(part, byte_out{input_write, d}, scratch, &skipped, &text) < 0) return -1;
    d->records += to - from;
    return 1;
}

} // namespace

// Example: with 48 records in the piece in progress, a job of 5000 first streams 2000 to fill it
// to 2048 and ends it. Records 2000 to 4047 make one whole piece on a worker, and the last 952 are
// streamed into a new piece that stays open for the next call.
int deflate_pieces_records(deflate_pieces* d, text_job const& job, text_scratch* scratch)
{
    long at = 0;
    // The piece in progress first, up to its most records.
    const long fill = std::min(job.nitems, d->records > 0 ? deflate_piece_records - d->records : 0);
    if (stream_records(d, job, 0, fill, scratch) < 0) return -1;
    at = fill;
    if (d->records >= deflate_piece_records && deflate_pieces_end_piece(d) < 0) return -1;
    const long batch = device::host_parallel_threads();
    while (job.nitems - at >= deflate_piece_records) {
        const long n = std::min(batch, (job.nitems - at) / deflate_piece_records);
        // Sized before the workers start, so no entry moves while one is in use.
        d->texts.resize(static_cast<std::size_t>(n));
        d->packed.resize(static_cast<std::size_t>(n));
        std::vector<deflate_sum> sums(static_cast<std::size_t>(n));
        bool failed = false;
        whole_pieces w{d, &job, at, &sums, &failed};
        device::host_parallel(static_cast<int>(n), deflate_whole_piece, &w);
        if (failed) {
            qor::error_line("error: cannot deflate the records (out of memory)");
            return -1;
        }
        // Written only after all workers are done and in index order, since both the stream and
        // the combined CRC depend on the order.
        for (long i = 0; i < n; ++i) {
            std::vector<unsigned char> const& out = d->packed[static_cast<std::size_t>(i)];
            if (sums[i].packed > 0 && d->out.write(d->out.ctx, out.data(), sums[i].packed) < 0) return -1;
            d->done = deflate_sum_of(d->done, sums[i]);
        }
        at += n * deflate_piece_records;
    }
    // The rest begins the next piece.
    return stream_records(d, job, at, job.nitems, scratch);
}

deflate_sum deflate_sum_of(deflate_sum const& first, deflate_sum const& then)
{
    deflate_sum s;
    // Joins the two CRCs without the text itself, which takes the length of the second text.
    // Swapping the arguments gives a different CRC.
    s.crc = static_cast<std::uint32_t>(crc32_combine64(first.crc, then.crc, static_cast<z_off64_t>(then.text)));
    s.text = first.text + then.text;
    s.packed = first.packed + then.packed;
    return s;
}

void deflate_pieces_open(deflate_pieces* d, byte_out out)
{
    deflate_pieces_close(d);
    d->out = out;
    d->done = deflate_sum();
    d->piece = deflate_sum();
    d->group = -1;
    d->records = 0;
}

void deflate_pieces_close(deflate_pieces* d)
{
    if (d->stream != nullptr) {
        deflateEnd(stream_of(d));
        delete stream_of(d);
        d->stream = nullptr;
    }
    // Swapping with an empty vector gives the memory back, where clear would keep the capacity.
    std::vector<unsigned char>().swap(d->buffer);
    std::vector<std::vector<unsigned char>>().swap(d->texts);
    std::vector<std::vector<unsigned char>>().swap(d->packed);
    d->records = 0;
}

byte_out deflate_pieces_input(deflate_pieces* d) { return byte_out{input_write, d}; }

int deflate_pieces_end_piece(deflate_pieces* d)
{
    if (d->stream == nullptr) return 1;
    const int rc = pump(d, nullptr, 0, Z_SYNC_FLUSH);
    // The stream is released before rc is looked at, so a failed flush leaves none behind, and its
    // piece is not added to done.
    deflateEnd(stream_of(d));
    delete stream_of(d);
    d->stream = nullptr;
    if (rc < 0) return -1;
    d->done = deflate_sum_of(d->done, d->piece);
    d->piece = deflate_sum();
    d->records = 0;
    return 1;
}

int deflate_pieces_cut(deflate_pieces* d, long group)
{
    // The group only ever rises: after group 3, a call with 2 or 3 changes nothing and one with 5
    // ends the piece.
    if (group <= d->group) return 1;
    d->group = group;
    return deflate_pieces_end_piece(d);
}

int deflate_pieces_text(deflate_pieces* d, const char* text, std::size_t n)
{
    // Ending the piece before and after keeps the text apart from the records on either side.
    if (deflate_pieces_end_piece(d) < 0 || input_write(d, text, n) < 0) return -1;
    return deflate_pieces_end_piece(d);
}

deflate_sum deflate_pieces_sum(deflate_pieces const& d) { return d.done; }

std::string deflate_final(std::string const& text, deflate_sum* sum) { return deflate_whole(text, Z_FINISH, sum); }
std::string deflate_piece(std::string const& text, deflate_sum* sum) { return deflate_whole(text, Z_SYNC_FLUSH, sum); }

} // namespace fractallevelset
} // namespace qorcuda
