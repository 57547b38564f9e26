#pragma once
// One window of the welded mesh simplified by half-edge collapses in the order
// of their quadric error: a vertex u goes into a neighbour v, u's faces are
// fanned around v and the two faces of the edge disappear. Every collapse is
// checked before it is made, so the rules hold after each one:
//  - the link condition (the only vertices u and v both neighbour are the two
//    across the edge, and no edge is in both their links): no edge gets more
//    than two faces, no vertex is pinched, no closed piece collapses;
//  - no changed face flips or turns by more than 78 degrees, loses its area, or
//    becomes a needle thinner than it was;
//  - a vertex on the window's open edges (the borders to other windows and the
//    box's cut) and any vertex marked fixed stays; a vertex on box faces goes
//    only into a vertex on the same box faces, so caps stay on the box; no new
//    edge joins two vertices of the open edges (the next window may hold it);
//  - a closed piece keeps the sign of its volume; a small piece that reaches
//    the open edges (it may be a closed one the window cuts) is kept whole;
//  - every vertex of the full mesh that has been removed, held by the face
//    nearest to it, stays within the bound of a face of the fan.
// Vertices keep their positions (the kept ones are a subset of the window's),
// so distinct positions stay distinct and collapses never join two pieces.

#include <cstdint>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

struct collapse_window {
    std::vector<float> xyz;                // 3 floats per vertex
    std::vector<std::uint8_t> fixed;       // per vertex: 1 never removed (empty: none)
    std::vector<std::uint8_t> planes;      // per vertex: the box faces it lies on, a bit each (empty: none)
    std::vector<std::int32_t> faces;       // 3 vertex indices per face, turn kept
    std::vector<std::int32_t> point_start; // per face, its first point; faces + 1 entries (empty: no points)
    std::vector<float> points;             // removed vertices of the full mesh, 3 floats each, face by face
};

struct collapse_limits {
    long target_faces = 0; // stop at or below this many faces
    double bound = 0.0;    // largest distance of a removed vertex from the simplified surface
    double scale = 1.0;    // a length of the mesh's detail (the cube size): sets the least face area
};

struct collapse_result {
    long faces_before = 0;
    long faces_after = 0;
    long collapses = 0;
    long refused = 0;              // collapses the checks refused
    double largest_distance = 0.0; // of a removed vertex from the face that holds it
    bool sound = true;             // the window's checks held; false: the window is as it came
};

// Simplifies w in place: w.faces become the kept faces (in their first order)
// and w.points the removed vertices by kept face. Checks the result as a whole
// afterwards (window_sound); if that fails, w is left as it came.
collapse_result collapse_edges(collapse_window* w, collapse_limits const& lim);

// The whole-window checks of a simplified window against the window it came
// from: no face names a vertex twice, no directed edge is in two faces, no
// edge in more than two, the open edges are the same, and so is the number of
// pieces (faces joined through vertices).
bool window_sound(std::vector<std::int32_t> const& before, std::vector<std::int32_t> const& after, long nvertices);

} // namespace fractallevelset
} // namespace qorcuda
