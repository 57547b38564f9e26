/*
 * Turns lists of welded vertices and faces into text jobs, which a parallel writer runs chunk by
 * chunk, and builds the leading comment line. A job holds only a count, a size bound, a formatter
 * and a pointer to the caller's list, so the list must outlive the job. The formatters do not
 * check the room left, so a change to the text they write needs the matching bound changed too.
 */
#include "fractallevelset/formats/obj.hpp"

#include "fractallevelset/formats/text_numbers.hpp"

#include <cstdint>
#include <limits>

namespace qorcuda {
namespace fractallevelset {

namespace {

constexpr int obj_line_text_max = 3 + 3 * (number_text_max + 1);
constexpr int obj_face_text_max = 2 + 3 * (number_text_max + 1);
// Two characters for the letter and the newline; each corner takes a space, two slashes and its
// number twice.
constexpr int obj_face_normal_text_max = 2 + 3 * (2 * number_text_max + 3);

char* put_line(char* out, const char* tag, const float* v)
{
    while (*tag != '\0') *out++ = *tag++;
    for (int j = 0; j < 3; ++j) {
        *out++ = ' ';
        out = put_float_exact(out, v[j]);
    }
    *out++ = '\n';
    return out;
}

// A vertex's v line, and its vn line when the list has normals.
char* format_vertex_text(void* p, long first, long last, char* out, long*)
{
    vertex_list const& l = *static_cast<const vertex_list*>(p);
    for (long i = first; i < last; ++i) {
        out = put_line(out, "v", l.positions + 3 * i);
        if (l.normals != nullptr) out = put_line(out, "vn", l.normals + 3 * i);
    }
    return out;
}

// Ids from 0 become 1-based: face 0 1 2 gives "f 1 2 3", or "f 1//1 2//2 3//3" with normals. One
// number serves both because format_vertex_text writes one vn line for each v line.
template <bool with_normals>
char* format_face_text(void* p, long first, long last, char* out, long*)
{
    const std::int64_t* f = static_cast<const std::int64_t*>(p);
    for (long i = first; i < last; ++i) {
        *out++ = 'f';
        for (int j = 0; j < 3; ++j) {
            *out++ = ' ';
            const std::uint64_t v = static_cast<std::uint64_t>(f[3 * i + j]) + 1;
            out = put_uint(out, v);
            if (with_normals) {
                *out++ = '/';
                *out++ = '/';
                out = put_uint(out, v);
            }
        }
        *out++ = '\n';
    }
    return out;
}

std::string header_text(long long nvertices, long long nfaces, std::size_t pad)
{
    std::string h = "# levelset: " + std::to_string(nvertices) + " vertices, " + std::to_string(nfaces) + " faces";
    h.append(pad, ' ');
    return h + "\n";
}

} // namespace

text_job obj_vertices(vertex_list const* list)
{
    // An item is a vertex, not a line, so with normals its bound covers two lines.
    const int lines = list->normals != nullptr ? 2 : 1;
    return text_job{list->n, static_cast<std::size_t>(lines * obj_line_text_max), format_vertex_text,
                    const_cast<vertex_list*>(list)};
}

text_job obj_faces(const std::int64_t* faces, long n, vertex_attributes a)
{
    if (a.normals)
        return text_job{n, static_cast<std::size_t>(obj_face_normal_text_max), format_face_text<true>,
                        const_cast<std::int64_t*>(faces)};
    return text_job{n, static_cast<std::size_t>(obj_face_text_max), format_face_text<false>,
                    const_cast<std::int64_t*>(faces)};
}

// Spaces make up for the digits the counts lack: room holds two 19-digit counts, so 8 vertices and
// 12 faces (3 digits) get 35 spaces.
std::string obj_header(mesh_totals const& t)
{
    const long long most = std::numeric_limits<long long>::max();
    const std::size_t room = header_text(most, most, 0).size();
    const std::string bare = header_text(t.vertices, t.triangles, 0);
    return header_text(t.vertices, t.triangles, room - bare.size());
}

} // namespace fractallevelset
} // namespace qorcuda
