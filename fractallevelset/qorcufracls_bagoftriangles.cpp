#include "fractallevelset/qorcufracls_bagoftriangles.hpp"

#include "fractallevelset/qorcufracls_tetrahedron.hpp"

#include <cstdio>

namespace qorcuda {
namespace fractallevelset {

bagoftriangles::bagoftriangles() {}

bagoftriangles::~bagoftriangles() { buffer.resize(0); }

int bagoftriangles::save_stl(const char* fname)
{
    std::FILE* fp = std::fopen(fname, "w+");
    if (fp == nullptr) return -1;
    // A large buffer: the file is written in one pass of many short lines.
    std::setvbuf(fp, nullptr, _IOFBF, 1 << 20);
    std::fputs("solid levelset\n", fp);
    const int n = triangle_count();
    const float* b = buffer.data;
    for (int t = 0; t < n; ++t, b += mt_floats_per_triangle) {
        triangle tr;
        tr.p0 = cuvec3f(b[0], b[1], b[2]);
        tr.p1 = cuvec3f(b[3], b[4], b[5]);
        tr.p2 = cuvec3f(b[6], b[7], b[8]);
        const cuvec3f nrm = tr.normal();
        std::fprintf(fp, "facet normal %1.6g %1.6g %1.6g\n", nrm.x, nrm.y, nrm.z);
        std::fputs("\touter loop\n", fp);
        std::fprintf(fp, "\t\tvertex %1.6g %1.6g %1.6g\n", tr.p0.x, tr.p0.y, tr.p0.z);
        std::fprintf(fp, "\t\tvertex %1.6g %1.6g %1.6g\n", tr.p1.x, tr.p1.y, tr.p1.z);
        std::fprintf(fp, "\t\tvertex %1.6g %1.6g %1.6g\n", tr.p2.x, tr.p2.y, tr.p2.z);
        std::fputs("\tendloop\n", fp);
        std::fputs("endfacet\n", fp);
    }
    std::fputs("endsolid levelset\n", fp);
    // A write that failed (a full disk, say) must not pass for a written file.
    const bool written = std::ferror(fp) == 0;
    const bool closed = std::fclose(fp) == 0;
    return written && closed ? 1 : -1;
}

} // namespace fractallevelset
} // namespace qorcuda
