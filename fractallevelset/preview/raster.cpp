// The preview rasteriser: projection, shading and the row bands.

#include "fractallevelset/preview/raster.hpp"
#include "qorcuda/qorcu_device.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

namespace qorcuda {
namespace fractallevelset {

namespace {

struct vec {
    float x, y, z;
};

// The vector must not be zero, since its length is the divisor.
vec unit(float x, float y, float z)
{
    const float n = std::sqrt(x * x + y * y + z * z);
    return {x / n, y / n, z / n};
}

vec cross(vec a, vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Looking from above the +x, -y quadrant, slightly down; the light comes from
// over the viewer's left shoulder.
constexpr float eye_x = 0.56f, eye_y = -0.72f, eye_z = 0.48f;
// Weights of the screen-up and screen-left offsets added to the unit eye direction before the
// light direction is normalised.
constexpr float light_up = 0.8f, light_left = 0.6f;

// Shading: the surface colour, its ambient and diffuse parts, and how far the
// farthest point fades toward the background.
constexpr float surface[3] = {0.93f, 0.80f, 0.58f};
constexpr float ambient = 0.12f;
constexpr float diffuse = 0.88f;
constexpr float fog_far = 0.55f;

// Clamps first, then rounds to nearest by adding a half and truncating: 237.15 gives 237, and 255
// becomes 255.5 and still gives 255.
unsigned char to_byte(float v)
{
    const float c = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
    return static_cast<unsigned char>(c + 0.5f);
}

} // namespace

// Builds the camera axes first, then projects the eight corners relative to the box centre to find
// the extents that set scale, offsets and depth range.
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
    // Dividing by the length works because the eye direction is not vertical; r is then
    // horizontal, and u, the cross product of two perpendicular unit vectors, needs no
    // normalising.
    const vec r = unit(f.y, -f.x, 0.0f); // f x (0, 0, 1)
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
    // Each bit of c picks lo or hi on one axis: c = 5 (binary 101) is the corner (hi.x, lo.y,
    // hi.z).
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
    // An extent of zero is replaced by 1 to keep the divisions below finite.
    const float w = xmax - xmin > 0.0f ? xmax - xmin : 1.0f;
    const float h = ymax - ymin > 0.0f ? ymax - ymin : 1.0f;
    // The tighter direction decides. For w = 2, h = 1 and 1000 x 1000 pixels the scale is 0.9 *
    // min(500, 1000) = 450, so the box spans 900 pixels across.
    v.scale = 0.9f * std::min(static_cast<float>(width) / w, static_cast<float>(height) / h);
    // Put the middle of the projected extents at the middle of the picture. The sign differs in oy
    // because preview_project subtracts the upward coordinate.
    v.ox = 0.5f * static_cast<float>(width) - v.scale * 0.5f * (xmin + xmax);
    v.oy = 0.5f * static_cast<float>(height) + v.scale * 0.5f * (ymin + ymax);
    // Keeps the depth range positive, as preview_resolve_row divides by it.
    if (!(v.dfar > v.dnear)) v.dfar = v.dnear + 1.0f;
    return v;
}

void preview_project(preview_view const& v, float x, float y, float z, float* sx, float* sy, float* depth)
{
    const float dx = x - v.cx, dy = y - v.cy, dz = z - v.cz;
    *sx = v.ox + v.scale * (dx * v.rx + dy * v.ry + dz * v.rz);
    *sy = v.oy - v.scale * (dx * v.ux + dy * v.uy + dz * v.uz);
    *depth = dx * v.fx + dy * v.fy + dz * v.fz;
}

int preview_image_alloc(preview_image* im, int width, int height)
{
    im->width = im->height = 0;
    im->pixels = nullptr;
    if (width <= 0 || height <= 0) return -1;
    // The cast comes before the product so that it is computed in size_t rather than int.
    im->pixels = new (std::nothrow) std::atomic<std::uint64_t>[static_cast<std::size_t>(width) * height];
    if (im->pixels == nullptr) return -1;
    im->width = width;
    im->height = height;
    return 1;
}

void preview_image_free(preview_image* im)
{
    delete[] im->pixels;
    im->pixels = nullptr;
    im->width = im->height = 0;
}

namespace {

// Larger than any word drawn: a finite depth never has the key 0xffffffff, so the first triangle
// on a pixel always replaces it.
constexpr std::uint64_t empty_pixel = ~std::uint64_t{0};

// Float bits whose unsigned order is the numbers' order.
std::uint32_t order_key(float f)
{
    // Negative numbers have all bits flipped, others get the top bit set: -2 gives 0x3fffffff, -1
    // gives 0x407fffff and 1 gives 0xbf800000, in rising order.
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return (b & 0x80000000u) != 0 ? ~b : (b | 0x80000000u);
}

// Inverse of order_key: a set top bit marks a number that was not negative, so 0x407fffff turns
// back into 0xbf800000, which is -1.
float from_order_key(std::uint32_t k)
{
    const std::uint32_t b = (k & 0x80000000u) != 0 ? (k & 0x7fffffffu) : ~k;
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

void keep_nearest(std::atomic<std::uint64_t>& px, std::uint64_t word)
{
    std::uint64_t cur = px.load(std::memory_order_relaxed);
    // A failed exchange reloads cur, so the loop stops once another thread has stored something as
    // small. Relaxed order is enough because depth and shade travel in one word and guard no other
    // data.
    while (word < cur && !px.compare_exchange_weak(cur, word, std::memory_order_relaxed)) {}
}

} // namespace

void preview_clear(preview_image const& im)
{
    const long n = static_cast<long>(im.width) * im.height;
    for (long i = 0; i < n; ++i) im.pixels[i].store(empty_pixel, std::memory_order_relaxed);
}

namespace {

// Tests each pixel centre in the triangle's clipped bounding box. Several threads may run this on
// one picture, since the only shared writes go through keep_nearest. The picture must have the
// view's size, which sets both clipping and row stride.
void draw_triangles(preview_view const& v, preview_image const& im, const float* tris, long ntri)
{
    const float xmax = static_cast<float>(v.width) - 0.5f, ymax = static_cast<float>(v.height) - 0.5f;
    for (long t = 0; t < ntri; ++t) {
        const float* p = tris + 9 * t;
        float sx[3], sy[3], d[3];
        for (int k = 0; k < 3; ++k) preview_project(v, p[3 * k], p[3 * k + 1], p[3 * k + 2], &sx[k], &sy[k], &d[k]);
        const float xlo = std::min(sx[0], std::min(sx[1], sx[2]));
        const float xhi = std::max(sx[0], std::max(sx[1], sx[2]));
        const float ylo = std::min(sy[0], std::min(sy[1], sy[2]));
        const float yhi = std::max(sy[0], std::max(sy[1], sy[2]));
        // Off the picture, or not a number.
        if (!(xhi >= 0.5f && xlo <= xmax && yhi >= 0.5f && ylo <= ymax)) continue;
        if (!(std::isfinite(d[0]) && std::isfinite(d[1]) && std::isfinite(d[2]))) continue;
        // Twice the signed screen area. Its sign depends on the winding and cancels in the weights
        // through inv, so both windings are drawn.
        const float area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
        if (!(area != 0.0f)) continue; // edge-on: covers no pixel centre
        const float inv = 1.0f / area;

        // Flat two-sided Lambert: the normal is turned toward the viewer.
        const float ax = p[3] - p[0], ay = p[4] - p[1], az = p[5] - p[2];
        const float bx = p[6] - p[0], by = p[7] - p[1], bz = p[8] - p[2];
        float nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
        const float nn = std::sqrt(nx * nx + ny * ny + nz * nz);
        // Drops triangles whose normal has vanished or overflowed, which would spoil the division
        // by nn.
        if (!(nn > 0.0f) || !std::isfinite(nn)) continue;
        // A positive product with the viewing direction means the normal points away from the
        // viewer.
        if (nx * v.fx + ny * v.fy + nz * v.fz > 0.0f) nx = -nx, ny = -ny, nz = -nz;
        const float lambert = std::max(0.0f, (nx * v.lx + ny * v.ly + nz * v.lz) / nn);
        std::uint32_t shade;
        std::memcpy(&shade, &lambert, sizeof shade); // non-negative: bits in number order

        // First and last rows whose centres lie within the triangle's extent, cut to the picture:
        // ylo = 2.3 and yhi = 5.4 give rows 2 to 4, with centres 2.5 to 4.5. Columns work alike.
        const int j0 = std::max(0, static_cast<int>(std::ceil(ylo - 0.5f)));
        const int j1 = std::min(v.height - 1, static_cast<int>(std::floor(yhi - 0.5f)));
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
                // A weight of exactly 0 passes, so a centre on a shared edge may be drawn by both
                // neighbours; keep_nearest settles which stays.
                if (w0 < 0.0f || w1 < 0.0f || w2 < 0.0f) continue;
                // Linear interpolation on the screen is exact for depth because the projection is
                // orthographic.
                const float z = w0 * d[0] + w1 * d[1] + w2 * d[2];
                if (!std::isfinite(z)) continue;
                const std::uint64_t word = (static_cast<std::uint64_t>(order_key(z)) << 32) | shade;
                keep_nearest(im.pixels[static_cast<long>(j) * v.width + i], word);
            }
        }
    }
}

// Points at preview_draw's arguments, so it is valid only during that call.
struct chunk_job {
    const preview_view* view;
    const preview_image* image;
    const float* tris;
    long ntri;
    int nchunks;
};

void draw_chunk(void* ctx, int c)
{
    const chunk_job& job = *static_cast<const chunk_job*>(ctx);
    // Neighbouring chunks compute their common bound by the same formula, leaving no gap or
    // overlap: 10 triangles in 3 chunks split at 0, 3, 6 and 10.
    const long t0 = job.ntri * c / job.nchunks, t1 = job.ntri * (c + 1) / job.nchunks;
    draw_triangles(*job.view, *job.image, job.tris + 9 * t0, t1 - t0);
}

} // namespace

void preview_draw(preview_view const& v, preview_image const& im, const float* tris, long ntri)
{
    if (ntri <= 0 || im.pixels == nullptr) return;
    // Chunks of a few thousand triangles, a few per worker at most.
    constexpr long min_chunk = 4096;
    // The count is rounded up, then capped at four per thread: 10000 triangles ask for 3 chunks.
    const long want =
        std::min(static_cast<long>(4 * device::host_parallel_threads()), (ntri + min_chunk - 1) / min_chunk);
    chunk_job job{&v, &im, tris, ntri, static_cast<int>(std::max(1L, want))};
    if (job.nchunks == 1)
        draw_chunk(&job, 0);
    else
        device::host_parallel(job.nchunks, draw_chunk, &job);
}

void preview_resolve_row(preview_view const& v, preview_image const& im, int j, unsigned char* rgb)
{
    const float ddepth = 1.0f / (v.dfar - v.dnear);
    const std::atomic<std::uint64_t>* row = im.pixels + static_cast<long>(j) * im.width;
    for (int i = 0; i < im.width; ++i) {
        const std::uint64_t word = row[i].load(std::memory_order_relaxed);
        unsigned char* c = rgb + 3 * i;
        // Must precede the decoding, since the empty word holds no usable depth or shade.
        if (word == empty_pixel) {
            c[0] = preview_background[0], c[1] = preview_background[1], c[2] = preview_background[2];
            continue;
        }
        const float z = from_order_key(static_cast<std::uint32_t>(word >> 32));
        float lambert;
        const std::uint32_t shade = static_cast<std::uint32_t>(word);
        std::memcpy(&lambert, &shade, sizeof lambert);
        // Runs from 30.6 for a surface turned from the light to 255 for one facing it.
        const float lit = 255.0f * (ambient + diffuse * lambert);
        // Zero at dnear, 0.275 halfway and 0.55 at dfar. The clamp covers triangles reaching
        // outside the box, whose depth can leave that range.
        float fog = fog_far * (z - v.dnear) * ddepth;
        fog = fog < 0.0f ? 0.0f : (fog > fog_far ? fog_far : fog);
        for (int k = 0; k < 3; ++k)
            c[k] = to_byte(surface[k] * lit * (1.0f - fog) + static_cast<float>(preview_background[k]) * fog);
    }
}

// Needs a buffer for the whole picture, whereas shade_row hands out single rows; the bytes are the
// same.
void preview_resolve(preview_view const& v, preview_image const& im, unsigned char* rgb)
{
    for (int j = 0; j < im.height; ++j) preview_resolve_row(v, im, j, rgb + 3 * static_cast<long>(im.width) * j);
}

} // namespace fractallevelset
} // namespace qorcuda
