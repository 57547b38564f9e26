#pragma once
// Text deflated in pieces: each piece is a raw deflate stream of its own
// (zlib), ended by a sync flush, so that pieces written one after another
// form one deflate stream and a piece's bytes depend on its own text alone.
// A writer that cuts its records into pieces at points that do not depend
// on how the run was split (slab heights, tiles, ranks) writes the same
// bytes for any split, and ranks can deflate their parts side by side. The
// stream's last piece is ended with a final block by deflate_final.

#include "fractallevelset/formats/parallel_text.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

// The deflate level of every piece, and the most records a piece holds
// (deflate_pieces_records).
constexpr int deflate_pieces_level = 6;
constexpr long deflate_piece_records = 2048;

// What pieces hold: the CRC-32 and length of their text and the length of
// their deflated bytes; sum_of appends one run of pieces to another.
struct deflate_sum {
    std::uint32_t crc = 0;
    std::uint64_t text = 0;
    std::uint64_t packed = 0;
};
deflate_sum deflate_sum_of(deflate_sum const& first, deflate_sum const& then);

// A run of pieces deflated into out (valid while the pieces are written).
struct deflate_pieces {
    void* stream = nullptr; // the piece in progress (a z_stream), null between pieces
    byte_out out{nullptr, nullptr};
    deflate_sum done;  // the finished pieces
    deflate_sum piece; // the piece in progress
    std::vector<unsigned char> buffer;
    long group = -1;                                       // the piece's group (deflate_pieces_cut), -1 for none yet
    long records = 0;                                      // records in the piece in progress (deflate_pieces_records)
    std::vector<std::vector<unsigned char>> texts, packed; // whole pieces deflated side by side
};

// Starts d writing to out; nothing is written before the first text.
void deflate_pieces_open(deflate_pieces* d, byte_out out);
// Releases d's stream (also after a failure).
void deflate_pieces_close(deflate_pieces* d);
// A byte_out that deflates into the piece in progress (starting one when
// none is): its ctx is the deflate_pieces.
byte_out deflate_pieces_input(deflate_pieces* d);
// Ends the piece in progress (a sync flush), if any. Returns 1, or -1 after
// one line.
int deflate_pieces_end_piece(deflate_pieces* d);
// Ends the piece in progress when group is above the group of the pieces so
// far (a piece holds records of one group or more, cut where a record's
// group rises above every earlier one), then notes group. Returns 1, or -1.
int deflate_pieces_cut(deflate_pieces* d, long group);
// The records of job through d, in pieces of at most deflate_piece_records
// records (counted on from the piece in progress): whole pieces are formatted
// and deflated on the host workers side by side, the rest streamed. Returns
// 1, or -1 after one line.
int deflate_pieces_records(deflate_pieces* d, text_job const& job, text_scratch* scratch);
// Writes text as a piece of its own. Returns 1, or -1.
int deflate_pieces_text(deflate_pieces* d, const char* text, std::size_t n);
// What the pieces hold once every piece is ended.
deflate_sum deflate_pieces_sum(deflate_pieces const& d);

// text deflated as the stream's last piece: a raw deflate stream ended with a
// final block, and what it holds.
std::string deflate_final(std::string const& text, deflate_sum* sum);
// text deflated as one piece (sync flush, no final block).
std::string deflate_piece(std::string const& text, deflate_sum* sum);

} // namespace fractallevelset
} // namespace qorcuda
