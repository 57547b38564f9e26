#pragma once
// Host container of one triangle buffer (9 floats per triangle: p0, p1, p2,
// each x, y, z) and its ASCII STL writer.

#include "fractallevelset/qorcufracls_tetrahedron.hpp"
#include "qorcuda/qorcuarray.hpp"

namespace qorcuda {
namespace fractallevelset {

class bagoftriangles {
public:
    // length floats; length / 9 whole triangles.
    qorcuda::cuarray<float> buffer;

    bagoftriangles();
    ~bagoftriangles();

    // Whole triangles in the buffer.
    int triangle_count() const { return buffer.length / mt_floats_per_triangle; }

    // Writes the bag to fname (created or replaced) as an ASCII STL solid named
    // levelset. Returns 1, or -1 when the file cannot be opened or a write fails.
    int save_stl(const char* fname);
};

} // namespace fractallevelset
} // namespace qorcuda
