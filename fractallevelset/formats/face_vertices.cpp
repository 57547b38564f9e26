/*
 * Checks the vertex ids of a slab's faces before a writer uses them. A writer of triangles moves
 * the slab's vertices into a window and checks against what the window holds; a writer of ids
 * checks against all vertices numbered so far. Both end in the same half-open range test, which
 * stops at the first bad id.
 */
#include "fractallevelset/formats/face_vertices.hpp"

#include "qorbase/messages.hpp"

namespace qorcuda {
namespace fractallevelset {

namespace {

void print_outside(slab_mesh const& s, const char* path, std::int64_t id, std::int64_t first, std::int64_t end)
{
    qor::error_line("error: %s: a face of slab %ld names vertex %lld, outside the vertices it may name (%lld to %lld)",
                    path, s.slab, static_cast<long long>(id), static_cast<long long>(first),
                    static_cast<long long>(end - 1));
}

// Checks that every id of s's faces lies in [first, end).
int faces_inside(slab_mesh const& s, const char* path, std::int64_t first, std::int64_t end)
{
    for (long i = 0; i < 3 * s.nfaces; ++i) {
        const std::int64_t id = s.faces[i];
        if (id < first || id >= end) {
            print_outside(s, path, id, first, end);
            return -1;
        }
    }
    return 1;
}

} // namespace

int take_face_vertices(face_vertices* w, slab_mesh const& s, const char* path)
{
    // With no previous slab recorded (previous below 0), the slab's own first vertex stands in for
    // it.
    const std::int64_t oldest = slab_oldest_vertex(s, w->previous < 0 ? s.first_vertex : w->previous);
    // Worked out before take, which changes the window: the slab must start where the window ends,
    // and its oldest nameable vertex must still be held. The result tells a gap in the slabs from
    // a lack of memory when take fails.
    const bool follows = s.first_vertex == w->end() && oldest >= w->first;
    if (!w->take(s, s.vertices)) {
        if (!follows) {
            qor::error_line("error: %s: slab %ld's faces may name vertices from %lld on, which were not handed "
                            "before it",
                            path, s.slab, static_cast<long long>(oldest));
        } else {
            qor::error_line("error: %s: out of host memory at slab %ld", path, s.slab);
        }
        w->clear();
        return -1;
    }
    return faces_inside(s, path, w->first, w->end());
}

int check_face_ids(slab_mesh const& s, const char* path)
{
    // With first_vertex 100 and nvertices 20, ids 0 to 119 pass and 120 is refused.
    return faces_inside(s, path, 0, s.first_vertex + s.nvertices);
}

} // namespace fractallevelset
} // namespace qorcuda
