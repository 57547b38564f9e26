#pragma once
// Helpers of the preview tests: the sphere's mesh, feeding triangles to a sink
// as slabs, and reading a PNG file back.

#include "testsupport/mesher.hpp"
#include "fractallevelset/mesh/mesh_sink.hpp"
#include "fractallevelset/preview/raster.hpp"

#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

namespace preview_test {

namespace fls = qorcuda::fractallevelset;

// The unit sphere (maxiter 0, threshold 1) meshed in the box [-1.2, 1.2]^3.
inline std::vector<float> sphere_triangles(int n)
{
    fls::bagoftriangles bag;
    fls::marchingtets_gpu(mesher_test::grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, n, n, n, {0, 1.0f, 10.0f}),
                          &bag);
    return std::vector<float>(bag.buffer.data, bag.buffer.data + bag.buffer.length);
}

// Hands tris to the sink in nslabs slabs of about equal triangle counts; the
// triangles go as reference triangles, or as welded ones when welded is true.
inline int feed(fls::mesh_sink const& sink, const std::vector<float>& tris, int nslabs, bool welded = false)
{
    const long ntri = static_cast<long>(tris.size() / 9);
    fls::mesh_run_info info{nslabs, 0, !welded, welded};
    if (sink.begin(sink.ctx, info) < 0) return -1;
    for (int s = 0; s < nslabs; ++s) {
        const long t0 = ntri * s / nslabs, t1 = ntri * (s + 1) / nslabs;
        fls::slab_mesh m{};
        m.slab = s;
        const float* p = tris.empty() ? nullptr : tris.data() + 9 * t0;
        if (welded) {
            m.nwelded = t1 - t0;
            m.welded = p;
        } else {
            m.ntriangles = t1 - t0;
            m.triangles = p;
        }
        if (sink.slab(sink.ctx, m) < 0) {
            sink.end(sink.ctx, false);
            return -1;
        }
    }
    return sink.end(sink.ctx, true);
}

struct picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
};

// Reads an 8-bit RGB PNG file; false when it is missing or not such a file.
inline bool read_png(const std::string& path, picture* out)
{
    png_image im{};
    im.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&im, path.c_str())) return false;
    if (im.format != PNG_FORMAT_RGB) {
        png_image_free(&im);
        return false;
    }
    out->width = static_cast<int>(im.width);
    out->height = static_cast<int>(im.height);
    out->rgb.assign(PNG_IMAGE_SIZE(im), 0);
    const bool ok = png_image_finish_read(&im, nullptr, out->rgb.data(), 0, nullptr) != 0;
    png_image_free(&im);
    return ok;
}

inline bool is_background(const unsigned char* c)
{
    return c[0] == fls::preview_background[0] && c[1] == fls::preview_background[1] &&
           c[2] == fls::preview_background[2];
}

inline bool file_exists(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

} // namespace preview_test
