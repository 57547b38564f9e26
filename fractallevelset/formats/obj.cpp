#include "fractallevelset/formats/obj.hpp"

#include "fractallevelset/formats/text_numbers.hpp"

#include <cstdint>
#include <limits>

namespace qorcuda {
namespace fractallevelset {

namespace {

constexpr int obj_vertex_text_max = 2 + 3 * (number_text_max + 1);
constexpr int obj_face_text_max = 2 + 3 * (number_text_max + 1);

char* format_vertex_text(void* p, long first, long last, char* out, long*)
{
    const float* v = static_cast<const float*>(p);
    for (long i = first; i < last; ++i) {
        *out++ = 'v';
        for (int j = 0; j < 3; ++j) {
            *out++ = ' ';
            out = put_float_exact(out, v[3 * i + j]);
        }
        *out++ = '\n';
    }
    return out;
}

char* format_face_text(void* p, long first, long last, char* out, long*)
{
    const std::int64_t* f = static_cast<const std::int64_t*>(p);
    for (long i = first; i < last; ++i) {
        *out++ = 'f';
        for (int j = 0; j < 3; ++j) {
            *out++ = ' ';
            out = put_uint(out, static_cast<std::uint64_t>(f[3 * i + j]) + 1);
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

text_job obj_vertices(const float* vertices, long n)
{
    return text_job{n, static_cast<std::size_t>(obj_vertex_text_max), format_vertex_text, const_cast<float*>(vertices)};
}

text_job obj_faces(const std::int64_t* faces, long n)
{
    return text_job{n, static_cast<std::size_t>(obj_face_text_max), format_face_text, const_cast<std::int64_t*>(faces)};
}

std::string obj_header(mesh_totals const& t)
{
    const long long most = std::numeric_limits<long long>::max();
    const std::size_t room = header_text(most, most, 0).size();
    const std::string bare = header_text(t.vertices, t.triangles, 0);
    return header_text(t.vertices, t.triangles, room - bare.size());
}

} // namespace fractallevelset
} // namespace qorcuda
