#pragma once
// The lines a run prints about its mesh, whichever pipeline made it.

namespace qorcuda {
namespace fractallevelset {

// "area=%1.3f, area/4pi=%1.3f" of the area in float, as the mesher sums it.
void print_area(double area);

// Warns that the mesh file output holds no triangles (the surface does not cross the box).
void warn_empty_mesh(const char* output);

} // namespace fractallevelset
} // namespace qorcuda
