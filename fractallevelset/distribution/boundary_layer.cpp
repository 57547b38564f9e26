/*
 * Decides which weld keys lie on a cube layer's plane and gives keys and faces a strict order. A
 * face is first turned to its smallest key, after which two faces can be compared key by key.
 */
#include "fractallevelset/distribution/boundary_layer.hpp"

#include "fractallevelset/lattice/geometry.hpp"

namespace qorcuda {
namespace fractallevelset {

namespace {

constexpr std::uint64_t point_index_mask = (std::uint64_t(1) << 61) - 1;

// Whether sample point id lies on cube layer k's plane (z on cube corners).
bool point_on_layer(int nx, int ny, std::uint64_t id, long k)
{
    // The top three bits of an id hold the lattice kind, the lower 61 the index within it.
    const int kind = static_cast<int>(id >> 61);
    if (kind >= lattice_kinds || !lattice_on_corners(kind, 2)) return false;
    const std::uint64_t layer = static_cast<std::uint64_t>(lattice_extent(kind, 0, nx)) *
                                static_cast<std::uint64_t>(lattice_extent(kind, 1, ny));
    // Indices run layer by layer: with 100 points per layer, index 250 lies on layer 2.
    return (id & point_index_mask) / layer == static_cast<std::uint64_t>(k);
}

} // namespace

bool key_on_layer(int nx, int ny, weld_key const& key, long k)
{
    return point_on_layer(nx, ny, key.a, k) && point_on_layer(nx, ny, key.b, k);
}

bool key_less(weld_key const& l, weld_key const& r) { return l.a < r.a || (l.a == r.a && l.b < r.b); }

face_keys turned_face(const weld_key* k)
{
    // Rotating rather than sorting keeps the winding.
    const int r = key_less(k[0], k[1]) ? (key_less(k[0], k[2]) ? 0 : 2) : (key_less(k[1], k[2]) ? 1 : 2);
    return face_keys{{k[r], k[(r + 1) % 3], k[(r + 2) % 3]}};
}

bool face_less(face_keys const& l, face_keys const& r)
{
    for (int j = 0; j < 3; ++j) {
        if (key_less(l.k[j], r.k[j])) return true;
        if (key_less(r.k[j], l.k[j])) return false;
    }
    return false;
}

} // namespace fractallevelset
} // namespace qorcuda
