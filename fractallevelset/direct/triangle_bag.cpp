#include "fractallevelset/direct/triangle_bag.hpp"

#include "fractallevelset/qorcufracls_bagoftriangles.hpp"
#include "fractallevelset/qorcufracls_tetrahedron.hpp"

#include <cmath>
#include <cstring>

namespace qorcuda {
namespace fractallevelset {

memory_need estimate_memory(const inputpars& pars)
{
    const double n = static_cast<double>(pars.Nx) * pars.Ny * pars.Nz;
    // The launch shape of the passes: T = nblocks * 256 threads.
    const double nblocks = std::floor((std::floor(n / mt_blocksize) + 1) / mt_cubesperthread) + 1;
    const double T = nblocks * mt_blocksize;
    memory_need need{0.0, 0.0};
    if (pars.operatingmode == 1) { // mode 1 meshes
        // Counts (int) and offsets (long) per thread, on the device and on the host.
        need.device_bytes = T * (sizeof(int) + sizeof(long));
        need.host_bytes = T * (sizeof(int) + sizeof(long));
    } else {
        // The area pass: one float per thread on each side.
        need.device_bytes = T * sizeof(float);
        need.host_bytes = T * sizeof(float);
    }
    return need;
}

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
