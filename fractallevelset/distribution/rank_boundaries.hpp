#pragma once
// What a rank's welded slabs hold on the planes where it meets the ranks
// beside it: the vertices and faces of its first slab's bottom layer and of
// its last slab's top layer, by weld key, so the rank above can leave out
// what the rank below already made.

#include "fractallevelset/distribution/boundary_layer.hpp"
#include "fractallevelset/distribution/run_distribution.hpp"

#include <vector>

namespace qorcuda {
namespace fractallevelset {

struct rank_boundaries {
    int nx = 0, ny = 0;                    // the grid's cubes along x and y (to read keys' layers)
    bool seen_first = false;               // the rank's first slab has passed
    std::vector<boundary_vertex> bottom;   // its first slab's bottom layer's vertices (index: the rank's id)
    std::vector<long> bottom_face_ordinal; // its first slab's faces on that layer
    std::vector<face_keys> bottom_faces;   //   and their keys
    std::vector<boundary_vertex> top;      // the last slab's top layer's vertices
    std::vector<face_keys> top_faces;      //   and the faces on it
};

// Starts b over for a grid of nx x ny cubes per layer.
void rank_boundaries_reset(rank_boundaries* b, int nx, int ny);

// Notes the welded slab s (its vertex keys present), the rank's next.
void note_slab_boundaries(rank_boundaries* b, slab_mesh const& s);

// Collective: the ordinals, ascending, of the first slab's faces that the
// rank below made too (on its top layer), which the rank leaves out.
int first_slab_duplicates(run_distribution const& d, rank_boundaries const& b, std::vector<long>* dropped);

// Lets go of b's memory.
void rank_boundaries_release(rank_boundaries* b);

} // namespace fractallevelset
} // namespace qorcuda
