#pragma once
// The component filter of a run over several ranks. Each rank labels the
// components of its slabs with the one-process filter; at the end the ranks
// join them where their slabs meet: the rank below sends its top layer's
// vertices with their components, the rank above matches its bottom layer's
// by key and takes out of its figures the faces of that layer the rank below
// made too (the writer leaves them out). Rank 0 gathers every rank's component
// table and joins, unites them, chooses the kept components as one process
// does (a tie for the largest goes to the first vertex in file order) and
// sends back which are kept and the tally. Each rank's second pass then hands
// its kept faces to the ranked writer, which numbers the vertices across the
// ranks. Memory: the label tables and the boundary layers.

#include "fractallevelset/distribution/boundary_layer.hpp"
#include "fractallevelset/distribution/run_distribution.hpp"
#include "fractallevelset/mesh/component_filter.hpp"

#include <cstdint>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

// A face of a rank's first slab on its bottom layer: its keys, its label and
// the volume it added.
struct bottom_layer_face {
    face_keys keys;
    std::int64_t label;
    double volume;
};

struct ranked_components {
    run_distribution dist;
    int nx = 0, ny = 0; // the grid's cubes along x and y (to read keys' layers)
    component_filter filter;
    mesh_sink filter_sink{nullptr, nullptr, nullptr, nullptr};
    bool seen_first = false;                     // the rank's first slab has passed
    std::vector<boundary_vertex> bottom;         // its bottom layer's vertices (index: label)
    std::vector<bottom_layer_face> bottom_faces; //   and faces
    std::vector<boundary_vertex> top;            // the last slab's top layer's vertices (index: label)
    std::vector<face_keys> top_faces;            //   and faces
};

// The sink of c's filter (set up by component_filter_init) for the ranks of d
// over a grid of nx x ny cubes per layer, its kept components chosen over all
// ranks. Valid while c lives; c must not move. Its end is collective.
mesh_sink ranked_components_sink(ranked_components* c, run_distribution const& d, int nx, int ny);

} // namespace fractallevelset
} // namespace qorcuda
