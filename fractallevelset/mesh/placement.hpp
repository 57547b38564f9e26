#pragma once
// Where the welded mesh is put in the file: the slicer's up and real units.
// up = z turns the box a quarter turn about x, so that its y axis (the bulb's
// polar axis) points along z; size = L scales it so that the box's largest
// extent is L (millimetres) and moves the box's lower corner to the origin.
// The turn is a proper rotation (facets keep their orientation) and exact in
// float; the scale and shift are computed in double and rounded once, so
// positions that differ by the welded formats' margin stay distinct.

#include "fractallevelset/mesh/mesh_sink.hpp"

#include <vector>

namespace qorcuda {
namespace fractallevelset {

// Which box axis the file's z axis is: y keeps the deck's axes.
enum class up_axis : int { y = 0, z = 1 };

// The word of up axis i, or null past the last: the deck's choice words.
const char* up_axis_word(int i);

struct placement {
    bool turn = false;                 // (x, y, z) -> (x, -z, y)
    double scale = 1.0;                // after the turn
    double shift[3] = {0.0, 0.0, 0.0}; // added after the scale
};

// The placement of a box [lo, hi] (float corners) for size (0 keeps the units
// and position; above 0 the largest extent in millimetres) and up.
placement make_placement(const float lo[3], const float hi[3], double size, up_axis up);

// Whether p leaves every position as it is.
bool placement_is_identity(placement const& p);

// A position placed (in and out may be the same array).
void place_point(placement const& p, const float in[3], float out[3]);
// A direction (a normal) placed: the turn alone, lengths kept.
void place_direction(placement const& p, const float in[3], float out[3]);

// n positions (3 floats each) placed into out (resized to 3 n).
void place_points(placement const& p, const float* in, long n, std::vector<float>* out);

// The slab as placed: its new vertices and its welded triangles placed, and
// its vertex normals turned, into scratch (null pointers stay null); the other
// records are s's. s itself when p is the identity. Valid while s and scratch
// are.
slab_mesh placed_slab(placement const& p, slab_mesh const& s, std::vector<float>* scratch);

} // namespace fractallevelset
} // namespace qorcuda
