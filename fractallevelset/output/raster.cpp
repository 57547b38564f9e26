// The preview rasteriser: projection, shading and the row bands.

#include "fractallevelset/output/raster.hpp"
#include "qorcuda/qorcu_device.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace qorcuda {
namespace fractallevelset {

namespace {

struct vec {
    float x, y, z;
};

// Has no guard against zero length; the vectors passed in this file derive from the non-zero
// constants below.
vec unit(float x, float y, float z)
{
    const float n = std::sqrt(x * x + y * y + z * z);
    return {x / n, y / n, z / n};
}

vec cross(vec a, vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Looking from above the +x, -y quadrant, slightly down; the light comes from
// over the viewer's left shoulder.
constexpr float eye_x = 0.56f, eye_y = -0.72f, eye_z = 0.48f;
// Added to the unit eye direction along screen up and left, these give a vector of length sqrt(1 +
// 0.64 + 0.36), so the light stands 45 degrees off the line of sight.
constexpr float light_up = 0.8f, light_left = 0.6f;

// Shading: the surface colour, its ambient and diffuse parts, and how far the
// farthest point fades toward the background.
constexpr float surface[3] = {0.93f, 0.80f, 0.58f};
// Ambient and diffuse sum to 1, so a face square to the light shows the full surface colour and
// one turned away from it keeps 12%.
constexpr float ambient = 0.12f;
constexpr float diffuse = 0.88f;
constexpr float fog_far = 0.55f;

// Clamps first, because converting an out-of-range float to a byte is undefined, then rounds:
// 236.6 gives 237, and 255.5 still truncates to 255.
unsigned char to_byte(float v)
{
    const float c = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
    return static_cast<unsigned char>(c + 0.5f);
}

} // namespace

// Builds the camera axes from the constants, then projects the box's corners onto them to find the
// scale, the offsets and the depth range.
preview_view preview_make_view(cuvec3f lo, cuvec3f hi, int width, int height)
{
    preview_view v;
    v.width = width;
    v.height = height;
    v.cx = 0.5f * (lo.x + hi.x);
    v.cy = 0.5f * (lo.y + hi.y);
    v.cz = 0.5f * (lo.z + hi.z);
    const vec e = unit(eye_x, eye_y, eye_z);
    const vec f{-e.x, -e.y, -e.z};
    const vec r = unit(f.y, -f.x, 0.0f); // f x (0, 0, 1)
    // r and f are perpendicular unit vectors, so u needs no normalising.
    const vec u = cross(r, f);
    const vec l = unit(e.x + light_up * u.x - light_left * r.x, e.y + light_up * u.y - light_left * r.y,
                       e.z + light_up * u.z - light_left * r.z);
    v.rx = r.x, v.ry = r.y, v.rz = r.z;
    v.ux = u.x, v.uy = u.y, v.uz = u.z;
    v.fx = f.x, v.fy = f.y, v.fz = f.z;
    v.lx = l.x, v.ly = l.y, v.lz = l.z;

    float xmin = FLT_MAX, xmax = -FLT_MAX, ymin = FLT_MAX, ymax = -FLT_MAX;
    v.dnear = FLT_MAX;
    v.dfar = -FLT_MAX;
    // The bits of c pick the corner: c = 5 takes hi.x, lo.y and hi.z.
    for (int c = 0; c < 8; ++c) {
        const float dx = ((c & 1) ? hi.x : lo.x) - v.cx;
        const float dy = ((c & 2) ? hi.y : lo.y) - v.cy;
        const float dz = ((c & 4) ? hi.z : lo.z) - v.cz;
        const float sx = dx * r.x + dy * r.y + dz * r.z;
        const float sy = dx * u.x + dy * u.y + dz * u.z;
        const float d = dx * f.x + dy * f.y + dz * f.z;
        xmin = std::min(xmin, sx), xmax = std::max(xmax, sx);
        ymin = std::min(ymin, sy), ymax = std::max(ymax, sy);
        v.dnear = std::min(v.dnear, d), v.dfar = std::max(v.dfar, d);
    }
    // A box with no extent on screen gets size 1, which avoids dividing by zero.
    const float w = xmax - xmin > 0.0f ? xmax - xmin : 1.0f;
    const float h = ymax - ymin > 0.0f ? ymax - ymin : 1.0f;
    // The tighter direction decides: an 800 x 600 picture of a 2 x 1 extent gives 0.9 * min(400,
    // 600) = 360, so the box covers 720 x 360 pixels.
    v.scale = 0.9f * std::min(static_cast<float>(width) / w, static_cast<float>(height) / h);
    v.ox = 0.5f * static_cast<float>(width) - v.scale * 0.5f * (xmin + xmax);
    v.oy = 0.5f * static_cast<float>(height) + v.scale * 0.5f * (ymin + ymax);
    // preview_draw_rows divides by this range, so it must stay positive even for a box that is a
    // single point.
    if (!(v.dfar > v.dnear)) v.dfar = v.dnear + 1.0f;
    return v;
}

// preview_draw_rows repeats these formulas inline, so a change to the mapping has to be made in
// both places.
void preview_project(preview_view const& v, float x, float y, float z, float* sx, float* sy, float* depth)
{
    const float dx = x - v.cx, dy = y - v.cy, dz = z - v.cz;
    *sx = v.ox + v.scale * (dx * v.rx + dy * v.ry + dz * v.rz);
    *sy = v.oy - v.scale * (dx * v.ux + dy * v.uy + dz * v.uz);
    *depth = dx * v.fx + dy * v.fy + dz * v.fz;
}

// Has to run before the first preview_draw, which does not clear; FLT_MAX lets the first triangle
// at a pixel pass the depth test.
void preview_clear(preview_image const& im)
{
    const long n = static_cast<long>(im.width) * im.height;
    for (long i = 0; i < n; ++i) {
        im.rgb[3 * i] = preview_background[0];
        im.rgb[3 * i + 1] = preview_background[1];
        im.rgb[3 * i + 2] = preview_background[2];
        im.depth[i] = FLT_MAX;
    }
}

// Writes no pixel outside [row0, row1), which lets bands with separate rows share one image
// without locking.
void preview_draw_rows(preview_view const& v, preview_image const& im, const float* tris, long ntri, int row0,
                       int row1)
{
    const float bg[3] = {static_cast<float>(preview_background[0]), static_cast<float>(preview_background[1]),
                         static_cast<float>(preview_background[2])};
    const float ddepth = 1.0f / (v.dfar - v.dnear);
    const float top = static_cast<float>(row0) + 0.5f;    // centre of the first row
    const float bottom = static_cast<float>(row1) - 0.5f; // centre of the last row
    for (long t = 0; t < ntri; ++t) {
        const float* p = tris + 9 * t;
        // Rows first: most triangles miss the band.
        float sy[3];
        for (int k = 0; k < 3; ++k)
            sy[k] = v.oy - v.scale * ((p[3 * k] - v.cx) * v.ux + (p[3 * k + 1] - v.cy) * v.uy +
                                      (p[3 * k + 2] - v.cz) * v.uz);
        const float ylo = std::min(sy[0], std::min(sy[1], sy[2]));
        const float yhi = std::max(sy[0], std::max(sy[1], sy[2]));
        // For rows 10 to 19 the centres run from 10.5 to 19.5, so a triangle spanning 19.6 to 30
        // is skipped.
        if (!(yhi >= top && ylo <= bottom)) continue; // also drops NaN
        float sx[3], d[3];
        for (int k = 0; k < 3; ++k) {
            const float dx = p[3 * k] - v.cx, dy = p[3 * k + 1] - v.cy, dz = p[3 * k + 2] - v.cz;
            sx[k] = v.ox + v.scale * (dx * v.rx + dy * v.ry + dz * v.rz);
            d[k] = dx * v.fx + dy * v.fy + dz * v.fz;
        }
        const float xlo = std::min(sx[0], std::min(sx[1], sx[2]));
        const float xhi = std::max(sx[0], std::max(sx[1], sx[2]));
        if (!(xhi >= 0.5f && xlo <= static_cast<float>(v.width) - 0.5f)) continue;
        // Twice the signed area on screen. Both signs are drawn; dividing by it makes the weights
        // positive inside for either turn.
        const float area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
        if (!(area != 0.0f)) continue; // edge-on: covers no pixel centre
        const float inv = 1.0f / area;

        // Flat two-sided Lambert: the normal is turned toward the viewer.
        const float ax = p[3] - p[0], ay = p[4] - p[1], az = p[5] - p[2];
        const float bx = p[6] - p[0], by = p[7] - p[1], bz = p[8] - p[2];
        float nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
        const float nn = std::sqrt(nx * nx + ny * ny + nz * nz);
        if (!(nn > 0.0f)) continue;
        // f points into the picture, so a positive product means that the normal faces away from
        // the viewer.
        if (nx * v.fx + ny * v.fy + nz * v.fz > 0.0f) nx = -nx, ny = -ny, nz = -nz;
        const float lambert = std::max(0.0f, (nx * v.lx + ny * v.ly + nz * v.lz) / nn);
        const float shade = 255.0f * (ambient + diffuse * lambert);
        const float lit[3] = {surface[0] * shade, surface[1] * shade, surface[2] * shade};

        // Finds the pixels whose centres lie within the bounds: ylo = 3.2 and yhi = 6.4 give rows
        // 3 to 5, with centres 3.5 to 5.5. The clamps keep to the band and the picture.
        const int j0 = std::max(row0, static_cast<int>(std::ceil(ylo - 0.5f)));
        const int j1 = std::min(row1 - 1, static_cast<int>(std::floor(yhi - 0.5f)));
        const int i0 = std::max(0, static_cast<int>(std::ceil(xlo - 0.5f)));
        const int i1 = std::min(v.width - 1, static_cast<int>(std::floor(xhi - 0.5f)));
        for (int j = j0; j <= j1; ++j) {
            const float py = static_cast<float>(j) + 0.5f;
            for (int i = i0; i <= i1; ++i) {
                const float px = static_cast<float>(i) + 0.5f;
                // Barycentric weights; all of one sign inside.
                const float w0 = ((sx[1] - px) * (sy[2] - py) - (sx[2] - px) * (sy[1] - py)) * inv;
                const float w1 = ((sx[2] - px) * (sy[0] - py) - (sx[0] - px) * (sy[2] - py)) * inv;
                const float w2 = 1.0f - w0 - w1;
                // Zero counts as inside, so two triangles may both claim a centre on their shared
                // edge; the depth test settles it.
                if (w0 < 0.0f || w1 < 0.0f || w2 < 0.0f) continue;
                // The projection is orthographic, so depth is linear across the screen and needs
                // no perspective correction.
                const float z = w0 * d[0] + w1 * d[1] + w2 * d[2];
                const long at = static_cast<long>(j) * v.width + i;
                if (!(z < im.depth[at])) continue;
                im.depth[at] = z;
                // Runs from 0 at dnear through 0.275 halfway to 0.55 at dfar; the clamp covers
                // triangles outside the box the view was made for.
                float fog = fog_far * (z - v.dnear) * ddepth;
                fog = fog < 0.0f ? 0.0f : (fog > fog_far ? fog_far : fog);
                unsigned char* c = im.rgb + 3 * at;
                for (int k = 0; k < 3; ++k) c[k] = to_byte(lit[k] * (1.0f - fog) + bg[k] * fog);
            }
        }
    }
}

namespace {

// Shared read-only by the bands; it points into preview_draw's arguments and must outlast them
// all.
struct band_job {
    const preview_view* view;
    const preview_image* image;
    const float* tris;
    long ntri;
    int nbands;
};

void draw_band(void* ctx, int band)
{
    const band_job& job = *static_cast<const band_job*>(ctx);
    const long h = job.image->height;
    // Each band ends where the next begins, so no row is missed or drawn twice: 10 rows in 4 bands
    // split at 0, 2, 5, 7 and 10.
    const int row0 = static_cast<int>(h * band / job.nbands);
    const int row1 = static_cast<int>(h * (band + 1) / job.nbands);
    preview_draw_rows(*job.view, *job.image, job.tris, job.ntri, row0, row1);
}

} // namespace

void preview_draw(preview_view const& v, preview_image const& im, const float* tris, long ntri)
{
    if (ntri <= 0 || im.height <= 0) return;
    // A few bands per worker, so that the busy middle rows are shared out.
    const int nbands = std::min(im.height, 4 * device::host_parallel_threads());
    band_job job{&v, &im, tris, ntri, nbands};
    device::host_parallel(nbands, draw_band, &job);
}

} // namespace fractallevelset
} // namespace qorcuda
