#include "fractallevelset/formats/deflate_pieces.hpp"

#include "qorbase/messages.hpp"

#include <zlib.h>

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
    if (z == nullptr || deflateInit2(z, deflate_pieces_level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        delete z;
        qor::error_line("error: cannot start the deflate stream (out of memory)");
        return -1;
    }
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
        const uInt take = left > UINT_MAX / 2 ? UINT_MAX / 2 : static_cast<uInt>(left);
        z->next_in = const_cast<unsigned char*>(in);
        z->avail_in = take;
        const int f = take == left ? flush : Z_NO_FLUSH;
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

} // namespace

deflate_sum deflate_sum_of(deflate_sum const& first, deflate_sum const& then)
{
    deflate_sum s;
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
}

void deflate_pieces_close(deflate_pieces* d)
{
    if (d->stream != nullptr) {
        deflateEnd(stream_of(d));
        delete stream_of(d);
        d->stream = nullptr;
    }
    std::vector<unsigned char>().swap(d->buffer);
}

byte_out deflate_pieces_input(deflate_pieces* d) { return byte_out{input_write, d}; }

int deflate_pieces_end_piece(deflate_pieces* d)
{
    if (d->stream == nullptr) return 1;
    const int rc = pump(d, nullptr, 0, Z_SYNC_FLUSH);
    deflateEnd(stream_of(d));
    delete stream_of(d);
    d->stream = nullptr;
    if (rc < 0) return -1;
    d->done = deflate_sum_of(d->done, d->piece);
    d->piece = deflate_sum();
    return 1;
}

int deflate_pieces_cut(deflate_pieces* d, long group)
{
    if (group <= d->group) return 1;
    d->group = group;
    return deflate_pieces_end_piece(d);
}

int deflate_pieces_text(deflate_pieces* d, const char* text, std::size_t n)
{
    if (deflate_pieces_end_piece(d) < 0 || input_write(d, text, n) < 0) return -1;
    return deflate_pieces_end_piece(d);
}

deflate_sum deflate_pieces_sum(deflate_pieces const& d) { return d.done; }

std::string deflate_final(std::string const& text, deflate_sum* sum) { return deflate_whole(text, Z_FINISH, sum); }
std::string deflate_piece(std::string const& text, deflate_sum* sum) { return deflate_whole(text, Z_SYNC_FLUSH, sum); }

} // namespace fractallevelset
} // namespace qorcuda
