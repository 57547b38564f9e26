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

// The cameras' eyes (toward the viewer), in preview_camera order; the light
// comes from over the viewer's left shoulder.
constexpr float eyes[4][3] = {{0.56f, -0.72f, 0.48f}, {0.0f, -1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
// Weights of the screen-up and screen-left offsets added to the unit eye direction before the
// light direction is normalised.
constexpr float light_up = 0.8f, light_left = 0.6f;

// Shading: the ambient part (more for normals toward the screen's top, as
// from a sky), the key light's and the fill light's (from the other side,
// below), and how far the farthest point fades toward the background.
constexpr float ambient = 0.10f;
constexpr float sky = 0.06f;
constexpr float diffuse = 0.80f;
constexpr float fill = 0.14f;
constexpr float fog_far = 0.55f;

// Clamps first, then rounds to nearest by adding a half and truncating: 237.15 gives 237, and 255
// becomes 255.5 and still gives 255.
unsigned char to_byte(float v)
{
    const float c = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
    return static_cast<unsigned char>(c + 0.5f);
}

} // namespace

const char* preview_camera_word(int i)
{
    static const char* const words[] = {"three-quarter", "front", "side", "top"};
    return i >= 0 && i < 4 ? words[i] : nullptr;
}

preview_view preview_make_view(cuvec3f lo, cuvec3f hi, int width, int height, preview_camera camera)
{
    preview_view v;
    v.width = width;
    v.height = height;
    v.cx = 0.5f * (lo.x + hi.x);
    v.cy = 0.5f * (lo.y + hi.y);
    v.cz = 0.5f * (lo.z + hi.z);
    const int c = static_cast<int>(camera) >= 0 && static_cast<int>(camera) < 4 ? static_cast<int>(camera) : 0;
    const vec e = unit(eyes[c][0], eyes[c][1], eyes[c][2]);
    const vec f{-e.x, -e.y, -e.z};
    // Screen right: f x (0, 0, 1); looking straight down, x.
    const vec r = camera == preview_camera::top ? vec{1.0f, 0.0f, 0.0f} : unit(f.y, -f.x, 0.0f);
    const vec u = cross(r, f);
    const vec l = unit(e.x + light_up * u.x - light_left * r.x, e.y + light_up * u.y - light_left * r.y,
                       e.z + light_up * u.z - light_left * r.z);
    v.rx = r.x, v.ry = r.y, v.rz = r.z;
    v.ux = u.x, v.uy = u.y, v.uz = u.z;
    v.fx = f.x, v.fy = f.y, v.fz = f.z;
    v.lx = l.x, v.ly = l.y, v.lz = l.z;

    // Depth over the box's corners; the frame over the ellipsoid inscribed in
    // the box, whose outline is as wide along a screen axis s as the root of
    // the sum of (half extent x s component) squared.
    v.dnear = FLT_MAX;
    v.dfar = -FLT_MAX;
    for (int c = 0; c < 8; ++c) {
        const float dx = ((c & 1) ? hi.x : lo.x) - v.cx;
        const float dy = ((c & 2) ? hi.y : lo.y) - v.cy;
        const float dz = ((c & 4) ? hi.z : lo.z) - v.cz;
        const float d = dx * f.x + dy * f.y + dz * f.z;
        v.dnear = std::min(v.dnear, d), v.dfar = std::max(v.dfar, d);
    }
    const float ax = 0.5f * (hi.x - lo.x), ay = 0.5f * (hi.y - lo.y), az = 0.5f * (hi.z - lo.z);
    const float wr = std::sqrt(ax * ax * r.x * r.x + ay * ay * r.y * r.y + az * az * r.z * r.z);
    const float wu = std::sqrt(ax * ax * u.x * u.x + ay * ay * u.y * u.y + az * az * u.z * u.z);
    const float xmin = -wr, xmax = wr, ymin = -wu, ymax = wu;
    const float w = xmax - xmin > 0.0f ? xmax - xmin : 1.0f;
    const float h = ymax - ymin > 0.0f ? ymax - ymin : 1.0f;
    v.scale = 0.9f * std::min(static_cast<float>(width) / w, static_cast<float>(height) / h);
    v.ox = 0.5f * static_cast<float>(width) - v.scale * 0.5f * (xmin + xmax);
    v.oy = 0.5f * static_cast<float>(height) + v.scale * 0.5f * (ymin + ymax);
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

// A pixel's word: the depth's order key (its top 22 bits), the unit normal
// turned toward the viewer (octahedral, 9 bits a coordinate) and the surface
// colour (red, green, blue bytes). Shading waits for the whole picture, so
// that it may look at a pixel's neighbours.
constexpr int normal_steps = 511;

std::uint32_t encode_normal(float nx, float ny, float nz)
{
    const float a = std::fabs(nx) + std::fabs(ny) + std::fabs(nz);
    float px = nx / a, py = ny / a;
    if (nz < 0.0f) {
        const float qx = (1.0f - std::fabs(py)) * (px < 0.0f ? -1.0f : 1.0f);
        const float qy = (1.0f - std::fabs(px)) * (py < 0.0f ? -1.0f : 1.0f);
        px = qx, py = qy;
    }
    const auto step = [](float t) {
        const float c = 0.5f * (t + 1.0f) * normal_steps + 0.5f;
        return static_cast<std::uint32_t>(c < 0.0f ? 0.0f : (c > normal_steps ? normal_steps : c));
    };
    return step(px) << 9 | step(py);
}

void decode_normal(std::uint32_t code, float n[3])
{
    const float px = static_cast<float>((code >> 9) & 511u) * (2.0f / normal_steps) - 1.0f;
    const float py = static_cast<float>(code & 511u) * (2.0f / normal_steps) - 1.0f;
    float x = px, y = py;
    const float z = 1.0f - std::fabs(px) - std::fabs(py);
    const float t = std::max(-z, 0.0f);
    x += x >= 0.0f ? -t : t;
    y += y >= 0.0f ? -t : t;
    const float l = std::sqrt(x * x + y * y + z * z);
    n[0] = x / l, n[1] = y / l, n[2] = z / l;
}

// The word of a surface at depth z of normal n (any length, either side; the
// viewing direction when it has none) and colour base (in [0, 1]).
std::uint64_t pixel_word(preview_view const& v, float z, float nx, float ny, float nz, const float base[3])
{
    const float nn = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (!(nn > 0.0f) || !std::isfinite(nn))
        nx = -v.fx, ny = -v.fy, nz = -v.fz;
    else
        nx /= nn, ny /= nn, nz /= nn;
    if (nx * v.fx + ny * v.fy + nz * v.fz > 0.0f) nx = -nx, ny = -ny, nz = -nz;
    std::uint32_t rgb = 0;
    for (int k = 0; k < 3; ++k) rgb = (rgb << 8) | to_byte(255.0f * base[k]);
    return (static_cast<std::uint64_t>(order_key(z) >> 10) << 42) |
           (static_cast<std::uint64_t>(encode_normal(nx, ny, nz)) << 24) | rgb;
}

float word_depth(std::uint64_t word) { return from_order_key(static_cast<std::uint32_t>(word >> 42) << 10); }

// The screen bounds, depth and inverse signed area of a projected triangle;
// false when it covers no pixel centre or is not a number.
struct screen_triangle {
    float sx[3], sy[3], d[3];
    float inv;
    int i0, i1, j0, j1;
};

bool project_triangle(preview_view const& v, const float* p0, const float* p1, const float* p2, screen_triangle& t)
{
    const float* p[3] = {p0, p1, p2};
    for (int k = 0; k < 3; ++k) preview_project(v, p[k][0], p[k][1], p[k][2], &t.sx[k], &t.sy[k], &t.d[k]);
    const float xmax = static_cast<float>(v.width) - 0.5f, ymax = static_cast<float>(v.height) - 0.5f;
    const float xlo = std::min(t.sx[0], std::min(t.sx[1], t.sx[2]));
    const float xhi = std::max(t.sx[0], std::max(t.sx[1], t.sx[2]));
    const float ylo = std::min(t.sy[0], std::min(t.sy[1], t.sy[2]));
    const float yhi = std::max(t.sy[0], std::max(t.sy[1], t.sy[2]));
    // Off the picture, or not a number.
    if (!(xhi >= 0.5f && xlo <= xmax && yhi >= 0.5f && ylo <= ymax)) return false;
    if (!(std::isfinite(t.d[0]) && std::isfinite(t.d[1]) && std::isfinite(t.d[2]))) return false;
    const float area = (t.sx[1] - t.sx[0]) * (t.sy[2] - t.sy[0]) - (t.sx[2] - t.sx[0]) * (t.sy[1] - t.sy[0]);
    if (!(area != 0.0f)) return false; // edge-on: covers no pixel centre
    t.inv = 1.0f / area;
    t.j0 = std::max(0, static_cast<int>(std::ceil(ylo - 0.5f)));
    t.j1 = std::min(v.height - 1, static_cast<int>(std::floor(yhi - 0.5f)));
    t.i0 = std::max(0, static_cast<int>(std::ceil(xlo - 0.5f)));
    t.i1 = std::min(v.width - 1, static_cast<int>(std::floor(xhi - 0.5f)));
    return true;
}

// Calls at(i, j, w0, w1, w2, depth) for every pixel centre the triangle covers.
template <typename F>
void cover(preview_view const& v, screen_triangle const& t, F const& at)
{
    for (int j = t.j0; j <= t.j1; ++j) {
        const float py = static_cast<float>(j) + 0.5f;
        for (int i = t.i0; i <= t.i1; ++i) {
            const float px = static_cast<float>(i) + 0.5f;
            // Barycentric weights; all of one sign inside.
            const float w0 = ((t.sx[1] - px) * (t.sy[2] - py) - (t.sx[2] - px) * (t.sy[1] - py)) * t.inv;
            const float w1 = ((t.sx[2] - px) * (t.sy[0] - py) - (t.sx[0] - px) * (t.sy[2] - py)) * t.inv;
            const float w2 = 1.0f - w0 - w1;
            if (w0 < 0.0f || w1 < 0.0f || w2 < 0.0f) continue;
            const float z = w0 * t.d[0] + w1 * t.d[1] + w2 * t.d[2];
            if (!std::isfinite(z)) continue;
            at(static_cast<long>(j) * v.width + i, w0, w1, w2, z);
        }
    }
}

void draw_triangles(preview_view const& v, preview_image const& im, const float* tris, long ntri)
{
    for (long n = 0; n < ntri; ++n) {
        const float* p = tris + 9 * n;
        screen_triangle t;
        if (!project_triangle(v, p, p + 3, p + 6, t)) continue;
        // Flat: the triangle's own normal.
        const float ax = p[3] - p[0], ay = p[4] - p[1], az = p[5] - p[2];
        const float bx = p[6] - p[0], by = p[7] - p[1], bz = p[8] - p[2];
        const float nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
        const float nn = std::sqrt(nx * nx + ny * ny + nz * nz);
        if (!(nn > 0.0f) || !std::isfinite(nn)) continue;
        cover(v, t, [&](long at, float, float, float, float z) {
            keep_nearest(im.pixels[at], pixel_word(v, z, nx, ny, nz, preview_surface));
        });
    }
}

void draw_smooth(preview_view const& v, preview_image const& im, const float* corners, long ntri)
{
    for (long n = 0; n < ntri; ++n) {
        const float* c = corners + 27 * n;
        screen_triangle t;
        if (!project_triangle(v, c, c + 9, c + 18, t)) continue;
        cover(v, t, [&](long at, float w0, float w1, float w2, float z) {
            float a[6];
            for (int k = 0; k < 6; ++k) a[k] = w0 * c[3 + k] + w1 * c[12 + k] + w2 * c[21 + k];
            keep_nearest(im.pixels[at], pixel_word(v, z, a[0], a[1], a[2], a + 3));
        });
    }
}

struct chunk_job {
    const preview_view* view;
    const preview_image* image;
    const float* tris;
    long ntri;
    int nchunks;
    bool smooth;
};

void draw_chunk(void* ctx, int c)
{
    const chunk_job& job = *static_cast<const chunk_job*>(ctx);
    const long t0 = job.ntri * c / job.nchunks, t1 = job.ntri * (c + 1) / job.nchunks;
    if (job.smooth)
        draw_smooth(*job.view, *job.image, job.tris + 27 * t0, t1 - t0);
    else
        draw_triangles(*job.view, *job.image, job.tris + 9 * t0, t1 - t0);
}

void draw_in_chunks(preview_view const& v, preview_image const& im, const float* tris, long ntri, bool smooth)
{
    if (ntri <= 0 || im.pixels == nullptr) return;
    // Chunks of a few thousand triangles, a few per worker at most.
    constexpr long min_chunk = 4096;
    const long want =
        std::min(static_cast<long>(4 * device::host_parallel_threads()), (ntri + min_chunk - 1) / min_chunk);
    chunk_job job{&v, &im, tris, ntri, static_cast<int>(std::max(1L, want)), smooth};
    if (job.nchunks == 1)
        draw_chunk(&job, 0);
    else
        device::host_parallel(job.nchunks, draw_chunk, &job);
}

} // namespace

void preview_draw(preview_view const& v, preview_image const& im, const float* tris, long ntri)
{
    draw_in_chunks(v, im, tris, ntri, false);
}

void preview_draw_smooth(preview_view const& v, preview_image const& im, const float* corners, long ntri)
{
    draw_in_chunks(v, im, corners, ntri, true);
}

namespace {

// How far (in pixels) normals are averaged and crevices looked for: a few
// pixels, more in larger pictures, so that facets smaller than the picture
// resolves blend into the surface they make up.
int smoothing_radius(preview_image const& im)
{
    const int r = (std::min(im.width, im.height) + 128) / 256;
    return r < 1 ? 1 : (r > 3 ? 3 : r);
}

// The ring the occlusion looks along: 12 directions.
constexpr int ring = 12;
constexpr float ring_dir[ring][2] = {{1.0f, 0.0f},     {0.866f, 0.5f},  {0.5f, 0.866f},  {0.0f, 1.0f},
                                     {-0.5f, 0.866f},  {-0.866f, 0.5f}, {-1.0f, 0.0f},   {-0.866f, -0.5f},
                                     {-0.5f, -0.866f}, {0.0f, -1.0f},   {0.5f, -0.866f}, {0.866f, -0.5f}};

} // namespace

void preview_resolve_row(preview_view const& v, preview_image const& im, int j, unsigned char* rgb)
{
    const float ddepth = 1.0f / (v.dfar - v.dnear);
    const float pixel = 1.0f / v.scale; // a pixel's side in the box's units
    const int r = smoothing_radius(im);
    const float sigma2 = 0.5f * static_cast<float>(r * r) + 0.25f;
    const int ring_radius = 4 * r;
    const std::atomic<std::uint64_t>* row = im.pixels + static_cast<long>(j) * im.width;
    const auto word_at = [&](int i, int jj) {
        if (i < 0 || jj < 0 || i >= im.width || jj >= im.height) return empty_pixel;
        return im.pixels[static_cast<long>(jj) * im.width + i].load(std::memory_order_relaxed);
    };
    for (int i = 0; i < im.width; ++i) {
        const std::uint64_t word = row[i].load(std::memory_order_relaxed);
        unsigned char* c = rgb + 3 * i;
        if (word == empty_pixel) {
            c[0] = preview_background[0], c[1] = preview_background[1], c[2] = preview_background[2];
            continue;
        }
        const float z = word_depth(word);
        // The normal and colour averaged over the neighbours of about the same depth.
        float n[3] = {0.0f, 0.0f, 0.0f}, base[3] = {0.0f, 0.0f, 0.0f}, weight = 0.0f;
        for (int dj = -r; dj <= r; ++dj)
            for (int di = -r; di <= r; ++di) {
                const std::uint64_t q = word_at(i + di, j + dj);
                if (q == empty_pixel) continue;
                const float dz = std::fabs(word_depth(q) - z);
                if (!(dz <= 2.0f * static_cast<float>(r + 1) * pixel)) continue;
                float m[3];
                decode_normal(static_cast<std::uint32_t>(q >> 24) & 0x3ffffu, m);
                const float w = std::exp(-static_cast<float>(di * di + dj * dj) / (2.0f * sigma2));
                for (int k = 0; k < 3; ++k) {
                    n[k] += w * m[k];
                    base[k] += w * static_cast<float>((q >> (16 - 8 * k)) & 0xffu);
                }
                weight += w;
            }
        const float nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (nl > 0.0f)
            for (float& x : n) x /= nl;
        else
            decode_normal(static_cast<std::uint32_t>(word >> 24) & 0x3ffffu, n);
        // Crevices: the share of the ring around the pixel whose surface rises
        // above the pixel's tangent plane (toward the viewer) steeply enough to
        // hide some of the sky. Surfaces seen edge-on are left open.
        int occluded = 0;
        const float nf = n[0] * v.fx + n[1] * v.fy + n[2] * v.fz; // below 0: facing the viewer
        for (int d = 0; nf < -0.2f && d < ring; ++d) {
            const int di = static_cast<int>(std::lround(ring_dir[d][0] * ring_radius));
            const int dj = static_cast<int>(std::lround(ring_dir[d][1] * ring_radius));
            const std::uint64_t q = word_at(i + di, j + dj);
            if (q == empty_pixel) continue;
            // The tangent plane's depth there: screen right is r, screen down is -u.
            const float a = static_cast<float>(di) * pixel, b = -static_cast<float>(dj) * pixel;
            const float no = n[0] * (a * v.rx + b * v.ux) + n[1] * (a * v.ry + b * v.uy) + n[2] * (a * v.rz + b * v.uz);
            const float rise = (z - no / nf) - word_depth(q);
            const float reach = static_cast<float>(ring_radius) * pixel;
            if (rise > 0.5f * reach && rise < 4.0f * reach) ++occluded;
        }
        const float open = 1.0f - 0.6f * static_cast<float>(occluded) / ring;
        const float key = std::max(0.0f, n[0] * v.lx + n[1] * v.ly + n[2] * v.lz);
        // The fill comes from the mirror of the key across the viewing axis.
        const float ldotf = v.lx * v.fx + v.ly * v.fy + v.lz * v.fz;
        const float mx = 2.0f * ldotf * v.fx - v.lx, my = 2.0f * ldotf * v.fy - v.ly, mz = 2.0f * ldotf * v.fz - v.lz;
        const float back = std::max(0.0f, -(n[0] * mx + n[1] * my + n[2] * mz));
        const float up = 0.5f * (1.0f + n[0] * v.ux + n[1] * v.uy + n[2] * v.uz);
        const float lit = (ambient + sky * up + fill * back) * open + diffuse * key * (0.5f + 0.5f * open);
        float fog = fog_far * (z - v.dnear) * ddepth;
        fog = fog < 0.0f ? 0.0f : (fog > fog_far ? fog_far : fog);
        for (int k = 0; k < 3; ++k) {
            const float b = weight > 0.0f ? base[k] / weight : static_cast<float>((word >> (16 - 8 * k)) & 0xffu);
            c[k] = to_byte(b * lit * (1.0f - fog) + static_cast<float>(preview_background[k]) * fog);
        }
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
