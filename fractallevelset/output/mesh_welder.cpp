/*
 * Turns a slab's keyed triangles into an indexed mesh, using a hash table that gives keys their
 * indices in order of first use. weld_slab checks the input and reports a failed allocation;
 * weld_slab_unchecked filters triangles, numbers corners and drops repeated faces found in a
 * second table. carry_over then prunes both tables to what the next slab may share. Slabs must
 * therefore come in order through the same mesh_welder, and its results must be taken before the
 * next call clears them.
 */
#include "fractallevelset/output/mesh_welder.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

namespace qorcuda {
namespace fractallevelset {

namespace {

inline std::uint64_t mix(std::uint64_t x)
{
    x ^= x >> 31;
    x *= 0x7fb5d329728ea185ull;
    x ^= x >> 27;
    x *= 0x81dadef4bc2dd44dull;
    x ^= x >> 33;
    return x;
}

// The halves pass through different steps, so exchanging a and b does not in general give the same
// hash.
inline std::uint64_t hash_key(weld_key const& k) { return mix(k.a * 0x9e3779b97f4a7c15ull ^ mix(k.b)); }

inline std::uint64_t hash_face(std::int64_t const* v)
{
    return mix(static_cast<std::uint64_t>(v[0]) * 0x9e3779b97f4a7c15ull ^
               mix(static_cast<std::uint64_t>(v[1]) ^ mix(static_cast<std::uint64_t>(v[2]))));
}

// Smallest power of two, from 64 up, that n entries fill at most by half: n = 100 gives 256.
// Probing needs the power of two for its mask and the empty slots to stop.
std::size_t capacity_for(std::size_t n)
{
    std::size_t c = 64;
    while (c < 2 * n) c *= 2;
    return c;
}

// Index of key in the table, or of the empty slot where it belongs.
std::size_t find_vertex(std::vector<weld_vertex_slot> const& t, weld_key const& k)
{
    const std::size_t mask = t.size() - 1;
    std::size_t i = hash_key(k) & mask;
    while (t[i].index >= 0 && !(t[i].key == k)) i = (i + 1) & mask;
    return i;
}

// Compares corners in the order given, so v must already start with its smallest index.
std::size_t find_face(std::vector<weld_face_slot> const& t, std::int64_t const* v)
{
    const std::size_t mask = t.size() - 1;
    std::size_t i = hash_face(v) & mask;
    while (t[i].v[0] >= 0 && !(t[i].v[0] == v[0] && t[i].v[1] == v[1] && t[i].v[2] == v[2])) i = (i + 1) & mask;
    return i;
}

// Rehashes the live entries, since a slot's place depends on the table size; carry_over also uses
// it to shrink. Swapping last leaves the old table intact if the allocation throws.
void grow_vertices(mesh_welder* w, std::size_t capacity)
{
    std::vector<weld_vertex_slot> t(capacity, weld_vertex_slot{{0, 0}, -1});
    for (auto const& e : w->vertex_slots)
        if (e.index >= 0) t[find_vertex(t, e.key)] = e;
    w->vertex_slots.swap(t);
}

void grow_faces(mesh_welder* w, std::size_t capacity)
{
    std::vector<weld_face_slot> t(capacity, weld_face_slot{{-1, -1, -1}});
    for (auto const& e : w->face_slots)
        if (e.v[0] >= 0) t[find_face(t, e.v)] = e;
    w->face_slots.swap(t);
}

bool finite9(const float* p)
{
    for (int i = 0; i < 9; ++i)
        if (!std::isfinite(p[i])) return false;
    return true;
}

// Zero area: the cross product of the edge vectors, in double, is zero.
bool zero_area(const float* p)
{
    const double ux = double(p[3]) - p[0], uy = double(p[4]) - p[1], uz = double(p[5]) - p[2];
    const double vx = double(p[6]) - p[0], vy = double(p[7]) - p[1], vz = double(p[8]) - p[2];
    const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
    return cx == 0.0 && cy == 0.0 && cz == 0.0;
}

// Keeps, for the next slab, the keys it may use and the faces made of them
// only; everything else of the slab is released.
void carry_over(mesh_welder* w, int k1)
{
    std::vector<std::int64_t> carried;  // sorted indices of the kept keys (with a rule)
    std::size_t nkeep = 0;
    for (auto& e : w->vertex_slots) {
        if (e.index < 0) continue;
        // Without a rule a key lasts one more slab: if this slab began at index 100, keys 0 to 99
        // go now and those from 100 up stay.
        const bool keep = w->rule.carried != nullptr ? w->rule.carried(w->rule.ctx, e.key, k1)
                                                     : e.index >= w->first_of_slab;
        if (!keep) {
            // Emptying a slot in place breaks probe chains that run through it, so no lookup may
            // happen before grow_vertices rebuilds the table below.
            e.index = -1;
            continue;
        }
        ++nkeep;
        if (w->rule.carried != nullptr) carried.push_back(e.index);
    }
    std::sort(carried.begin(), carried.end());
    auto is_carried = [&](std::int64_t v) {
        if (w->rule.carried == nullptr) return v >= w->first_of_slab;
        return std::binary_search(carried.begin(), carried.end(), v);
    };
    std::size_t nfaces = 0;
    for (auto& f : w->face_slots) {
        if (f.v[0] < 0) continue;
        // A face with a released corner cannot recur as a duplicate, because that key would get a
        // new index if it came back.
        if (is_carried(f.v[0]) && is_carried(f.v[1]) && is_carried(f.v[2]))
            ++nfaces;
        else
            f.v[0] = -1;
    }
    grow_vertices(w, capacity_for(nkeep));
    w->vertex_used = nkeep;
    grow_faces(w, capacity_for(nfaces));
    w->face_used = nfaces;
}

int weld_slab_unchecked(mesh_welder* w, slab_mesh const& s, sink_counts* counts)
{
    w->new_vertices.clear();
    w->faces.clear();
    w->kept.clear();
    w->first_of_slab = w->nvertices;
    // Room for the slab at once: a closed mesh has about half as many
    // vertices as faces; the tables still grow if a slab needs more.
    const std::size_t n = static_cast<std::size_t>(s.nwelded);
    if (w->vertex_slots.size() < capacity_for(w->vertex_used + n / 2 + 16))
        grow_vertices(w, capacity_for(w->vertex_used + n / 2 + 16));
    if (w->face_slots.size() < capacity_for(w->face_used + n)) grow_faces(w, capacity_for(w->face_used + n));
    w->new_vertices.reserve(3 * (n / 2 + 16));
    w->faces.reserve(3 * n);
    w->kept.reserve(n);
    for (long t = 0; t < s.nwelded; ++t) {
        const float* p = s.welded + 9 * t;
        const weld_key* k = s.keys + 3 * t;
        if (!finite9(p)) {
            ++counts->nonfinite;
            continue;
        }
        // Tested before the lookups, so that a triangle dropped here numbers no vertices.
        if (k[0] == k[1] || k[1] == k[2] || k[0] == k[2] || (w->drop_zero_area && zero_area(p))) {
            ++counts->degenerate;
            continue;
        }
        std::int64_t v[3];
        for (int j = 0; j < 3; ++j) {
            // Growth moves slots, so it has to come before the lookup that yields i.
            if (2 * (w->vertex_used + 1) > w->vertex_slots.size()) grow_vertices(w, 2 * w->vertex_slots.size());
            const std::size_t i = find_vertex(w->vertex_slots, k[j]);
            if (w->vertex_slots[i].index < 0) {
                if (w->nvertices >= w->max_vertices) {
                    std::printf("error: %s: the mesh has more than %lld vertices, more than the format can index\n",
                                w->what.c_str(), static_cast<long long>(w->max_vertices));
                    return -1;
                }
                w->vertex_slots[i] = weld_vertex_slot{k[j], w->nvertices++};
                ++w->vertex_used;
                w->new_vertices.insert(w->new_vertices.end(), p + 3 * j, p + 3 * j + 3);
            }
            v[j] = w->vertex_slots[i].index;
        }
        // The same face in any rotation: smallest index first.
        const int r = v[0] < v[1] ? (v[0] < v[2] ? 0 : 2) : (v[1] < v[2] ? 1 : 2);
        // Corners 5, 2, 9 and 9, 5, 2 both become 2, 9, 5. The opposite turn 5, 9, 2 becomes 2, 5,
        // 9 and counts as another face.
        const std::int64_t f[3] = {v[r], v[(r + 1) % 3], v[(r + 2) % 3]};
        if (2 * (w->face_used + 1) > w->face_slots.size()) grow_faces(w, 2 * w->face_slots.size());
        const std::size_t i = find_face(w->face_slots, f);
        if (w->face_slots[i].v[0] >= 0) {
            // The earlier equal face already uses all three vertices, so dropping this one leaves
            // none unused.
            ++counts->duplicate;
            continue;
        }
        w->face_slots[i] = weld_face_slot{{f[0], f[1], f[2]}};
        ++w->face_used;
        w->faces.insert(w->faces.end(), v, v + 3);
        w->kept.push_back(t);
    }
    carry_over(w, s.k1);
    return 1;
}

} // namespace

int weld_slab(mesh_welder* w, slab_mesh const& s, sink_counts* counts)
{
    // Null arrays are accepted for an empty slab, which still reaches carry_over and, without a
    // rule, releases the remaining keys.
    if (s.nwelded > 0 && (s.welded == nullptr || s.keys == nullptr)) {
        std::printf("error: %s: slab %ld has no welded triangles\n", w->what.c_str(), s.slab);
        return -1;
    }
    try {
        return weld_slab_unchecked(w, s, counts);
    } catch (std::bad_alloc const&) {
        std::printf("error: %s: out of host memory while welding slab %ld\n", w->what.c_str(), s.slab);
        return -1;
    }
}

void weld_reset(mesh_welder* w)
{
    // Swapping with an empty temporary frees the memory, which clear() would keep. Settings such
    // as rule and max_vertices stay as they were.
    std::vector<weld_vertex_slot>().swap(w->vertex_slots);
    std::vector<weld_face_slot>().swap(w->face_slots);
    std::vector<float>().swap(w->new_vertices);
    std::vector<std::int64_t>().swap(w->faces);
    std::vector<long>().swap(w->kept);
    w->vertex_used = 0;
    w->face_used = 0;
    w->nvertices = 0;
    w->first_of_slab = 0;
}

} // namespace fractallevelset
} // namespace qorcuda
