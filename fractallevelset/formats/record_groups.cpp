/*
 * Derives a vertex's cube layer from its weld key and keeps a table of where each layer's ids
 * start. Vertices must be noted in id order, since the lookups search the table by bisection.
 */
#include "fractallevelset/formats/record_groups.hpp"

#include "fractallevelset/lattice/geometry.hpp"

#include <algorithm>

namespace qorcuda {
namespace fractallevelset {

namespace {

constexpr std::uint64_t point_index_mask = (std::uint64_t(1) << 61) - 1;

// Twice the z of a sample point in cube steps.
long point_z2(int nx, int ny, std::uint64_t id)
{
    const int kind = static_cast<int>(id >> 61);
    if (kind >= lattice_kinds) return 0;
    const std::uint64_t layer = static_cast<std::uint64_t>(lattice_extent(kind, 0, nx)) *
                                static_cast<std::uint64_t>(lattice_extent(kind, 1, ny));
    // The index counts whole layers first, so dividing by the points per layer leaves z.
    const long z = static_cast<long>((id & point_index_mask) / (layer > 0 ? layer : 1));
    return lattice_on_corners(kind, 2) ? 2 * z : 2 * z + 1;
}

} // namespace

// Doubling z keeps half steps whole. An edge from z 3 to 3.5 has z2 = 7 and gives layer 3; one
// lying on plane 3 has z2 = 6 and gives layer 2.
long key_layer(int nx, int ny, weld_key const& key)
{
    const long z2 = std::max(point_z2(nx, ny, key.a), point_z2(nx, ny, key.b));
    return z2 > 0 ? (z2 - 1) / 2 : 0;
}

void note_vertex_layers(layer_starts* t, int nx, int ny, const weld_key* keys, std::int64_t first, long n)
{
    for (long i = 0; i < n; ++i) {
        const long layer = keys != nullptr && nx > 0 ? key_layer(nx, ny, keys[i]) : 0;
        // Only a rise adds an entry, which keeps both columns ascending.
        if (t->layer.empty() || layer > t->layer.back()) {
            t->layer.push_back(layer);
            t->first.push_back(first + i);
        }
    }
}

long layer_of_vertex(layer_starts const& t, std::int64_t id)
{
    // Finds the last start not above id: with starts 0, 40 and 100, id 40 falls in the second
    // entry.
    const auto at = std::upper_bound(t.first.begin(), t.first.end(), id);
    return at == t.first.begin() ? 0 : t.layer[static_cast<std::size_t>(at - t.first.begin()) - 1];
}

long layer_of_face(layer_starts const& t, const std::int64_t* face)
{
    return layer_of_vertex(t, std::max(face[0], std::max(face[1], face[2])));
}

} // namespace fractallevelset
} // namespace qorcuda
