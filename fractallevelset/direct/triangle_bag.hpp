#pragma once
// The mesher's triangle bag as the direct run takes it: the triangles holding a
// non-finite coordinate dropped, the area summed.

namespace qorcuda {
namespace fractallevelset {

class bagoftriangles;

// Drops every triangle holding a non-finite coordinate from the bag, keeping
// the order of the others. Returns how many were dropped.
long drop_nonfinite_triangles(bagoftriangles* bag);

// Sum of the triangles' areas (in double, in bag order).
double bag_area(const bagoftriangles& bag);

} // namespace fractallevelset
} // namespace qorcuda
