#include "fractallevelset/mesh/welder.hpp"
#include "qorbase/messages.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace qorcuda {
namespace fractallevelset {

namespace {

inline std::uint64_t hash_of(weld_key const& k) { return weld_mix(k.a * 0x9e3779b97f4a7c15ull ^ weld_mix(k.b)); }

inline std::uint64_t hash_of(std::int64_t const* v) { return weld_face_hash(v); }

inline bool empty(weld_vertex_slot const& e) { return e.index < 0; }
inline bool empty(weld_face_slot const& e) { return e.v[0] < 0; }
inline bool same(weld_vertex_slot const& e, weld_key const& k) { return e.key == k; }
inline bool same(weld_face_slot const& e, std::int64_t const* v)
{
    return e.v[0] == v[0] && e.v[1] == v[1] && e.v[2] == v[2];
}
inline weld_key const& key_of(weld_vertex_slot const& e) { return e.key; }
inline std::int64_t const* key_of(weld_face_slot const& e) { return e.v; }
inline weld_vertex_slot empty_slot(weld_vertex_slot*) { return weld_vertex_slot{{0, 0}, -1}; }
inline weld_face_slot empty_slot(weld_face_slot*) { return weld_face_slot{{-1, -1, -1}}; }

std::size_t capacity_for(std::size_t n)
{
    std::size_t c = 64;
    while (c < 2 * n) c *= 2;
    return c;
}

// Index of the slot holding key, or of the empty slot where it belongs.
template <typename Slot, typename Key>
std::size_t find(weld_table<Slot> const& t, Key const& key, std::uint64_t h)
{
    const std::size_t mask = t.slots.size() - 1;
    std::size_t i = h & mask;
    while (!empty(t.slots[i]) && !same(t.slots[i], key)) i = (i + 1) & mask;
    return i;
}

template <typename Slot, typename Key>
inline void prefetch(weld_table<Slot> const& t, Key const& key)
{
    if (!t.slots.empty()) __builtin_prefetch(&t.slots[hash_of(key) & (t.slots.size() - 1)]);
}

// Empties t and gives it room for n entries, reusing its memory.
template <typename Slot>
void clear_for(weld_table<Slot>& t, std::size_t n)
{
    t.slots.assign(capacity_for(n), empty_slot(static_cast<Slot*>(nullptr)));
    t.used = 0;
}

// Doubles t's room, rehashing through spare.
template <typename Slot>
void grow(weld_table<Slot>& t, weld_table<Slot>& spare)
{
    clear_for(spare, t.slots.size());
    for (Slot const& e : t.slots)
        if (!empty(e)) spare.slots[find(spare, key_of(e), hash_of(key_of(e)))] = e;
    spare.used = t.used;
    std::swap(t, spare);
}

template <typename Slot>
void insert_at(weld_table<Slot>& t, std::size_t i, Slot const& e)
{
    t.slots[i] = e;
    ++t.used;
}

bool finite9(const float* p)
{
    for (int i = 0; i < 9; ++i)
        if (!std::isfinite(p[i])) return false;
    return true;
}

bool coincident(const float* p)
{
    return std::memcmp(p, p + 3, 12) == 0 || std::memcmp(p + 3, p + 6, 12) == 0 || std::memcmp(p, p + 6, 12) == 0;
}

// Zero area: the cross product of the edge vectors, in double, is zero.
bool zero_area(const float* p)
{
    const double ux = double(p[3]) - p[0], uy = double(p[4]) - p[1], uz = double(p[5]) - p[2];
    const double vx = double(p[6]) - p[0], vy = double(p[7]) - p[1], vz = double(p[8]) - p[2];
    const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
    return cx == 0.0 && cy == 0.0 && cz == 0.0;
}

// Keeps, for the next slab, the keys it may use and the faces made of those
// only. Without a rule these are the current slab's keys and faces, so the
// tables only change roles; with one, the kept entries are gathered anew.
void carry_over(mesh_welder* w, int k1)
{
    if (w->rule.carried == nullptr) {
        std::swap(w->kept_keys, w->keys);
        w->kept_top_z = w->top_z;
        std::swap(w->kept_faces, w->faces_now);
        return;
    }
    std::vector<weld_vertex_slot> keep;
    for (auto const* t : {&w->kept_keys, &w->keys})
        for (auto const& e : t->slots)
            if (!empty(e) && w->rule.carried(w->rule.ctx, e.key, k1)) keep.push_back(e);
    std::vector<std::int64_t> carried(keep.size());
    for (std::size_t i = 0; i < keep.size(); ++i) carried[i] = keep[i].index;
    std::sort(carried.begin(), carried.end());
    auto is_carried = [&](std::int64_t v) { return std::binary_search(carried.begin(), carried.end(), v); };
    std::vector<weld_face_slot> keep_faces;
    for (auto const* t : {&w->kept_faces, &w->faces_now})
        for (auto const& f : t->slots)
            if (!empty(f) && is_carried(f.v[0]) && is_carried(f.v[1]) && is_carried(f.v[2])) keep_faces.push_back(f);
    w->kept_top_z = INFINITY; // positions of the kept keys are not held
    clear_for(w->kept_keys, keep.size());
    for (auto const& e : keep) {
        const std::size_t i = find(w->kept_keys, e.key, hash_of(e.key));
        if (empty(w->kept_keys.slots[i])) insert_at(w->kept_keys, i, e);
    }
    clear_for(w->kept_faces, keep_faces.size());
    for (auto const& f : keep_faces) {
        const std::size_t i = find(w->kept_faces, f.v, hash_of(f.v));
        if (empty(w->kept_faces.slots[i])) insert_at(w->kept_faces, i, f);
    }
}

// A triangle between its vertex and its face stage.
struct weld_pending {
    long t;
    std::int64_t v[3];  // vertex indices, turn kept
    std::int64_t f[3];  // the same, smallest first
    std::uint64_t hash; // of f
};

// Triangles ahead of the one whose vertices are resolved, and of the one
// whose face is checked: their table slots are fetched meanwhile, so the
// memory waits overlap instead of adding up.
constexpr long weld_ahead = 8;

inline void prefetch_keys(mesh_welder const* w, slab_mesh const& s, long t)
{
    if (t >= s.nwelded) return;
    for (int j = 0; j < 3; ++j) {
        prefetch(w->keys, s.keys[3 * t + j]);
        prefetch(w->kept_keys, s.keys[3 * t + j]);
    }
}

// Index of key: kept from the slab before, or seen in this one, or numbered
// now. Returns -1 (reported) past max_vertices.
std::int64_t vertex_of(mesh_welder* w, weld_key const& k, const float* p)
{
    if (2 * (w->keys.used + 1) > w->keys.slots.size()) grow(w->keys, w->spare_keys);
    const std::uint64_t h = hash_of(k);
    const std::size_t i = find(w->keys, k, h);
    if (!empty(w->keys.slots[i])) return w->keys.slots[i].index;
    if (w->kept_keys.used > 0 && !(p[2] > w->kept_top_z)) {
        const std::size_t j = find(w->kept_keys, k, h);
        if (!empty(w->kept_keys.slots[j])) return w->kept_keys.slots[j].index;
    }
    if (w->nvertices >= w->max_vertices) {
        qor::error_line("error: %s: the mesh has more than %lld vertices, more than the format can index",
                        w->what.c_str(), static_cast<long long>(w->max_vertices));
        return -1;
    }
    insert_at(w->keys, i, weld_vertex_slot{k, w->nvertices});
    if (p[2] > w->top_z) w->top_z = p[2];
    w->new_vertices.insert(w->new_vertices.end(), p, p + 3);
    w->new_keys.push_back(k);
    return w->nvertices++;
}

// Drops or resolves triangle t: returns 0 (dropped), 1 (pending filled), or
// -1 (refused, reported).
int weld_vertices(mesh_welder* w, slab_mesh const& s, long t, sink_counts* counts, weld_pending* out)
{
    const float* p = s.welded + 9 * t;
    const weld_key* k = s.keys + 3 * t;
    if (!finite9(p)) {
        ++counts->nonfinite;
        return 0;
    }
    if (k[0] == k[1] || k[1] == k[2] || k[0] == k[2] || (w->drop_coincident && coincident(p)) ||
        (w->drop_zero_area && zero_area(p))) {
        ++counts->degenerate;
        return 0;
    }
    for (int j = 0; j < 3; ++j)
        if ((out->v[j] = vertex_of(w, k[j], p + 3 * j)) < 0) return -1;
    // The same face in any rotation: smallest index first.
    const std::int64_t* v = out->v;
    const int r = v[0] < v[1] ? (v[0] < v[2] ? 0 : 2) : (v[1] < v[2] ? 1 : 2);
    out->f[0] = v[r];
    out->f[1] = v[(r + 1) % 3];
    out->f[2] = v[(r + 2) % 3];
    out->hash = hash_of(out->f);
    out->t = t;
    __builtin_prefetch(&w->faces_now.slots[out->hash & (w->faces_now.slots.size() - 1)]);
    return 1;
}

// Keeps the face of a resolved triangle unless it is already kept. Only a
// face of vertices all numbered before this slab can repeat one kept from it.
void weld_face(mesh_welder* w, weld_pending const& e, sink_counts* counts)
{
    if (w->kept_faces.used > 0 && e.f[0] < w->first_of_slab && e.f[1] < w->first_of_slab && e.f[2] < w->first_of_slab &&
        !empty(w->kept_faces.slots[find(w->kept_faces, e.f, e.hash)])) {
        ++counts->duplicate;
        return;
    }
    if (2 * (w->faces_now.used + 1) > w->faces_now.slots.size()) grow(w->faces_now, w->spare_faces);
    const std::size_t i = find(w->faces_now, e.f, e.hash);
    if (!empty(w->faces_now.slots[i])) {
        ++counts->duplicate;
        return;
    }
    insert_at(w->faces_now, i, weld_face_slot{{e.f[0], e.f[1], e.f[2]}});
    w->faces.insert(w->faces.end(), e.v, e.v + 3);
    w->kept.push_back(e.t);
}

int weld_slab_unchecked(mesh_welder* w, slab_mesh const& s, sink_counts* counts)
{
    w->new_vertices.clear();
    w->new_keys.clear();
    w->faces.clear();
    w->kept.clear();
    w->first_of_slab = w->nvertices;
    w->top_z = -INFINITY;
    // Room for the slab at once: a closed mesh has about half as many
    // vertices as faces; the tables still grow if a slab needs more.
    const std::size_t n = static_cast<std::size_t>(s.nwelded);
    clear_for(w->keys, n / 2 + 16);
    clear_for(w->faces_now, n + 16);
    w->new_vertices.reserve(3 * (n / 2 + 16));
    w->new_keys.reserve(n / 2 + 16);
    w->faces.reserve(3 * n);
    w->kept.reserve(n);
    // Three stages a few triangles apart, in triangle order each: fetch the
    // key slots, resolve the vertices (numbering them), check the face.
    weld_pending ring[weld_ahead];
    bool live[weld_ahead] = {};
    for (long t = 0; t < weld_ahead; ++t) prefetch_keys(w, s, t);
    for (long t = 0; t < s.nwelded + weld_ahead; ++t) {
        const long slot = t % weld_ahead;
        if (t >= weld_ahead && live[slot]) weld_face(w, ring[slot], counts);
        live[slot] = false;
        if (t >= s.nwelded) continue;
        prefetch_keys(w, s, t + weld_ahead);
        const int rc = weld_vertices(w, s, t, counts, &ring[slot]);
        if (rc < 0) return -1;
        live[slot] = rc == 1;
    }
    carry_over(w, s.k1);
    return 1;
}

} // namespace

int weld_slab(mesh_welder* w, slab_mesh const& s, sink_counts* counts)
{
    if (s.nwelded > 0 && (s.welded == nullptr || s.keys == nullptr)) {
        qor::error_line("error: %s: slab %ld has no welded triangles", w->what.c_str(), s.slab);
        return -1;
    }
    try {
        return weld_slab_unchecked(w, s, counts);
    } catch (std::bad_alloc const&) {
        qor::error_line("error: %s: out of host memory while welding slab %ld", w->what.c_str(), s.slab);
        return -1;
    }
}

int weld_into_slab(mesh_welder* w, slab_mesh* s)
{
    sink_counts c;
    if (weld_slab(w, *s, &c) < 0) return -1;
    s->first_vertex = w->first_of_slab;
    s->nvertices = static_cast<long>(w->new_keys.size());
    s->vertices = w->new_vertices.data();
    s->vertex_keys = w->new_keys.data();
    s->nfaces = static_cast<long>(w->kept.size());
    s->faces = w->faces.data();
    s->ndegenerate = c.degenerate;
    s->nduplicate = c.duplicate;
    s->nnonfinite = c.nonfinite;
    return 1;
}

void weld_reset(mesh_welder* w)
{
    for (auto* t : {&w->keys, &w->kept_keys, &w->spare_keys}) *t = weld_table<weld_vertex_slot>();
    for (auto* t : {&w->faces_now, &w->kept_faces, &w->spare_faces}) *t = weld_table<weld_face_slot>();
    std::vector<float>().swap(w->new_vertices);
    std::vector<weld_key>().swap(w->new_keys);
    std::vector<std::int64_t>().swap(w->faces);
    std::vector<long>().swap(w->kept);
    w->nvertices = 0;
    w->first_of_slab = 0;
    w->top_z = -INFINITY;
    w->kept_top_z = INFINITY;
}

} // namespace fractallevelset
} // namespace qorcuda
