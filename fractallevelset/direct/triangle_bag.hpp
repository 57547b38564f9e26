#pragma once
// Helpers around the mesher's three-pass walk and its triangle bag: the memory
// its buffers take, and the bag's filters.

#include "fractallevelset/qorcufracls_marchingtets.hpp"
#include "fractallevelset/qorcufracls_parseinputfile.hpp"

namespace qorcuda {
namespace fractallevelset {

class bagoftriangles;

// Bytes the mesher's own buffers take for the run's mode (device and host),
// before any triangle is stored.
struct memory_need {
    double device_bytes;
    double host_bytes;
};
memory_need estimate_memory(const inputpars& pars);

// Drops every triangle holding a non-finite coordinate from the bag, keeping
// the order of the others. Returns how many were dropped.
long drop_nonfinite_triangles(bagoftriangles* bag);

// Sum of the triangles' areas (in double, in bag order).
double bag_area(const bagoftriangles& bag);

} // namespace fractallevelset
} // namespace qorcuda
