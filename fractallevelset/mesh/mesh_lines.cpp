/*
 * Prints a run's area line to standard output and sends the empty-mesh warning through
 * qor::warning_line.
 */
#include "fractallevelset/mesh/mesh_lines.hpp"

#include "qorbase/messages.hpp"

#include <cstdio>

namespace qorcuda {
namespace fractallevelset {

void print_area(double area)
{
    const float a = static_cast<float>(area);
    // An area of 12.566, the unit sphere's, prints area/4pi=1.000.
    std::printf("area=%1.3f, area/4pi=%1.3f\n", static_cast<double>(a), static_cast<double>((0.25f * a) / 3.1415927f));
}

void warn_empty_mesh(const char* output)
{
    qor::warning_line("warning: the mesh is empty: %s holds no triangles (the surface does not cross the box)", output);
}

} // namespace fractallevelset
} // namespace qorcuda
