/*
 * Collects the vertices and faces on a rank's lowest and highest planes while its slabs pass, then
 * finds which faces of the lowest plane the rank below has made too. After a reset,
 * note_slab_boundaries must see the slabs in order; first_slab_duplicates comes after the last of
 * them, when top_faces holds that slab's faces.
 */
#include "fractallevelset/distribution/rank_boundaries.hpp"

#include <algorithm>
#include <cstring>

namespace qorcuda {
namespace fractallevelset {

namespace {

// Keeps one entry per vertex index.
void unique_vertices(std::vector<boundary_vertex>* v)
{
    std::sort(v->begin(), v->end(),
              [](boundary_vertex const& l, boundary_vertex const& r) { return l.index < r.index; });
    v->erase(std::unique(v->begin(), v->end(),
                         [](boundary_vertex const& l, boundary_vertex const& r) { return l.index == r.index; }),
             v->end());
}

} // namespace

void rank_boundaries_reset(rank_boundaries* b, int nx, int ny)
{
    rank_boundaries_release(b);
    b->nx = nx;
    b->ny = ny;
}

void note_slab_boundaries(rank_boundaries* b, slab_mesh const& s)
{
    // The bottom lists are filled by the first slab alone, while the top lists are rebuilt for
    // each slab and so end up describing the last one. A rank with a single slab fills both from
    // it.
    const bool first = !b->seen_first;
    b->seen_first = true;
    b->top.clear();
    b->top_faces.clear();
    // Only vertices new in this slab lie on its top layer (or, in the rank's
    // first slab, on its bottom layer).
    const weld_key off_layers{~std::uint64_t(0), ~std::uint64_t(0)};
    // Every vertex on a boundary counts, also one whose faces all lie on the
    // other side of it.
    for (long i = 0; i < s.nvertices; ++i) {
        const weld_key k = s.vertex_keys[i];
        const std::uint64_t id = static_cast<std::uint64_t>(s.first_vertex + i);
        if (key_on_layer(b->nx, b->ny, k, s.k1)) b->top.push_back(boundary_vertex{k, id});
        if (first && key_on_layer(b->nx, b->ny, k, s.k0)) b->bottom.push_back(boundary_vertex{k, id});
    }
    for (long i = 0; i < s.nfaces; ++i) {
        const std::int64_t* v = s.faces + 3 * i;
        weld_key k[3];
        // Keys come only with the vertices new in this slab. With first_vertex 100, a face 98,
        // 101, 102 has no key here for 98, which gets off_layers instead.
        for (int j = 0; j < 3; ++j) k[j] = v[j] >= s.first_vertex ? s.vertex_keys[v[j] - s.first_vertex] : off_layers;
        bool all_top = true, all_bottom = first;
        for (int j = 0; j < 3; ++j) {
            all_top = all_top && key_on_layer(b->nx, b->ny, k[j], s.k1);
            all_bottom = all_bottom && key_on_layer(b->nx, b->ny, k[j], s.k0);
        }
        if (all_top) b->top_faces.push_back(turned_face(k));
        if (all_bottom) {
            // The ordinal is the face's place in this slab, stored in step with its keys; i rises,
            // so the list is ascending.
            b->bottom_face_ordinal.push_back(i);
            b->bottom_faces.push_back(turned_face(k));
        }
    }
    unique_vertices(&b->top);
    if (first) unique_vertices(&b->bottom);
}

int first_slab_duplicates(run_distribution const& d, rank_boundaries const& b, std::vector<long>* dropped)
{
    std::vector<unsigned char> bytes;
    // Each rank sends its top faces up and receives those of the rank below. Rank 0 receives
    // nothing and so drops nothing.
    if (d.pass_up(d.ctx, b.top_faces.data(), b.top_faces.size() * sizeof(face_keys), &bytes) < 0) return -1;
    std::vector<face_keys> below(bytes.size() / sizeof(face_keys));
    if (!below.empty()) std::memcpy(below.data(), bytes.data(), below.size() * sizeof(face_keys));
    // binary_search needs the list in the order of face_less, the same comparison it searches
    // with.
    std::sort(below.begin(), below.end(), face_less);
    for (std::size_t i = 0; i < b.bottom_faces.size(); ++i)
        if (std::binary_search(below.begin(), below.end(), b.bottom_faces[i], face_less))
            dropped->push_back(b.bottom_face_ordinal[i]);
    return 1;
}

void rank_boundaries_release(rank_boundaries* b)
{
    b->seen_first = false;
    // Swapping with an empty vector gives the memory back, where clear would keep the capacity.
    for (auto* v : {&b->bottom, &b->top}) std::vector<boundary_vertex>().swap(*v);
    for (auto* v : {&b->bottom_faces, &b->top_faces}) std::vector<face_keys>().swap(*v);
    std::vector<long>().swap(b->bottom_face_ordinal);
}

} // namespace fractallevelset
} // namespace qorcuda
