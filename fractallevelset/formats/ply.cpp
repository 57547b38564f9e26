/*
 * Encodes welded vertices and faces as PLY records, binary or text, and builds a header whose size
 * does not depend on the counts. The job builders pair a formatter with its record size and a
 * pointer to the caller's list, which must stay alive until the job has run. Which attributes a
 * vertex record carries follows from which arrays of the list are not null, while the header takes
 * them as an argument, so the two must agree. The functions at the end fix the binary or text
 * choice.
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

constexpr int ply_position_bytes = 12;
// One byte for the corner count and three 4-byte indices.
constexpr int ply_face_bytes = 13;
constexpr int ply_face_text_max = 2 + 3 * (number_text_max + 1);

vertex_attributes attributes_of(vertex_list const& l)
{
    return vertex_attributes{l.normals != nullptr, l.colours != nullptr};
}

// Bytes of one vertex record: position, then normal, then colour.
int ply_vertex_bytes(vertex_attributes a) { return ply_position_bytes + (a.normals ? 12 : 0) + (a.colours ? 3 : 0); }
// Every number is followed by a space or the final newline, hence the one added to each. A colour
// channel takes a space and up to three digits, 12 for the three.
int ply_vertex_text_max(vertex_attributes a)
{
    return (a.normals ? 6 : 3) * (number_text_max + 1) + (a.colours ? 12 : 0);
}

// Binary records have no padding: 12 bytes for a position, up to 27 with normal and colour. Each
// chunk but a short last one therefore fills its slot exactly, which lets the writer join chunks
// into one call.
char* format_vertices(void* p, long first, long last, char* out, long*)
{
    vertex_list const& l = *static_cast<const vertex_list*>(p);
    const vertex_attributes a = attributes_of(l);
    // Bare positions already lie in memory as the file wants them, so the whole range is one copy.
    if (!a.normals && !a.colours) {
        std::memcpy(out, l.positions + 3 * first, static_cast<std::size_t>(last - first) * ply_position_bytes);
        return out + (last - first) * ply_position_bytes;
    }
    for (long i = first; i < last; ++i) {
        std::memcpy(out, l.positions + 3 * i, 12);
        out += 12;
        if (a.normals) {
            std::memcpy(out, l.normals + 3 * i, 12);
            out += 12;
        }
        if (a.colours) {
            std::memcpy(out, l.colours + 3 * i, 3);
            out += 3;
        }
    }
    return out;
}

// Ids are narrowed to 32 bits, so they must be below 2^31. The indices start one byte into a
// 13-byte record and are mostly unaligned, which is why they are copied with memcpy rather than
// stored through an int pointer.
char* format_faces(void* p, long first, long last, char* out, long*)
{
    const std::int64_t* f = static_cast<const std::int64_t*>(p);
    for (long i = first; i < last; ++i) {
        const std::int32_t v[3] = {static_cast<std::int32_t>(f[3 * i]), static_cast<std::int32_t>(f[3 * i + 1]),
                                   static_cast<std::int32_t>(f[3 * i + 2])};
        out[0] = 3;
        std::memcpy(out + 1, v, 12);
        out += ply_face_bytes;
    }
    return out;
}

char* put_floats(char* out, const float* v)
{
    out = put_float_exact(out, v[0]);
    *out++ = ' ';
    out = put_float_exact(out, v[1]);
    *out++ = ' ';
    return put_float_exact(out, v[2]);
}

char* format_vertex_text(void* p, long first, long last, char* out, long*)
{
    vertex_list const& l = *static_cast<const vertex_list*>(p);
    for (long i = first; i < last; ++i) {
        out = put_floats(out, l.positions + 3 * i);
        if (l.normals != nullptr) {
            *out++ = ' ';
            out = put_floats(out, l.normals + 3 * i);
        }
        for (int c = 0; l.colours != nullptr && c < 3; ++c) {
            *out++ = ' ';
            out = put_uint(out, l.colours[3 * i + c]);
        }
        *out++ = '\n';
    }
    return out;
}

// Indices stay 0-based here, so face 0 1 2 becomes "3 0 1 2", the leading 3 being the corner
// count.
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

text_job ply_vertex_job(bool ascii, vertex_list const* list)
{
    const vertex_attributes a = attributes_of(*list);
    // The size is exact for binary records and an upper bound for text.
    return text_job{list->n, static_cast<std::size_t>(ascii ? ply_vertex_text_max(a) : ply_vertex_bytes(a)),
                    ascii ? format_vertex_text : format_vertices, const_cast<vertex_list*>(list)};
}

text_job ply_face_job(bool ascii, const std::int64_t* faces, long n)
{
    return text_job{n, static_cast<std::size_t>(ascii ? ply_face_text_max : ply_face_bytes),
                    ascii ? format_face_text : format_faces, const_cast<std::int64_t*>(faces)};
}

// The property lines must keep the order in which the vertex formatters write: position, normal,
// colour. The padding goes into the comment line, where extra spaces do not change what a reader
// parses.
std::string ply_header(bool ascii, long long nvertices, long long nfaces, std::size_t pad, vertex_attributes a)
{
    std::string h = "ply\n";
    h += ascii ? "format ascii 1.0\n" : "format binary_little_endian 1.0\n";
    h += "comment levelset";
    h.append(pad, ' ');
    h += "\nelement vertex " + std::to_string(nvertices) + "\n";
    h += "property float x\nproperty float y\nproperty float z\n";
    if (a.normals) h += "property float nx\nproperty float ny\nproperty float nz\n";
    if (a.colours) h += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    h += "element face " + std::to_string(nfaces) + "\n";
    h += "property list uchar int vertex_indices\nend_header\n";
    return h;
}

// The attributes add property lines and so change the size; the reservation and the final header
// must be given the same ones.
std::size_t ply_header_reserved(bool ascii, vertex_attributes a)
{
    const long long most = std::numeric_limits<long long>::max();
    return ply_header(ascii, most, most, 0, a).size();
}

// The two largest counts have 38 digits together, so 1000 vertices and 1996 faces (8 digits) get
// 30 spaces of padding.
std::string ply_file_header(bool ascii, long long nvertices, long long nfaces, vertex_attributes a)
{
    const std::size_t room = ply_header_reserved(ascii, a);
    const std::string bare = ply_header(ascii, nvertices, nfaces, 0, a);
    return ply_header(ascii, nvertices, nfaces, room - bare.size(), a);
}

text_job ply_binary_vertices(vertex_list const* list) { return ply_vertex_job(false, list); }
// The attributes are ignored: a PLY face names only vertices, whatever these carry.
text_job ply_binary_faces(const std::int64_t* faces, long n, vertex_attributes)
{
    return ply_face_job(false, faces, n);
}
std::string ply_binary_header(mesh_totals const& t)
{
    return ply_file_header(false, t.vertices, t.triangles, t.attributes);
}
text_job ply_ascii_vertices(vertex_list const* list) { return ply_vertex_job(true, list); }
text_job ply_ascii_faces(const std::int64_t* faces, long n, vertex_attributes) { return ply_face_job(true, faces, n); }
std::string ply_ascii_header(mesh_totals const& t)
{
    return ply_file_header(true, t.vertices, t.triangles, t.attributes);
}

} // namespace fractallevelset
} // namespace qorcuda
