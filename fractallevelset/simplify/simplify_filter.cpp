#include "fractallevelset/simplify/simplify_filter.hpp"

#include "qorbase/messages.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>
#include <unistd.h>
#include <unordered_map>

namespace qorcuda {
namespace fractallevelset {

namespace {

double now_msec()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One window of the first pass in the scratch file: this header, then the
// ids of the vertices its faces name (ascending) and their positions, the
// faces (3 ids each), each face's first point (faces + 1) and the points.
struct spooled_window {
    long window;
    long nvertices;
    long nfaces;
    long npoints;
};

int spool_failed(simplify_filter* f, const char* what)
{
    qor::error_line("error: the simplifier's scratch file in %s could not be %s: %s", f->spool_dir.c_str(), what,
                    std::strerror(errno != 0 ? errno : EIO));
    return -1;
}

int put(simplify_filter* f, const void* p, std::size_t size, std::size_t n)
{
    if (n == 0) return 1;
    errno = 0;
    return std::fwrite(p, size, n, f->spool) == n ? 1 : spool_failed(f, "written");
}

int get(simplify_filter* f, void* p, std::size_t size, std::size_t n)
{
    if (n == 0) return 1;
    errno = 0;
    return std::fread(p, size, n, f->spool) == n ? 1 : spool_failed(f, "read back");
}

int open_spool(simplify_filter* f)
{
    std::string path = f->spool_dir + "/.fractallevelset-simplify-XXXXXX";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) return spool_failed(f, "made");
    unlink(name.data());
    f->spool = fdopen(fd, "w+b");
    if (f->spool == nullptr) {
        close(fd);
        return spool_failed(f, "opened");
    }
    return 1;
}

void close_spool(simplify_filter* f)
{
    if (f->spool != nullptr) std::fclose(f->spool);
    f->spool = nullptr;
}

// The cube layer of the centroid of a face (corners a, b, c).
long layer_of(simplify_filter const& f, const float* a, const float* b, const float* c)
{
    const double z = (static_cast<double>(a[2]) + b[2] + c[2]) / 3.0;
    const double h = (static_cast<double>(f.hi[2]) - f.lo[2]) / f.n[2];
    const long k = static_cast<long>(std::floor((z - f.lo[2]) / h));
    return std::min(std::max(k, 0L), static_cast<long>(f.n[2]) - 1);
}

// The box faces a position lies on, a bit each.
std::uint8_t planes_of(simplify_filter const& f, const float* p)
{
    std::uint8_t m = 0;
    for (int c = 0; c < 3; ++c) {
        if (p[c] == f.lo[c]) m |= static_cast<std::uint8_t>(1u << (2 * c));
        if (p[c] == f.hi[c]) m |= static_cast<std::uint8_t>(2u << (2 * c));
    }
    return m;
}

// A window as the collapser takes it, from faces of global ids: the ids in
// ascending order become 0, 1, ...
struct built_window {
    collapse_window w;
    std::vector<std::int64_t> ids;
};

template <typename Position>
void build(simplify_filter const& f, std::vector<std::int64_t> const& faces, Position at, built_window* b)
{
    b->ids.assign(faces.begin(), faces.end());
    std::sort(b->ids.begin(), b->ids.end());
    b->ids.erase(std::unique(b->ids.begin(), b->ids.end()), b->ids.end());
    const std::size_t nv = b->ids.size();
    b->w.xyz.resize(3 * nv);
    b->w.planes.resize(nv);
    for (std::size_t i = 0; i < nv; ++i) {
        const float* p = at(b->ids[i]);
        std::memcpy(&b->w.xyz[3 * i], p, 3 * sizeof(float));
        b->w.planes[i] = planes_of(f, p);
    }
    b->w.faces.resize(faces.size());
    for (std::size_t i = 0; i < faces.size(); ++i)
        b->w.faces[i] =
            static_cast<std::int32_t>(std::lower_bound(b->ids.begin(), b->ids.end(), faces[i]) - b->ids.begin());
}

collapse_result simplify_built(simplify_filter* f, built_window* b, long target)
{
    collapse_limits lim;
    lim.target_faces = target;
    lim.bound = f->bound_cubes * f->cube;
    lim.scale = f->cube;
    const collapse_result r = collapse_edges(&b->w, lim);
    ++f->tally.windows;
    if (!r.sound) ++f->tally.unsound;
    f->tally.largest_distance = std::max(f->tally.largest_distance, r.largest_distance);
    return r;
}

// The share of the faces from running totals: what the windows so far should
// have kept at ratio, less what they kept.
long share(double ratio, long in_so_far, long out_so_far)
{
    const long want = static_cast<long>(std::llround(ratio * static_cast<double>(in_so_far)));
    return std::max(want - out_so_far, 0L);
}

// The first pass of window w: simplified with its borders held, spooled.
int first_pass_window(simplify_filter* f, long window, std::vector<std::int64_t>& faces)
{
    built_window b;
    const std::size_t k = static_cast<std::size_t>(f->stride);
    build(
        *f, faces, [f, k](std::int64_t id) { return &f->xyz[k * static_cast<std::size_t>(id - f->xyz_first)]; }, &b);
    const long nf = static_cast<long>(faces.size() / 3);
    const double ratio = f->expected > 0 ? std::min(1.0, 2.0 * static_cast<double>(f->target) / f->expected) : 1.0;
    f->first_in += nf;
    const long target = std::min(nf, share(ratio, f->first_in, f->first_out));
    simplify_built(f, &b, target);
    std::vector<std::int64_t>().swap(faces);
    const std::size_t kept = b.w.faces.size() / 3;
    f->first_out += static_cast<long>(kept);
    // The ids the kept faces name.
    std::vector<std::uint8_t> used(b.ids.size(), 0);
    for (std::int32_t i : b.w.faces) used[static_cast<std::size_t>(i)] = 1;
    std::vector<std::int64_t> ids, gfaces(b.w.faces.size());
    std::vector<float> xyz;
    for (std::size_t i = 0; i < b.ids.size(); ++i)
        if (used[i] != 0) {
            ids.push_back(b.ids[i]);
            const float* v = &f->xyz[k * static_cast<std::size_t>(b.ids[i] - f->xyz_first)];
            xyz.insert(xyz.end(), v, v + k);
        }
    for (std::size_t i = 0; i < b.w.faces.size(); ++i) gfaces[i] = b.ids[static_cast<std::size_t>(b.w.faces[i])];
    if (b.w.point_start.empty()) b.w.point_start.assign(kept + 1, 0);
    const spooled_window h{window, static_cast<long>(ids.size()), static_cast<long>(kept),
                           static_cast<long>(b.w.points.size() / 3)};
    if (put(f, &h, sizeof h, 1) < 0 || put(f, ids.data(), sizeof(std::int64_t), ids.size()) < 0 ||
        put(f, xyz.data(), sizeof(float), xyz.size()) < 0 ||
        put(f, gfaces.data(), sizeof(std::int64_t), gfaces.size()) < 0 ||
        put(f, b.w.point_start.data(), sizeof(std::int32_t), b.w.point_start.size()) < 0 ||
        put(f, b.w.points.data(), sizeof(float), b.w.points.size()) < 0)
        return -1;
    ++f->spooled;
    return 1;
}

// First-pass windows below `below` are complete: simplify and spool them, and
// let go of the positions no pending face or later slab names.
int flush_windows(simplify_filter* f, long below, std::int64_t oldest_later)
{
    while (!f->pending.empty() && f->pending.begin()->first < below) {
        auto it = f->pending.begin();
        if (first_pass_window(f, it->first, it->second) < 0) return -1;
        f->pending.erase(it);
    }
    std::int64_t keep = oldest_later;
    for (auto const& kv : f->pending)
        for (std::int64_t id : kv.second) keep = std::min(keep, id);
    const std::int64_t end = f->xyz_first + static_cast<std::int64_t>(f->xyz.size()) / f->stride;
    keep = std::min(std::max(keep, f->xyz_first), end);
    if (keep > f->xyz_first) {
        f->xyz.erase(f->xyz.begin(), f->xyz.begin() + f->stride * static_cast<std::ptrdiff_t>(keep - f->xyz_first));
        f->xyz_first = keep;
    }
    return 1;
}

int filter_begin(void* ctx, mesh_run_info const& info)
{
    auto* f = static_cast<simplify_filter*>(ctx);
    mesh_run_info down = info;
    if (f->triangles_out) down.has_triangles = true;
    f->normals = info.has_normals;
    f->colours = info.has_colours;
    f->stride = 3 + (f->normals ? 3 : 0) + (f->colours ? 1 : 0);
    // The second pass hands on one slab per shifted window.
    down.nslabs = (f->n[2] + f->window_layers / 2 - 1) / f->window_layers + 1;
    if (f->down.begin(f->down.ctx, down) < 0) return -1;
    return open_spool(f);
}

int filter_slab(void* ctx, slab_mesh const& s)
{
    auto* f = static_cast<simplify_filter*>(ctx);
    const double t0 = now_msec();
    if (f->known != nullptr && *f->known > 0 && f->tally.before == 0) f->expected = static_cast<double>(*f->known);
    f->ndegenerate += s.ndegenerate;
    f->nduplicate += s.nduplicate;
    f->nnonfinite += s.nnonfinite;
    const std::int64_t end = f->xyz_first + static_cast<std::int64_t>(f->xyz.size()) / f->stride;
    if (f->xyz.empty()) {
        f->xyz_first = s.first_vertex;
    } else if (s.first_vertex != end) {
        qor::error_line("error: slab %ld's vertices do not follow the slab before's", s.slab);
        return -1;
    }
    // Every face of a window whose layers end below this slab's has come.
    const long below = s.k0 > 0 ? (s.k0 - 1) / f->window_layers : 0;
    const std::int64_t oldest = s.oldest_vertex >= 0     ? s.oldest_vertex
                                : f->previous_first >= 0 ? f->previous_first
                                                         : s.first_vertex;
    f->previous_first = s.first_vertex;
    try {
        if (s.k0 > 0 && flush_windows(f, below, oldest) < 0) return -1;
        // Each vertex as stride floats: position, normal, colour (its 3 bytes in a float's room).
        const std::size_t k = static_cast<std::size_t>(f->stride);
        const std::size_t at0 = f->xyz.size();
        f->xyz.resize(at0 + k * static_cast<std::size_t>(s.nvertices));
        for (long i = 0; i < s.nvertices; ++i) {
            float* d = &f->xyz[at0 + k * static_cast<std::size_t>(i)];
            std::memcpy(d, s.vertices + 3 * i, 3 * sizeof(float));
            if (f->normals) std::memcpy(d + 3, s.normals + 3 * i, 3 * sizeof(float));
            if (f->colours) std::memcpy(d + k - 1, s.colours + 3 * i, 3);
        }
        const std::int64_t held = static_cast<std::int64_t>(f->xyz.size() / k);
        for (long t = 0; t < s.nfaces; ++t) {
            const std::int64_t* v = s.faces + 3 * t;
            auto at = [f, k](std::int64_t id) { return &f->xyz[k * static_cast<std::size_t>(id - f->xyz_first)]; };
            for (int c = 0; c < 3; ++c)
                if (v[c] < f->xyz_first || v[c] >= f->xyz_first + held) {
                    qor::error_line("error: slab %ld names a vertex the simplifier does not hold", s.slab);
                    return -1;
                }
            const long w = layer_of(*f, at(v[0]), at(v[1]), at(v[2])) / f->window_layers;
            auto& list = f->pending[w];
            list.insert(list.end(), v, v + 3);
        }
    } catch (std::bad_alloc const&) {
        qor::error_line("error: out of host memory in the simplifier at slab %ld", s.slab);
        return -1;
    }
    f->tally.before += s.nfaces;
    f->second_pass_msec += now_msec() - t0;
    return 1;
}

// What a shifted window gathers from the first pass's windows.
struct second_window {
    std::vector<std::int64_t> faces;
    std::vector<std::int32_t> point_start{0};
    std::vector<float> points;
    std::unordered_map<std::int64_t, std::array<float, 7>> xyz; // stride floats of each vertex
};

struct handed_on {
    std::unordered_map<std::int64_t, std::int64_t> id; // first-pass id to the id handed on
    std::int64_t next = 0;
    std::int64_t first_kept = 0; // the first id of the window before the last
    long slabs = 0;
    long second_in = 0, second_out = 0;
    std::vector<float> vertices, normals, triangles;
    std::vector<std::uint8_t> colours;
    std::vector<std::int64_t> faces;
};

int second_pass_window(simplify_filter* f, long b, second_window& sw, double ratio, handed_on* out)
{
    built_window bw;
    build(
        *f, sw.faces, [&sw](std::int64_t id) { return sw.xyz.at(id).data(); }, &bw);
    bw.w.point_start.swap(sw.point_start);
    bw.w.points.swap(sw.points);
    const long nf = static_cast<long>(sw.faces.size() / 3);
    out->second_in += nf;
    const long target = std::min(nf, share(ratio, out->second_in, out->second_out));
    simplify_built(f, &bw, target);
    const std::size_t kept = bw.w.faces.size() / 3;
    out->second_out += static_cast<long>(kept);
    // Ids in order of first use; the oldest a face names is kept in the slab record.
    out->vertices.clear();
    out->normals.clear();
    out->colours.clear();
    out->faces.resize(bw.w.faces.size());
    const std::int64_t first = out->next;
    std::int64_t oldest = first;
    std::vector<std::int64_t> local(bw.ids.size(), -1);
    for (std::size_t i = 0; i < bw.w.faces.size(); ++i) {
        const std::size_t v = static_cast<std::size_t>(bw.w.faces[i]);
        if (local[v] < 0) {
            auto it = out->id.find(bw.ids[v]);
            if (it != out->id.end()) {
                local[v] = it->second;
            } else {
                local[v] = out->next++;
                out->id.emplace(bw.ids[v], local[v]);
                const float* a = sw.xyz.at(bw.ids[v]).data();
                out->vertices.insert(out->vertices.end(), a, a + 3);
                if (f->normals) out->normals.insert(out->normals.end(), a + 3, a + 6);
                if (f->colours) {
                    std::uint8_t rgb[3];
                    std::memcpy(rgb, a + f->stride - 1, 3);
                    out->colours.insert(out->colours.end(), rgb, rgb + 3);
                }
            }
        }
        out->faces[i] = local[v];
        oldest = std::min(oldest, local[v]);
    }
    // Ids the later windows can no longer name: those of the windows before this one.
    for (auto it = out->id.begin(); it != out->id.end();)
        it = it->second < out->first_kept ? out->id.erase(it) : std::next(it);
    out->first_kept = first;
    slab_mesh s{};
    s.slab = out->slabs++;
    s.k0 = static_cast<int>(std::max(0L, b * f->window_layers - f->window_layers / 2));
    s.k1 = static_cast<int>(std::min(static_cast<long>(f->n[2]), b * f->window_layers + f->window_layers / 2));
    s.first_vertex = first;
    s.oldest_vertex = oldest;
    s.nvertices = static_cast<long>(out->vertices.size() / 3);
    s.vertices = out->vertices.data();
    s.nfaces = static_cast<long>(kept);
    s.faces = out->faces.data();
    s.normals = f->normals ? out->normals.data() : nullptr;
    s.colours = f->colours ? out->colours.data() : nullptr;
    s.nwelded = 0;
    s.ndegenerate = f->ndegenerate;
    s.nduplicate = f->nduplicate;
    s.nnonfinite = f->nnonfinite;
    f->ndegenerate = f->nduplicate = f->nnonfinite = 0;
    if (f->triangles_out) {
        out->triangles.resize(9 * kept);
        for (std::size_t i = 0; i < 3 * kept; ++i)
            std::memcpy(&out->triangles[3 * i], &bw.w.xyz[3 * static_cast<std::size_t>(bw.w.faces[i])],
                        3 * sizeof(float));
        s.ntriangles = static_cast<long>(kept);
        s.triangles = out->triangles.data();
    }
    f->tally.after += static_cast<long>(kept);
    return f->down.slab(f->down.ctx, s);
}

// The second pass: the spooled windows read back, their faces regrouped into
// windows shifted by half a window, each simplified to its share and handed on.
int second_pass(simplify_filter* f)
{
    errno = 0;
    if (std::fflush(f->spool) != 0 || std::fseek(f->spool, 0, SEEK_SET) != 0) return spool_failed(f, "read back");
    const double ratio =
        f->first_out > 0 ? std::min(1.0, static_cast<double>(f->target) / static_cast<double>(f->first_out)) : 1.0;
    std::map<long, second_window> open;
    handed_on out;
    std::vector<std::int64_t> ids, faces;
    std::vector<float> xyz, points;
    std::vector<std::int32_t> start;
    const long half = f->window_layers / 2;
    const std::size_t k = static_cast<std::size_t>(f->stride);
    for (long r = 0; r < f->spooled; ++r) {
        spooled_window h;
        if (get(f, &h, sizeof h, 1) < 0) return -1;
        const std::size_t nv = static_cast<std::size_t>(h.nvertices), nf = static_cast<std::size_t>(h.nfaces);
        ids.resize(nv);
        xyz.resize(k * nv);
        faces.resize(3 * nf);
        start.resize(nf + 1);
        points.resize(3 * static_cast<std::size_t>(h.npoints));
        if (get(f, ids.data(), sizeof(std::int64_t), nv) < 0 || get(f, xyz.data(), sizeof(float), k * nv) < 0 ||
            get(f, faces.data(), sizeof(std::int64_t), 3 * nf) < 0 ||
            get(f, start.data(), sizeof(std::int32_t), nf + 1) < 0 ||
            get(f, points.data(), sizeof(float), points.size()) < 0)
            return -1;
        auto at = [&](std::int64_t id) {
            return &xyz[k * static_cast<std::size_t>(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin())];
        };
        for (std::size_t t = 0; t < nf; ++t) {
            const std::int64_t* v = &faces[3 * t];
            const long b = (layer_of(*f, at(v[0]), at(v[1]), at(v[2])) + half) / f->window_layers;
            second_window& sw = open[b];
            for (int c = 0; c < 3; ++c) {
                sw.faces.push_back(v[c]);
                const float* p = at(v[c]);
                std::array<float, 7> a{};
                std::memcpy(a.data(), p, k * sizeof(float));
                sw.xyz.emplace(v[c], a);
            }
            sw.points.insert(sw.points.end(), points.begin() + 3 * start[t], points.begin() + 3 * start[t + 1]);
            sw.point_start.push_back(static_cast<std::int32_t>(sw.points.size() / 3));
        }
        // A shifted window takes faces of the first-pass windows below it and
        // of its own index only.
        while (!open.empty() && open.begin()->first <= h.window) {
            if (second_pass_window(f, open.begin()->first, open.begin()->second, ratio, &out) < 0) return -1;
            open.erase(open.begin());
        }
    }
    while (!open.empty()) {
        if (second_pass_window(f, open.begin()->first, open.begin()->second, ratio, &out) < 0) return -1;
        open.erase(open.begin());
    }
    return 1;
}

int filter_end(void* ctx, bool ok)
{
    auto* f = static_cast<simplify_filter*>(ctx);
    bool failed_here = false;
    if (ok) {
        const double t0 = now_msec();
        try {
            ok = flush_windows(f, f->n[2] / f->window_layers + 1, f->xyz_first) > 0 && second_pass(f) > 0;
        } catch (std::bad_alloc const&) {
            qor::error_line("error: out of host memory in the simplifier's second pass");
            ok = false;
        }
        f->second_pass_msec += now_msec() - t0;
        failed_here = !ok;
    }
    close_spool(f);
    std::vector<float>().swap(f->xyz);
    f->pending.clear();
    const int rc = f->down.end(f->down.ctx, ok);
    return failed_here ? -1 : rc;
}

} // namespace

int simplify_window_layers(int nx, int ny, int nz)
{
    const double layer = static_cast<double>(nx) * static_cast<double>(ny);
    int w = 64;
    while (w > 4 && (static_cast<double>(w) * layer > 524288.0 || 4 * w > nz)) w /= 2;
    return w;
}

void simplify_filter_init(simplify_filter* f, long target, double expected, const float lo[3], const float hi[3],
                          const int n[3], mesh_sink down, bool triangles_out, const char* spool_dir)
{
    f->target = target;
    f->expected = expected;
    double cube = 0.0;
    for (int c = 0; c < 3; ++c) {
        f->lo[c] = lo[c];
        f->hi[c] = hi[c];
        f->n[c] = n[c];
        cube = std::max(cube, (static_cast<double>(hi[c]) - lo[c]) / n[c]);
    }
    f->cube = cube;
    f->tally = simplify_tally{};
    f->tally.cube = cube;
    f->window_layers = simplify_window_layers(n[0], n[1], n[2]);
    f->down = down;
    f->triangles_out = triangles_out;
    f->spool_dir = spool_dir != nullptr && spool_dir[0] != '\0' ? spool_dir : "/tmp";
}

mesh_sink simplify_filter_sink(simplify_filter* f)
{
    mesh_sink s;
    s.ctx = f;
    s.begin = filter_begin;
    s.slab = filter_slab;
    s.end = filter_end;
    return s;
}

void print_simplify_tally(simplify_tally const& t)
{
    std::printf("simplify: %ld triangles to %ld, largest distance %.3g (%.3f cube sizes)\n", t.before, t.after,
                t.largest_distance, t.cube > 0 ? t.largest_distance / t.cube : 0.0);
}

} // namespace fractallevelset
} // namespace qorcuda
