/*
 * Builds PLY headers and the text_jobs that turn vertex and face arrays into file bytes. A job
 * only ties an array to a formatter and a byte bound per item; the bytes appear when the formatter
 * is run on item ranges. The binary formatters fill their bound exactly, the text ones write lines
 * of varying length. The functions at the end fix the ascii flag, so both forms share the same
 * code.
 */
#include "fractallevelset/formats/ply.hpp"

#include "fractallevelset/formats/text_numbers.hpp"

#include <cstdint>
#include <cstring>
#include <limits>

namespace qorcuda {
namespace fractallevelset {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "binary PLY is written from little-endian memory");

namespace {

constexpr int ply_vertex_bytes = 12;
// One count byte and three 4-byte indices.
constexpr int ply_face_bytes = 13;
constexpr int ply_vertex_text_max = 3 * (number_text_max + 1);
// The leading 3 and the newline, then three times a space and a number: 2 + 3 * 25 = 77 bytes.
constexpr int ply_face_text_max = 2 + 3 * (number_text_max + 1);

char* format_vertices(void* p, long first, long last, char* out, long*)
{
    const float* v = static_cast<const float*>(p);
    // The array already has the file's layout, so a range is one copy: items 2 to 4 are 36 bytes
    // starting at float 6.
    std::memcpy(out, v + 3 * first, static_cast<std::size_t>(last - first) * ply_vertex_bytes);
    return out + (last - first) * ply_vertex_bytes;
}

char* format_faces(void* p, long first, long last, char* out, long*)
{
    const std::int64_t* f = static_cast<const std::int64_t*>(p);
    for (long i = first; i < last; ++i) {
        // The header declares int indices, so the 64-bit ones are narrowed; an index of 2^31 or
        // more would not survive this.
        const std::int32_t v[3] = {static_cast<std::int32_t>(f[3 * i]), static_cast<std::int32_t>(f[3 * i + 1]),
                                   static_cast<std::int32_t>(f[3 * i + 2])};
        out[0] = 3;
        // Records of 13 bytes leave the indices at unaligned addresses, hence a copy instead of a
        // store through an int pointer.
        std::memcpy(out + 1, v, 12);
        out += ply_face_bytes;
    }
    return out;
}

char* format_vertex_text(void* p, long first, long last, char* out, long*)
{
    const float* v = static_cast<const float*>(p);
    for (long i = first; i < last; ++i) {
        out = put_float_exact(out, v[3 * i]);
        *out++ = ' ';
        out = put_float_exact(out, v[3 * i + 1]);
        *out++ = ' ';
        out = put_float_exact(out, v[3 * i + 2]);
        *out++ = '\n';
    }
    return out;
}

char* format_face_text(void* p, long first, long last, char* out, long*)
{
    const std::int64_t* f = static_cast<const std::int64_t*>(p);
    for (long i = first; i < last; ++i) {
        *out++ = '3';
        for (int j = 0; j < 3; ++j) {
            *out++ = ' ';
            out = put_uint(out, static_cast<std::uint64_t>(f[3 * i + j]));
        }
        *out++ = '\n';
    }
    return out;
}

} // namespace

text_job ply_vertex_job(bool ascii, const float* vertices, long n)
{
    // The job keeps the pointer, not a copy, so the array must outlive it. The const is cast away
    // only to fit the void pointer; the formatters read through const again.
    return text_job{n, static_cast<std::size_t>(ascii ? ply_vertex_text_max : ply_vertex_bytes),
                    ascii ? format_vertex_text : format_vertices, const_cast<float*>(vertices)};
}

text_job ply_face_job(bool ascii, const std::int64_t* faces, long n)
{
    return text_job{n, static_cast<std::size_t>(ascii ? ply_face_text_max : ply_face_bytes),
                    ascii ? format_face_text : format_faces, const_cast<std::int64_t*>(faces)};
}

std::string ply_header(bool ascii, long long nvertices, long long nfaces, std::size_t pad)
{
    std::string h = "ply\n";
    h += ascii ? "format ascii 1.0\n" : "format binary_little_endian 1.0\n";
    h += "comment levelset";
    h.append(pad, ' ');
    h += "\nelement vertex " + std::to_string(nvertices) + "\n";
    h += "property float x\nproperty float y\nproperty float z\n";
    h += "element face " + std::to_string(nfaces) + "\n";
    h += "property list uchar int vertex_indices\nend_header\n";
    return h;
}

std::size_t ply_header_reserved(bool ascii)
{
    // The largest value has 19 digits, as many as a non-negative count can have, so no such header
    // is longer.
    const long long most = std::numeric_limits<long long>::max();
    return ply_header(ascii, most, most, 0).size();
}

std::string ply_file_header(bool ascii, long long nvertices, long long nfaces)
{
    const std::size_t room = ply_header_reserved(ascii);
    const std::string bare = ply_header(ascii, nvertices, nfaces, 0);
    // Counts of 8 and 12 use 3 digits of the 38 reserved, so pad is 35. A negative count could
    // make bare longer than room and wrap this unsigned difference.
    return ply_header(ascii, nvertices, nfaces, room - bare.size());
}

text_job ply_binary_vertices(const float* vertices, long n) { return ply_vertex_job(false, vertices, n); }
text_job ply_binary_faces(const std::int64_t* faces, long n) { return ply_face_job(false, faces, n); }
std::string ply_binary_header(mesh_totals const& t) { return ply_file_header(false, t.vertices, t.triangles); }
text_job ply_ascii_vertices(const float* vertices, long n) { return ply_vertex_job(true, vertices, n); }
text_job ply_ascii_faces(const std::int64_t* faces, long n) { return ply_face_job(true, faces, n); }
std::string ply_ascii_header(mesh_totals const& t) { return ply_file_header(true, t.vertices, t.triangles); }

} // namespace fractallevelset
} // namespace qorcuda
