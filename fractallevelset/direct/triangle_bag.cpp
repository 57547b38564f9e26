/*
 * Cleans and measures a bag whose buffer is a flat float array, nine coordinates per triangle.
 * Both functions derive the triangle count from the buffer's length. bag_area does not test for
 * non-finite values, so drop_nonfinite_triangles has to run first.
 */
#include "fractallevelset/direct/triangle_bag.hpp"

#include "fractallevelset/qorcufracls_bagoftriangles.hpp"
#include "fractallevelset/qorcufracls_tetrahedron.hpp"

#include <cmath>
#include <cstring>

namespace qorcuda {
namespace fractallevelset {

// Compacts in place: kept never exceeds t, so no unread triangle is overwritten. With triangle 1
// of 0..3 bad, 2 moves to 1, 3 to 2, and 1 is returned.
long drop_nonfinite_triangles(bagoftriangles* bag)
{
    float* b = bag->buffer.data;
    const int n = bag->buffer.length / mt_floats_per_triangle;
    int kept = 0;
    for (int t = 0; t < n; ++t) {
        const float* src = b + static_cast<long>(t) * mt_floats_per_triangle;
        bool finite = true;
        for (int i = 0; i < mt_floats_per_triangle; ++i) finite = finite && std::isfinite(src[i]);
        if (!finite) continue;
        if (kept != t)
            std::memmove(b + static_cast<long>(kept) * mt_floats_per_triangle, src,
                         sizeof(float) * mt_floats_per_triangle);
        ++kept;
    }
    // Relies on resize keeping the leading floats.
    if (kept != n) bag->buffer.resize(kept * mt_floats_per_triangle);
    return n - kept;
}

double bag_area(const bagoftriangles& bag)
{
    double sum = 0.0;
    const float* b = bag.buffer.data;
    const int n = bag.buffer.length / mt_floats_per_triangle;
    for (int t = 0; t < n; ++t, b += mt_floats_per_triangle) {
        triangle tr;
        tr.p0 = cuvec3f(b[0], b[1], b[2]);
        tr.p1 = cuvec3f(b[3], b[4], b[5]);
        tr.p2 = cuvec3f(b[6], b[7], b[8]);
        sum += static_cast<double>(tr.area());
    }
    return sum;
}

} // namespace fractallevelset
} // namespace qorcuda
