#pragma once
// The cube layer a welded record belongs to, for writers that cut their
// records where the layer rises (deflate_pieces): a vertex belongs to the
// layer whose slab numbers it (the layer of cubes its edge runs through, or
// for an edge on a layer plane the layer below the plane, the first plane
// belonging to layer 0), and a face to the layer of its newest vertex. Vertex
// ids rise with the layer, so a table of each layer's first id names the
// layer of any id.

#include "fractallevelset/mesh/mesh_sink.hpp"

#include <cstdint>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

// The layer of a vertex of key on a grid of nx x ny cubes per layer.
long key_layer(int nx, int ny, weld_key const& key);

// Each layer's first vertex id, in id order.
struct layer_starts {
    std::vector<long> layer;
    std::vector<std::int64_t> first;
};

// Notes the layers of n new vertices of ids first, first + 1, ... (keys may
// be null, or nx 0, when the grid is not known: then every vertex is of
// layer 0).
void note_vertex_layers(layer_starts* t, int nx, int ny, const weld_key* keys, std::int64_t first, long n);
// The layer of vertex id (one noted before).
long layer_of_vertex(layer_starts const& t, std::int64_t id);
// The layer of a face (its newest vertex's).
long layer_of_face(layer_starts const& t, const std::int64_t* face);

} // namespace fractallevelset
} // namespace qorcuda
