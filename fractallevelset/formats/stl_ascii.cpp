/*
 * Turns listed triangles into ASCII STL facet blocks. The job's formatter takes a range of the
 * list, fetches each triangle's nine coordinates, drops the triangle if one is not finite, and
 * otherwise appends its block. Each helper returns the new end of the text, so calls chain through
 * one moving pointer and blocks lie without gaps.
 */
#include "fractallevelset/formats/stl_ascii.hpp"

#include "fractallevelset/qorcufracls_tetrahedron.hpp"

#include <cmath>
#include <cstring>

namespace qorcuda {
namespace fractallevelset {

namespace {

template <std::size_t N>
inline char* put_text(char* p, const char (&s)[N])
{
    // N counts the literal's terminating zero, which must not reach the file.
    std::memcpy(p, s, N - 1);
    return p + (N - 1);
}

inline char* put_three(char* p, float x, float y, float z)
{
    p = put_g6(p, x);
    *p++ = ' ';
    p = put_g6(p, y);
    *p++ = ' ';
    p = put_g6(p, z);
    *p++ = '\n';
    return p;
}

bool all_finite(const float* b, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(b[i])) return false;
    return true;
}

char* put_facet(char* p, const float* b)
{
    triangle tr;
    tr.p0 = cuvec3f(b[0], b[1], b[2]);
    tr.p1 = cuvec3f(b[3], b[4], b[5]);
    tr.p2 = cuvec3f(b[6], b[7], b[8]);
    // The normal is computed from the corners in their stored order, so swapping two corners would
    // flip it.
    const cuvec3f nrm = tr.normal();
    p = put_text(p, "facet normal ");
    p = put_three(p, nrm.x, nrm.y, nrm.z);
    p = put_text(p, "\touter loop\n");
    p = put_text(p, "\t\tvertex ");
    p = put_three(p, b[0], b[1], b[2]);
    p = put_text(p, "\t\tvertex ");
    p = put_three(p, b[3], b[4], b[5]);
    p = put_text(p, "\t\tvertex ");
    p = put_three(p, b[6], b[7], b[8]);
    return put_text(p, "\tendloop\nendfacet\n");
}

char* format_list(void* ctx, long first, long last, char* out, long* skipped)
{
    auto const* l = static_cast<triangle_list const*>(ctx);
    // With neither faces nor pick, the triangles are read straight from the packed array, nine
    // floats each, without gathering corners first.
    if (l->faces == nullptr && l->pick == nullptr) return format_stl_facets(l->triangles, first, last, out, skipped);
    for (long i = first; i < last; ++i) {
        float b[9];
        triangle_corners(*l, i, b);
        if (all_finite(b, 9))
            out = put_facet(out, b);
        else
            ++*skipped;
    }
    return out;
}

} // namespace

char* format_stl_facets(const float* tris, long first, long last, char* out, long* skipped)
{
    char* p = out;
    for (long t = first; t < last; ++t) {
        const float* b = tris + 9 * t;
        if (!all_finite(b, 9)) {
            ++*skipped;
            continue;
        }
        p = put_facet(p, b);
    }
    return p;
}

text_job stl_ascii_records(triangle_list const* list)
{
    // The bound must cover the longest block, since a chunk's buffer is sized from it. The job
    // points at the list, which must outlive it.
    return text_job{list->n, static_cast<std::size_t>(stl_facet_text_max), format_list,
                    const_cast<triangle_list*>(list)};
}

std::string stl_ascii_header(mesh_totals const&) { return stl_ascii_first_line; }

} // namespace fractallevelset
} // namespace qorcuda
