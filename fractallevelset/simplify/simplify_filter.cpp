#include "fractallevelset/simplify/simplify_filter.hpp"

#include "qorbase/hardware_threads.hpp"
#include "qorbase/messages.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <future>
#include <iterator>
#include <malloc.h>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>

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

int put(simplify_filter* f, const void* p, std::size_t size, std::size_t n)
{
    return scratch_put(&f->spool, p, size, n);
}

int get(simplify_filter* f, void* p, std::size_t size, std::size_t n) { return scratch_get(&f->spool, p, size, n); }

// The cube of the centroid of a face (corners a, b, c).
void cube_of(simplify_filter const& f, const float* a, const float* b, const float* c, long cube[3])
{
    for (int x = 0; x < 3; ++x) {
        const double m = (static_cast<double>(a[x]) + b[x] + c[x]) / 3.0;
        const double h = (static_cast<double>(f.hi[x]) - f.lo[x]) / f.n[x];
        const long k = static_cast<long>(std::floor((m - f.lo[x]) / h));
        cube[x] = std::min(std::max(k, 0L), static_cast<long>(f.n[x]) - 1);
    }
}

// The windows of a band along x and y in the second pass: one more where the
// first pass splits, the shift half a window.
long shifted_blocks(simplify_filter const& f, int x) { return f.blocks[x] > 1 ? f.blocks[x] + 1 : 1; }
long shift_of(simplify_filter const& f, int x) { return f.blocks[x] > 1 ? f.block[x] / 2 : 0; }

// The window of a cube in the first pass, and in the second: band by band,
// rows, columns.
long first_window(simplify_filter const& f, const long cube[3])
{
    return (cube[2] / f.window_layers * f.blocks[1] + cube[1] / f.block[1]) * f.blocks[0] + cube[0] / f.block[0];
}
long second_window_of(simplify_filter const& f, const long cube[3])
{
    const long band = (cube[2] + f.window_layers / 2) / f.window_layers;
    const long row = (cube[1] + shift_of(f, 1)) / f.block[1], column = (cube[0] + shift_of(f, 0)) / f.block[0];
    return (band * shifted_blocks(f, 1) + row) * shifted_blocks(f, 0) + column;
}
long first_band(simplify_filter const& f, long window)
{
    return window / (static_cast<long>(f.blocks[0]) * f.blocks[1]);
}
long second_band(simplify_filter const& f, long window)
{
    return window / (shifted_blocks(f, 0) * shifted_blocks(f, 1));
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

} // namespace

// A window as the collapser takes it, from faces of global ids: the ids in
// ascending order become 0, 1, ...
struct built_window {
    collapse_window w;
    std::vector<std::int64_t> ids;
};

// The window's vertices (b->ids, ascending) with their positions and box faces.
template <typename Position>
void build_vertices(simplify_filter const& f, Position at, built_window* b)
{
    const std::size_t nv = b->ids.size();
    b->w.xyz.resize(3 * nv);
    b->w.planes.resize(nv);
    for (std::size_t i = 0; i < nv; ++i) {
        const float* p = at(b->ids[i]);
        std::memcpy(&b->w.xyz[3 * i], p, 3 * sizeof(float));
        b->w.planes[i] = planes_of(f, p);
    }
}

template <typename Id, typename Position>
void build(simplify_filter const& f, std::size_t ncorners, Id id_of, Position at, built_window* b)
{
    b->ids.resize(ncorners);
    for (std::size_t i = 0; i < ncorners; ++i) b->ids[i] = id_of(i);
    std::sort(b->ids.begin(), b->ids.end());
    b->ids.erase(std::unique(b->ids.begin(), b->ids.end()), b->ids.end());
    build_vertices(f, at, b);
    b->w.faces.resize(ncorners);
    for (std::size_t i = 0; i < ncorners; ++i)
        b->w.faces[i] =
            static_cast<std::int32_t>(std::lower_bound(b->ids.begin(), b->ids.end(), id_of(i)) - b->ids.begin());
}

// What a shifted window gathers from the first pass's windows: its faces
// with the points they hold, and the vertices they name with their stride
// floats, once from each first-pass window that names them.
struct second_window {
    std::vector<std::int64_t> faces;
    std::vector<std::int32_t> point_start{0};
    std::vector<float> points;
    std::vector<std::int64_t> ids;
    std::vector<float> attrs;
};

// One window's collapse, run on a thread of its own; what it needs of the
// filter is copied in, so windows run side by side and their results, taken
// in window order, do not depend on how many ran at once. A shifted window
// is built from what it gathered on its thread too.
struct window_job {
    long window = 0;
    long faces = 0; // the window's faces as it came
    built_window b;
    std::vector<float> attrs; // stride floats per id of b.ids
    collapse_limits lim;
    collapse_result r;
    std::unique_ptr<second_window> gathered;
    const simplify_filter* filter = nullptr; // its box faces and stride, for the build
};

// A shifted window built from what it gathered (any copy of a vertex's floats: they are the same).
void build_gathered(simplify_filter const& f, second_window& sw, window_job* j)
{
    const std::size_t k = static_cast<std::size_t>(f.stride);
    std::vector<std::pair<std::int64_t, std::size_t>> by_id(sw.ids.size());
    for (std::size_t i = 0; i < sw.ids.size(); ++i) by_id[i] = {sw.ids[i], i};
    std::sort(by_id.begin(), by_id.end());
    auto at = [&](std::int64_t id) {
        const auto it = std::lower_bound(by_id.begin(), by_id.end(), std::make_pair(id, std::size_t{0}));
        return &sw.attrs[k * it->second];
    };
    build(
        f, sw.faces.size(), [&sw](std::size_t i) { return sw.faces[i]; }, at, &j->b);
    j->attrs.resize(k * j->b.ids.size());
    for (std::size_t i = 0; i < j->b.ids.size(); ++i) std::memcpy(&j->attrs[k * i], at(j->b.ids[i]), k * sizeof(float));
    j->b.w.point_start.swap(sw.point_start);
    j->b.w.points.swap(sw.points);
}

struct running_job {
    std::unique_ptr<window_job> job;
    std::future<void> done;
};

struct simplify_jobs {
    std::deque<running_job> first, second;
};

namespace {

void start(std::deque<running_job>* q, std::unique_ptr<window_job> job)
{
    window_job* j = job.get();
    std::future<void> done = std::async(std::launch::async, [j] {
        if (j->gathered) {
            build_gathered(*j->filter, *j->gathered, j);
            j->gathered.reset();
        }
        j->r = collapse_edges(&j->b.w, j->lim);
    });
    q->push_back(running_job{std::move(job), std::move(done)});
}

// The oldest running window, once done (its exception, out of memory, rethrown).
std::unique_ptr<window_job> finish_oldest(simplify_filter* f, std::deque<running_job>* q)
{
    running_job r = std::move(q->front());
    q->pop_front();
    r.done.get();
    // The window's tables were the threads' own: what they freed goes back.
    malloc_trim(0);
    ++f->tally.windows;
    if (!r.job->r.sound) ++f->tally.unsound;
    f->tally.largest_distance = std::max(f->tally.largest_distance, r.job->r.largest_distance);
    return std::move(r.job);
}

collapse_limits limits_of(simplify_filter const& f, long target)
{
    collapse_limits lim;
    lim.target_faces = target;
    lim.bound = f.bound_cubes * f.cube;
    lim.scale = f.cube;
    return lim;
}

// Windows of the first pass that run at once: as many as the threads, while
// their faces (at full resolution, about 150 bytes each in the collapser and
// the window's copies) stay within a budget; windows of the second pass, whose
// targets make good the shortfall of those at least this many before them.
int first_pass_threads() { return std::max(1, qor::hardware_threads()); }
constexpr long first_pass_faces = 1L << 19;
long running_faces(std::deque<running_job> const& q)
{
    long n = 0;
    for (running_job const& r : q) n += r.job->faces;
    return n;
}
constexpr int second_pass_lag = 8;

// A first-pass window done: its kept faces, the ids they name with their
// vertices and the points they hold, spooled.
int spool_window(simplify_filter* f, window_job const& j)
{
    const built_window& b = j.b;
    const std::size_t k = static_cast<std::size_t>(f->stride);
    const std::size_t kept = b.w.faces.size() / 3;
    f->first_out += static_cast<long>(kept);
    std::vector<std::uint8_t> used(b.ids.size(), 0);
    for (std::int32_t i : b.w.faces) used[static_cast<std::size_t>(i)] = 1;
    std::vector<std::int64_t> ids, gfaces(b.w.faces.size());
    std::vector<float> xyz;
    for (std::size_t i = 0; i < b.ids.size(); ++i)
        if (used[i] != 0) {
            ids.push_back(b.ids[i]);
            xyz.insert(xyz.end(), &j.attrs[k * i], &j.attrs[k * i] + k);
        }
    for (std::size_t i = 0; i < b.w.faces.size(); ++i) gfaces[i] = b.ids[static_cast<std::size_t>(b.w.faces[i])];
    std::vector<std::int32_t> none;
    if (b.w.point_start.empty()) none.assign(kept + 1, 0);
    const std::vector<std::int32_t>& start = b.w.point_start.empty() ? none : b.w.point_start;
    const spooled_window h{j.window, static_cast<long>(ids.size()), static_cast<long>(kept),
                           static_cast<long>(b.w.points.size() / 3)};
    if (put(f, &h, sizeof h, 1) < 0 || put(f, ids.data(), sizeof(std::int64_t), ids.size()) < 0 ||
        put(f, xyz.data(), sizeof(float), xyz.size()) < 0 ||
        put(f, gfaces.data(), sizeof(std::int64_t), gfaces.size()) < 0 ||
        put(f, start.data(), sizeof(std::int32_t), start.size()) < 0 ||
        put(f, b.w.points.data(), sizeof(float), b.w.points.size()) < 0)
        return -1;
    ++f->spooled;
    return 1;
}

// The first pass of a window: its faces' vertices copied out of the store and
// the window simplified, its borders held, to twice its share of the target.
int first_pass_window(simplify_filter* f, long window, simplify_pending& pending)
{
    std::unique_ptr<window_job> j(new window_job);
    j->window = window;
    const std::size_t k = static_cast<std::size_t>(f->stride);
    auto at = [f, k](std::int64_t id) { return &f->xyz[k * static_cast<std::size_t>(id - f->xyz_first)]; };
    // As build does, with the store's slots in place of sorting every corner:
    // each distinct vertex marked, then numbered in ascending order.
    std::vector<std::uint32_t>& faces = pending.faces;
    const std::size_t held = f->xyz.size() / k;
    if (f->slots.size() < held) f->slots.resize(held, -1);
    const std::size_t base = static_cast<std::size_t>(pending.base - f->xyz_first);
    built_window& b = j->b;
    b.ids.clear();
    for (std::uint32_t c : faces)
        if (f->slots[base + c] < 0) {
            f->slots[base + c] = 0;
            b.ids.push_back(pending.base + c);
        }
    std::sort(b.ids.begin(), b.ids.end());
    for (std::size_t i = 0; i < b.ids.size(); ++i)
        f->slots[static_cast<std::size_t>(b.ids[i] - f->xyz_first)] = static_cast<std::int32_t>(i);
    build_vertices(*f, at, &b);
    b.w.faces.resize(faces.size());
    for (std::size_t i = 0; i < faces.size(); ++i) b.w.faces[i] = f->slots[base + faces[i]];
    for (std::int64_t id : b.ids) f->slots[static_cast<std::size_t>(id - f->xyz_first)] = -1;
    j->attrs.resize(k * j->b.ids.size());
    for (std::size_t i = 0; i < j->b.ids.size(); ++i) std::memcpy(&j->attrs[k * i], at(j->b.ids[i]), k * sizeof(float));
    const long nf = static_cast<long>(faces.size() / 3);
    std::vector<std::uint32_t>().swap(faces);
    const double ratio = f->expected > 0 ? std::min(1.0, 2.0 * static_cast<double>(f->target) / f->expected) : 1.0;
    f->first_in += nf;
    j->lim = limits_of(*f, std::min(nf, static_cast<long>(std::llround(ratio * static_cast<double>(nf)))));
    j->faces = nf;
    start(&f->jobs->first, std::move(j));
    while (static_cast<int>(f->jobs->first.size()) >= first_pass_threads() ||
           (f->jobs->first.size() > 1 && running_faces(f->jobs->first) > first_pass_faces))
        if (spool_window(f, *finish_oldest(f, &f->jobs->first)) < 0) return -1;
    return 1;
}

// First-pass windows below `below` are complete: simplify and spool them, and
// let go of the positions no pending face or later slab names.
int flush_windows(simplify_filter* f, long below, std::int64_t oldest_later, bool last = false)
{
    const long first_windows = static_cast<long>(f->blocks[0]) * f->blocks[1];
    while (!f->pending.empty() && f->pending.begin()->first < below * first_windows) {
        auto it = f->pending.begin();
        if (first_pass_window(f, it->first, it->second) < 0) return -1;
        f->pending.erase(it);
    }
    while (last && !f->jobs->first.empty())
        if (spool_window(f, *finish_oldest(f, &f->jobs->first)) < 0) return -1;
    std::int64_t keep = oldest_later;
    for (auto const& kv : f->pending) keep = std::min(keep, kv.second.least);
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
    // Position, weld key (in four floats' room), normal, colour (its 3 bytes in a float's room).
    f->stride = 3 + 4 + (f->normals ? 3 : 0) + (f->colours ? 1 : 0);
    f->keyless = false;
    // The second pass hands on one slab per shifted window.
    down.nslabs = (f->n[2] + f->window_layers / 2 - 1) / f->window_layers + 1;
    if (f->down.begin(f->down.ctx, down) < 0) return -1;
    return scratch_open(&f->spool, f->spool_dir, "simplifier's", "simplify");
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
        // Each vertex as stride floats: position, weld key, normal, colour.
        const std::size_t k = static_cast<std::size_t>(f->stride);
        if (s.nvertices > 0 && s.vertex_keys == nullptr) f->keyless = true;
        const std::size_t at0 = f->xyz.size();
        f->xyz.resize(at0 + k * static_cast<std::size_t>(s.nvertices));
        for (long i = 0; i < s.nvertices; ++i) {
            float* d = &f->xyz[at0 + k * static_cast<std::size_t>(i)];
            std::memcpy(d, s.vertices + 3 * i, 3 * sizeof(float));
            if (s.vertex_keys != nullptr)
                std::memcpy(d + 3, s.vertex_keys + i, sizeof(weld_key));
            else
                std::memset(d + 3, 0, sizeof(weld_key));
            if (f->normals) std::memcpy(d + 7, s.normals + 3 * i, 3 * sizeof(float));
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
            long cube[3];
            cube_of(*f, at(v[0]), at(v[1]), at(v[2]), cube);
            auto it = f->pending.find(first_window(*f, cube));
            if (it == f->pending.end()) {
                it = f->pending.emplace(first_window(*f, cube), simplify_pending{}).first;
                it->second.base = f->xyz_first;
                it->second.least = v[0];
            }
            simplify_pending& p = it->second;
            for (int c = 0; c < 3; ++c) {
                if (v[c] - p.base > static_cast<std::int64_t>(UINT32_MAX)) {
                    qor::error_line("error: slab %ld's window spans more vertices than the simplifier counts", s.slab);
                    return -1;
                }
                p.faces.push_back(static_cast<std::uint32_t>(v[c] - p.base));
                p.least = std::min(p.least, v[c]);
            }
        }
    } catch (std::bad_alloc const&) {
        qor::error_line("error: out of host memory in the simplifier at slab %ld", s.slab);
        return -1;
    }
    f->tally.before += s.nfaces;
    f->second_pass_msec += now_msec() - t0;
    return 1;
}

struct handed_on {
    std::unordered_map<std::int64_t, std::int64_t> id; // first-pass id to the id handed on
    std::int64_t next = 0;
    long band = -1;              // the band being gathered into a slab
    std::int64_t band_first = 0; // its first id
    long previous_band = -1;     // the band handed on before it
    std::int64_t previous_first = 0;
    std::int64_t oldest = 0; // the least id its faces name
    long slabs = 0;
    long second_in = 0;
    std::vector<long> targets, outs; // of each shifted window, in order
    std::vector<float> vertices, normals, triangles;
    std::vector<std::uint8_t> colours;
    std::vector<weld_key> keys;
    std::vector<std::int64_t> faces;
};

// The band gathered handed on as one slab.
int hand_on_band(simplify_filter* f, handed_on* out)
{
    if (out->band < 0) return 1;
    const long b = out->band;
    const long kept = static_cast<long>(out->faces.size() / 3);
    slab_mesh s{};
    s.slab = out->slabs++;
    s.k0 = static_cast<int>(std::max(0L, b * f->window_layers - f->window_layers / 2));
    s.k1 = static_cast<int>(std::min(static_cast<long>(f->n[2]), b * f->window_layers + f->window_layers / 2));
    s.first_vertex = out->band_first;
    s.oldest_vertex = out->oldest;
    s.nvertices = static_cast<long>(out->vertices.size() / 3);
    s.vertices = out->vertices.data();
    s.vertex_keys = f->keyless ? nullptr : out->keys.data();
    s.nfaces = kept;
    s.faces = out->faces.data();
    s.normals = f->normals ? out->normals.data() : nullptr;
    s.colours = f->colours ? out->colours.data() : nullptr;
    s.nwelded = 0;
    s.ndegenerate = f->ndegenerate;
    s.nduplicate = f->nduplicate;
    s.nnonfinite = f->nnonfinite;
    f->ndegenerate = f->nduplicate = f->nnonfinite = 0;
    if (f->triangles_out) {
        s.ntriangles = kept;
        s.triangles = out->triangles.data();
    }
    f->tally.after += kept;
    const int rc = f->down.slab(f->down.ctx, s);
    out->vertices.clear();
    out->keys.clear();
    out->normals.clear();
    out->colours.clear();
    out->faces.clear();
    out->triangles.clear();
    return rc;
}

// A shifted window done: its faces join its band's slab, their vertices
// numbered in order of first use. A band's slab is handed on when the next
// band's first window is done.
int hand_on(simplify_filter* f, window_job const& j, handed_on* out)
{
    const built_window& bw = j.b;
    const long band = second_band(*f, j.window);
    const std::size_t kept = bw.w.faces.size() / 3;
    const std::size_t k = static_cast<std::size_t>(f->stride);
    out->outs.push_back(static_cast<long>(kept));
    if (band != out->band) {
        if (hand_on_band(f, out) < 0) return -1;
        // A vertex on a first-pass band's border is named by faces of both
        // bands beside it, which the shifted bands b - 1, b and b + 1 take:
        // ids first handed on in the two bands below this one stay.
        std::int64_t keep = out->next;
        if (out->band >= band - 2) keep = out->band_first;
        if (out->previous_band >= band - 2) keep = out->previous_first;
        for (auto it = out->id.begin(); it != out->id.end();)
            it = it->second < keep ? out->id.erase(it) : std::next(it);
        out->previous_band = out->band;
        out->previous_first = out->band_first;
        out->band = band;
        out->band_first = out->next;
        out->oldest = out->next;
    }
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
                const float* a = &j.attrs[k * v];
                out->vertices.insert(out->vertices.end(), a, a + 3);
                weld_key key;
                std::memcpy(&key, a + 3, sizeof key);
                out->keys.push_back(key);
                if (f->normals) out->normals.insert(out->normals.end(), a + 7, a + 10);
                if (f->colours) {
                    std::uint8_t rgb[3];
                    std::memcpy(rgb, a + f->stride - 1, 3);
                    out->colours.insert(out->colours.end(), rgb, rgb + 3);
                }
            }
        }
        out->faces.push_back(local[v]);
        out->oldest = std::min(out->oldest, local[v]);
        if (f->triangles_out) {
            const float* p = &bw.w.xyz[3 * v];
            out->triangles.insert(out->triangles.end(), p, p + 3);
        }
    }
    return 1;
}

// Faces of the windows of the second pass running at once, at most.
constexpr long second_pass_faces = 1L << 19;

// A shifted window started: its target is its share of the target over the
// windows so far, less what those at least second_pass_lag before it kept and
// what the nearer ones are to keep.
int second_pass_window(simplify_filter* f, long b, second_window& sw, double ratio, handed_on* out)
{
    const long n = static_cast<long>(out->targets.size());
    while (!f->jobs->second.empty() && static_cast<long>(out->outs.size()) <= n - second_pass_lag)
        if (hand_on(f, *finish_oldest(f, &f->jobs->second), out) < 0) return -1;
    std::unique_ptr<window_job> j(new window_job);
    j->window = b;
    const long nf = static_cast<long>(sw.faces.size() / 3);
    j->gathered.reset(new second_window);
    std::swap(*j->gathered, sw);
    j->filter = f;
    out->second_in += nf;
    long planned = 0;
    for (long i = 0; i < n; ++i) planned += i <= n - second_pass_lag ? out->outs[i] : out->targets[i];
    const long want = static_cast<long>(std::llround(ratio * static_cast<double>(out->second_in)));
    const long target = std::min(nf, std::max(want - planned, 0L));
    out->targets.push_back(target);
    j->lim = limits_of(*f, target);
    j->faces = nf;
    start(&f->jobs->second, std::move(j));
    while (static_cast<int>(f->jobs->second.size()) >= std::min(qor::hardware_threads(), second_pass_lag) ||
           (f->jobs->second.size() > 1 && running_faces(f->jobs->second) > second_pass_faces))
        if (hand_on(f, *finish_oldest(f, &f->jobs->second), out) < 0) return -1;
    return 1;
}

// The second pass: the spooled windows read back, their faces regrouped into
// shifted windows, each simplified to its share and handed on by bands.
int second_pass(simplify_filter* f)
{
    if (scratch_rewind(&f->spool) < 0) return -1;
    f->tally.first_kept = f->first_out;
    const double ratio =
        f->first_out > 0 ? std::min(1.0, static_cast<double>(f->target) / static_cast<double>(f->first_out)) : 1.0;
    std::map<long, second_window> open;
    handed_on out;
    std::vector<std::int64_t> ids, faces;
    std::vector<float> xyz, points;
    std::vector<std::int32_t> start;
    std::vector<long> last;
    const std::size_t k = static_cast<std::size_t>(f->stride);
    for (long r = 0; r < f->spooled; ++r) {
        spooled_window h;
        if (get(f, &h, sizeof h, 1) < 0) return -1;
        // A shifted band takes faces of the first pass's bands below it and
        // of its own index only: those below this record's band are complete.
        const long band = first_band(*f, h.window);
        while (!open.empty() && second_band(*f, open.begin()->first) < band) {
            if (second_pass_window(f, open.begin()->first, open.begin()->second, ratio, &out) < 0) return -1;
            open.erase(open.begin());
        }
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
        auto index_of = [&](std::int64_t id) {
            return static_cast<std::size_t>(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin());
        };
        auto at = [&](std::int64_t id) { return &xyz[k * index_of(id)]; };
        // Each vertex joins a shifted window's list once while the faces
        // naming it in a row are that window's.
        last.assign(nv, -1);
        for (std::size_t t = 0; t < nf; ++t) {
            const std::int64_t* v = &faces[3 * t];
            long cube[3];
            cube_of(*f, at(v[0]), at(v[1]), at(v[2]), cube);
            const long b = second_window_of(*f, cube);
            second_window& sw = open[b];
            for (int c = 0; c < 3; ++c) {
                sw.faces.push_back(v[c]);
                const std::size_t i = index_of(v[c]);
                if (last[i] == b) continue;
                last[i] = b;
                sw.ids.push_back(v[c]);
                sw.attrs.insert(sw.attrs.end(), &xyz[k * i], &xyz[k * i] + k);
            }
            sw.points.insert(sw.points.end(), points.begin() + 3 * start[t], points.begin() + 3 * start[t + 1]);
            sw.point_start.push_back(static_cast<std::int32_t>(sw.points.size() / 3));
        }
    }
    while (!open.empty()) {
        if (second_pass_window(f, open.begin()->first, open.begin()->second, ratio, &out) < 0) return -1;
        open.erase(open.begin());
    }
    while (!f->jobs->second.empty())
        if (hand_on(f, *finish_oldest(f, &f->jobs->second), &out) < 0) return -1;
    return hand_on_band(f, &out);
}

int filter_end(void* ctx, bool ok)
{
    auto* f = static_cast<simplify_filter*>(ctx);
    bool failed_here = false;
    if (ok) {
        const double t0 = now_msec();
        try {
            ok = flush_windows(f, f->n[2] / f->window_layers + 1, f->xyz_first, true) > 0 && second_pass(f) > 0;
        } catch (std::bad_alloc const&) {
            qor::error_line("error: out of host memory in the simplifier's second pass");
            ok = false;
        }
        f->second_pass_msec += now_msec() - t0;
        failed_here = !ok;
    }
    // A failed run's windows still running are waited for.
    for (auto* q : {&f->jobs->first, &f->jobs->second})
        for (running_job& r : *q) r.done.wait();
    f->jobs->first.clear();
    f->jobs->second.clear();
    scratch_close(&f->spool);
    std::vector<float>().swap(f->xyz);
    std::vector<std::int32_t>().swap(f->slots);
    f->pending.clear();
    const int rc = f->down.end(f->down.ctx, ok);
    return failed_here ? -1 : rc;
}

} // namespace

int simplify_window_layers(int nx, int ny, int nz)
{
    const double layer = static_cast<double>(nx) * static_cast<double>(ny);
    int w = 64;
    while (w > 4 && (static_cast<double>(w) * layer > 2097152.0 || 4 * w > nz)) w /= 2;
    return w;
}

int simplify_window_block(int nx, int ny, int layers)
{
    const int wide = std::max(1, std::max(nx, ny));
    int b = 1 << 30;
    while (b > 32 && static_cast<double>(b) * b * layers > 32768.0) b /= 2;
    return std::min(b, wide);
}

simplify_need simplify_estimate(const int n[3], double faces, double vertices, double target, bool normals,
                                bool colours)
{
    simplify_need need;
    if (!(faces > 0) || !(target > 0)) return need;
    const double stride = 3 + 4 + (normals ? 3 : 0) + (colours ? 1 : 0);
    const int layers = simplify_window_layers(n[0], n[1], n[2]);
    const double bands = std::max(1.0, std::ceil(static_cast<double>(n[2]) / layers));
    const double per_face = vertices / faces;
    // The first pass keeps about twice the target, its borders whole.
    const double first_out = std::min(faces, 2.0 * target);
    const double kept_vertices = per_face * first_out;
    const double removed = std::max(0.0, vertices - kept_vertices);
    // The densest band pending at full resolution (ids and the vertices' floats),
    // the windows in flight (the collapser and the window's copies) and the
    // second pass's two shifted bands with their vertices in a map and the
    // removed vertices they hold.
    const double band = std::min(faces, 1.5 * faces / bands);
    const double pending = band * (12.0 + per_face * 4.0 * stride);
    const double flight = 150.0 * std::min(faces, static_cast<double>(first_pass_faces));
    const double second = std::min(1.0, 2.0 / bands) * (first_out * (28.0 + per_face * 90.0) + 16.0 * removed);
    // Freed tables the allocator has not given back yet.
    need.memory = 1.25 * (std::max(pending, second) + flight);
    // A first-pass window: a header, ids and floats of its vertices, the
    // faces' ids, each face's first point and the points.
    need.spool = first_out * (24.0 + 4.0) + kept_vertices * (8.0 + 4.0 * stride) + 12.0 * removed;
    need.vertices = per_face * std::min(faces, target);
    return need;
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
    const int block = simplify_window_block(n[0], n[1], f->window_layers);
    for (int x = 0; x < 2; ++x) {
        f->block[x] = std::min(block, std::max(1, n[x]));
        f->blocks[x] = (n[x] + f->block[x] - 1) / f->block[x];
    }
    f->down = down;
    f->triangles_out = triangles_out;
    f->jobs = std::make_shared<simplify_jobs>();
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
