#include "fractallevelset/lattice/pipeline.hpp"

#include "fractallevelset/lattice/passes.hpp"
#include "fractallevelset/lattice/vertex_ids.hpp"
#include "qorcuda/qorcu_device.hpp"
#include "qorbase/messages.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

namespace {

using run_clock = std::chrono::steady_clock;

double msec_since(run_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(run_clock::now() - t0).count();
}

std::size_t align8(std::size_t n) { return (n + 7) & ~static_cast<std::size_t>(7); }

// The per-chunk arrays of the cube passes.
enum chunk_int : int { c_counts, c_nan, c_wcounts, c_wkept, c_wflat, c_wcoincident, c_wnonfinite, c_wlost, chunk_ints };

// Byte offsets of a slab's axis tables and value lattices in their buffer.
struct lattice_layout {
    std::size_t axes;
    std::size_t values[lattice_kinds];
    std::size_t total;
};

lattice_layout lattice_layout_for(slab_lattices const& s)
{
    lattice_layout L{};
    L.axes = 0;
    std::size_t at = align8(sizeof(float) * static_cast<std::size_t>(lattice_axes_entries(s)));
    for (int kind = 0; kind < lattice_kinds; ++kind) {
        L.values[kind] = at;
        at = align8(at + sizeof(float) * static_cast<std::size_t>(lattice_layers(s, kind)) *
                             static_cast<std::size_t>(lattice_layer_points(s, kind)));
    }
    L.total = at;
    return L;
}

// Byte offsets of the parts of one slab's device work buffer.
struct slab_layout {
    std::size_t ints[chunk_ints];
    std::size_t offsets, woffsets, area;
    std::size_t vbits, vbase, row_counts, row_base; // the vertex table (welded runs)
    std::size_t total;
};

slab_layout layout_for(slab_lattices const& s, int nchunks, bool welded)
{
    slab_layout L{};
    std::size_t at = 0;
    auto take = [&at](std::size_t bytes) {
        const std::size_t here = at;
        at = align8(at + bytes);
        return here;
    };
    const std::size_t n = static_cast<std::size_t>(nchunks);
    // The welded arrays in welded runs only (unused ones share the first).
    for (int i = 0; i < chunk_ints; ++i)
        L.ints[i] = i == c_counts || i == c_nan || welded ? take(sizeof(int) * n) : L.ints[c_counts];
    L.offsets = take(sizeof(long) * n);
    L.woffsets = take(sizeof(long) * n);
    L.area = take(sizeof(double) * n);
    if (welded) {
        const std::size_t words = static_cast<std::size_t>(vertex_table_words(s.nx, s.ny, s.nl));
        const std::size_t rows = static_cast<std::size_t>(vertex_rows(s.ny, s.nl));
        L.vbits = take(sizeof(std::uint64_t) * words);
        L.vbase = take(sizeof(std::int64_t) * words);
        L.row_counts = take(sizeof(long) * rows);
        L.row_base = take(sizeof(std::int64_t) * rows);
    }
    L.total = at;
    return L;
}

// A buffer of room elements, reallocated only when short: repeated
// allocations of changing sizes fragment the host heap, and on a GPU each
// allocation and release waits for the device.
template <typename T>
struct host_buffer {
    T* p = nullptr;
    std::size_t room = 0;

    // Room for n, or for want when reallocated; false when out of memory.
    bool fit(std::size_t n, std::size_t want)
    {
        if (p != nullptr && room >= n) return true;
        release();
        p = new (std::nothrow) T[want > 0 ? want : 1];
        if (p == nullptr) return false;
        room = want;
        return true;
    }
    bool fit(std::size_t n) { return fit(n, n); }
    void release()
    {
        delete[] p;
        p = nullptr;
        room = 0;
    }
};

template <typename T>
struct device_buffer {
    T* p = nullptr;
    std::size_t room = 0;

    bool fit(std::size_t n, std::size_t want)
    {
        if (p != nullptr && room >= n) return true;
        release();
        if (device::malloc_n(&p, want > 0 ? want : 1) != device::success || p == nullptr) {
            // The failure is reported here; it must not stay behind as the thread's last error.
            device::get_last_error();
            p = nullptr;
            return false;
        }
        room = want;
        return true;
    }
    bool fit(std::size_t n) { return fit(n, n); }
    void release()
    {
        if (p != nullptr) device::free(p);
        p = nullptr;
        room = 0;
    }
};

// Mesh buffers get a quarter more than asked, for the slabs that follow.
std::size_t with_headroom(std::size_t n) { return n + n / 4; }

// Everything one slab holds, kept from slab to slab (grown when a slab needs
// more) so that a run allocates about once instead of once a slab. Released
// by release().
struct slab_buffers {
    device_buffer<char> work; // axes, lattices, chunk arrays, vertex table
    device_buffer<float> dtriangles;
    device_buffer<std::int64_t> dfaces;
    device_buffer<float> dcorners;
    device_buffer<weld_key> dkeys;
    device_buffer<float> dvertices;
    device_buffer<weld_key> dvertex_keys;
    host_buffer<int> ints[chunk_ints]; // host chunk arrays
    host_buffer<long> offsets, woffsets;
    host_buffer<double> area;
    host_buffer<long> row_counts;
    host_buffer<std::int64_t> row_base;
    host_buffer<float> triangles; // the host mesh handed to the sinks
    host_buffer<std::int64_t> faces;
    host_buffer<float> corners;
    host_buffer<weld_key> keys;
    host_buffer<float> vertices;
    host_buffer<weld_key> vertex_keys;

    void release()
    {
        work.release();
        dtriangles.release();
        dfaces.release();
        dcorners.release();
        dkeys.release();
        dvertices.release();
        dvertex_keys.release();
        for (auto& a : ints) a.release();
        offsets.release();
        woffsets.release();
        area.release();
        row_counts.release();
        row_base.release();
        triangles.release();
        faces.release();
        corners.release();
        keys.release();
        vertices.release();
        vertex_keys.release();
    }
};

bool copy(void* dst, const void* src, std::size_t bytes, int kind)
{
    if (bytes == 0 || device::memcpy(dst, src, bytes, kind) == device::success) return true;
    device::get_last_error();
    return false;
}

bool copy_to_host(void* dst, const void* src, std::size_t bytes)
{
    return copy(dst, src, bytes, device::copy_device_to_host);
}
bool copy_to_device(void* dst, const void* src, std::size_t bytes)
{
    return copy(dst, src, bytes, device::copy_host_to_device);
}

// The first n elements of device buffer d where the host reads them: on the
// host backend device memory is host memory, so d itself (no second copy of
// the mesh); otherwise h, grown when short, filled from d. Returns 1, -1 when
// h cannot be grown, -2 when the copy fails.
template <typename T>
int host_view(host_buffer<T>& h, device_buffer<T> const& d, std::size_t n, T** out)
{
    *out = d.p;
    if (device::runs_on_host()) return 1;
    if (!h.fit(n, with_headroom(n))) return -1;
    if (!copy_to_host(h.p, d.p, sizeof(T) * n)) return -2;
    *out = h.p;
    return 1;
}

// One slab in the making: its lattices, the device arrays of its passes.
struct slab_work {
    slab_lattices s;
    slab_layout L;
    int nchunks;
    slab_pass_buffers p;
    vertex_pass_buffers v;
    long ntriangles; // reference triangles
    long nwelded;    // welded triangles before drops
};

// What the vertex numbering carries between slabs: the marks and word ids of
// the top plane of the layer below, every row of it (tiles take their rows),
// and the lower part of the last row of every sheet of the tile before.
struct vertex_carry {
    std::vector<std::uint64_t> bits;
    std::vector<std::int64_t> base;
    std::vector<std::uint64_t> row_bits;
    std::vector<std::int64_t> row_base;
};

// Copies the lower parts of row b of every sheet of table t, one after
// another, to the device from the carry's row vectors, or from the device to
// them. False when a copy fails.
bool copy_lower_parts(vertex_table const& t, int b, vertex_carry& c, bool to_device)
{
    std::size_t at = 0;
    for (int h = 0; h < vertex_sheets(t.nl); ++h) {
        const long word = vertex_row_word(t, h, b, 0);
        const std::size_t n = static_cast<std::size_t>(vertex_table_part_words(t, h, 0));
        const bool ok = to_device ? copy_to_device(t.bits + word, c.row_bits.data() + at, sizeof(std::uint64_t) * n) &&
                                        copy_to_device(t.base + word, c.row_base.data() + at, sizeof(std::int64_t) * n)
                                  : copy_to_host(c.row_bits.data() + at, t.bits + word, sizeof(std::uint64_t) * n) &&
                                        copy_to_host(c.row_base.data() + at, t.base + word, sizeof(std::int64_t) * n);
        if (!ok) return false;
        at += n;
    }
    return true;
}

// Hands slab_mesh m to every sink: the first on this thread, the others each
// on a thread of its own beside it (they share nothing but the slab, which
// they only read, and report through this thread's message capture), in order
// when a thread cannot be started. Returns 1 or -1.
int to_sinks(mesh_sink* sinks, int nsinks, slab_mesh const& m)
{
    if (nsinks <= 1) return nsinks == 0 || sinks[0].slab(sinks[0].ctx, m) == 1 ? 1 : -1;
    std::vector<int> ok(static_cast<std::size_t>(nsinks), 0);
    std::vector<std::thread> beside;
    const qor::message_capture capture = qor::thread_message_capture();
    int i = 1;
    try {
        beside.reserve(static_cast<std::size_t>(nsinks - 1));
        for (; i < nsinks; ++i)
            beside.emplace_back([&sinks, &ok, &m, i, capture] {
                qor::set_thread_message_capture(capture);
                ok[static_cast<std::size_t>(i)] = sinks[i].slab(sinks[i].ctx, m);
            });
    } catch (...) {
        // Fewer threads than sinks: the rest run here, after the first.
    }
    ok[0] = sinks[0].slab(sinks[0].ctx, m);
    for (int k = i; k < nsinks; ++k) ok[static_cast<std::size_t>(k)] = sinks[k].slab(sinks[k].ctx, m);
    for (auto& t : beside) t.join();
    for (int r : ok)
        if (r != 1) return -1;
    return 1;
}

// Write-behind: a second thread hands each finished slab to the sinks while
// the next one is computed. One slab waits at most; its buffers are released
// once the sinks have had it.
class slab_writer {
public:
    slab_writer(mesh_sink* sinks, int nsinks) : sinks_(sinks), nsinks_(nsinks) {}
    ~slab_writer() { finish(); }

    // Starts the thread, reporting through the caller's message capture;
    // false when it cannot be started.
    bool start()
    {
        const qor::message_capture capture = qor::thread_message_capture();
        try {
            thread_ = std::thread([this, capture] {
                qor::set_thread_message_capture(capture);
                loop();
            });
        } catch (...) {
            return false;
        }
        return true;
    }

    // Waits until the previous slab is written, then queues this one (taking
    // its buffers). Returns -1, and takes nothing, once a sink has failed.
    int hand(slab_buffers& b, slab_mesh const& m)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [this] { return !busy_; });
        if (status_ != 1) return -1;
        // The caller gets back the buffers of the slab written before.
        std::swap(buffers_, b);
        mesh_ = m;
        busy_ = true;
        work_.notify_one();
        return 1;
    }

    // Waits for the last slab and stops the thread; returns 1 when every slab
    // reached every sink.
    int finish()
    {
        if (thread_.joinable()) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                idle_.wait(lock, [this] { return !busy_; });
                quit_ = true;
            }
            work_.notify_one();
            thread_.join();
        }
        buffers_.release();
        return status_;
    }

    double msec() const { return msec_; }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            work_.wait(lock, [this] { return busy_ || quit_; });
            if (!busy_) return;
            lock.unlock();
            const run_clock::time_point t0 = run_clock::now();
            const int ok = to_sinks(sinks_, nsinks_, mesh_);
            const double took = msec_since(t0);
            lock.lock();
            msec_ += took;
            if (ok != 1) status_ = -1;
            busy_ = false;
            idle_.notify_all();
        }
    }

    mesh_sink* sinks_;
    int nsinks_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable work_, idle_;
    bool busy_ = false;
    bool quit_ = false;
    int status_ = 1;
    slab_buffers buffers_;
    slab_mesh mesh_{};
    double msec_ = 0.0;
};

// The run: the request, the plan, the sinks and what is carried between slabs.
struct lattice_runner {
    lattice_request const& req;
    marchingtet_pars pars;
    lattice_plan plan;
    mesh_sink* sinks;
    int nsinks;
    bool meshing;
    lattice_result r;
    // Top corner and z-face layers of the layer below, every row.
    float* carry = nullptr;
    int carry_corner = 0;
    int carry_zface = 0;
    int first_layer = 0; // the run's first layer: nothing is carried into it
    vertex_carry vcarry;
    std::int64_t next_vertex = 0; // id of the next slab's first vertex
    std::int64_t layer_first = 0; // id of the first vertex of the current layer (or slab of layers)
    std::int64_t below_first = 0; // the same for the layer below
    int layer_k0 = -1;            // the layer layer_first belongs to

    lattice_runner(lattice_request const& q, mesh_sink* s, int n) : req(q), pars(q.mesh), plan(), sinks(s), nsinks(n)
    {
        meshing = q.triangles || q.welded;
        r = lattice_result();
        pars.fpars = q.field.fp;
    }

    int fail(const char* what)
    {
        qor::error_line("lattice_run error: %s", what);
        return -1;
    }

    int prepare_slab(long slab, device_buffer<char>& lattices, slab_work& w, bool has_next);
    int run_slab(long slab, slab_work& w, slab_buffers& b, slab_mesh& m, bool has_next);
    int place_lattices(long slab, device_buffer<char>& lattices, slab_work& w);
    int place_passes(slab_buffers& b, slab_work& w);
    int sample_slab(slab_work& w, bool has_next);
    int number_vertices(slab_work& w, slab_buffers& b, slab_mesh& m, bool has_next);
    bool z_carried(slab_work const& w) const { return w.s.k0 > first_layer; }
    bool y_carried(slab_work const& w) const { return w.s.j0 > 0; }
    int count_cubes(slab_work& w, slab_buffers& b);
    int fill_cubes(slab_work& w, slab_buffers& b);
    int take_mesh(slab_work& w, slab_buffers& b, slab_mesh& m);
    int take_area(slab_work& w, slab_buffers& b, slab_mesh& m);
};

// The slab's lattices and the parts of its work buffer.
// The slab's lattices, in their own buffer: the next slab's are sampled while
// this one's cubes are walked.
int lattice_runner::place_lattices(long slab, device_buffer<char>& lattices, slab_work& w)
{
    slab_lattices& s = w.s;
    s = slab_lattices{};
    const lattice_slab_place place = lattice_place_of(plan, pars, slab);
    s.nx = pars.Nx;
    s.ny = place.ny;
    s.k0 = place.k0;
    s.nl = place.nl;
    s.j0 = place.j0;
    const lattice_layout LL = lattice_layout_for(s);
    if (!lattices.fit(LL.total)) return fail("failed to allocate the slab's sample lattices");
    char* at = lattices.p;
    s.axes.xcorner = reinterpret_cast<float*>(at + LL.axes);
    s.axes.xmid = s.axes.xcorner + (s.nx + 1);
    s.axes.ycorner = s.axes.xmid + s.nx;
    s.axes.ymid = s.axes.ycorner + (s.ny + 1);
    s.axes.zcorner = s.axes.ymid + s.ny;
    s.axes.zmid = s.axes.zcorner + (s.nl + 1);
    for (int kind = 0; kind < lattice_kinds; ++kind) s.values[kind] = reinterpret_cast<float*>(at + LL.values[kind]);
    return 1;
}

// The parts of the slab's work buffer: chunk arrays and vertex table.
int lattice_runner::place_passes(slab_buffers& b, slab_work& w)
{
    slab_lattices const& s = w.s;
    w.nchunks = lattice_chunks_per_layer(s.nx, s.ny) * s.nl;
    w.L = layout_for(s, w.nchunks, req.welded);
    if (!b.work.fit(w.L.total)) return fail("failed to allocate the slab's pass buffers");
    char* at = b.work.p;
    slab_pass_buffers& p = w.p;
    p = slab_pass_buffers{};
    p.nchunks = w.nchunks;
    p.counts = reinterpret_cast<int*>(at + w.L.ints[c_counts]);
    p.nan = reinterpret_cast<int*>(at + w.L.ints[c_nan]);
    p.wcounts = req.welded ? reinterpret_cast<int*>(at + w.L.ints[c_wcounts]) : nullptr;
    p.cap = req.welded && req.weld_cap;
    p.area = reinterpret_cast<double*>(at + w.L.area);
    const std::size_t n = static_cast<std::size_t>(w.nchunks);
    for (auto& a : b.ints)
        if (!a.fit(n)) return fail("failed to allocate the slab's chunk arrays");
    if (!b.offsets.fit(n) || !b.woffsets.fit(n) || !b.area.fit(n))
        return fail("failed to allocate the slab's chunk arrays");
    w.ntriangles = w.nwelded = 0;
    return 1;
}

// The field at every sample point of the slab not carried from the layer
// below; the top plane kept for the layer above (has_next: it is in the run).
// A tile takes its rows of the carried plane and gives back the rows it owns:
// all but its last corner row, which the next tile still reads as its bottom
// (the layer's last tile gives that one too).
int lattice_runner::sample_slab(slab_work& w, bool has_next)
{
    slab_lattices const& s = w.s;
    const bool carried = z_carried(w);
    const std::size_t row = static_cast<std::size_t>(s.nx + 1), zrow = static_cast<std::size_t>(s.nx);
    const std::size_t j0 = static_cast<std::size_t>(s.j0), ny = static_cast<std::size_t>(s.ny);
    if (carried &&
        (!copy_to_device(s.values[lattice_corner], carry + j0 * row, sizeof(float) * (ny + 1) * row) ||
         !copy_to_device(s.values[lattice_zface], carry + carry_corner + j0 * zrow, sizeof(float) * ny * zrow)))
        return fail("failed to copy the carried layer to the device");
    if (lattice_fill_axes(pars, s) != 1) return -1;
    if (lattice_sample(req.field, s, carried ? 1 : 0) != 1) return -1;
    r.evaluations += lattice_sample_points(s, carried ? 1 : 0);
    if (has_next) {
        const bool last_tile = s.j0 + s.ny == pars.Ny;
        const float* top_corner =
            s.values[lattice_corner] + static_cast<long>(s.nl) * lattice_layer_points(s, lattice_corner);
        const float* top_zface =
            s.values[lattice_zface] + static_cast<long>(s.nl) * lattice_layer_points(s, lattice_zface);
        if (!copy_to_host(carry + j0 * row, top_corner, sizeof(float) * (last_tile ? ny + 1 : ny) * row) ||
            !copy_to_host(carry + carry_corner + j0 * zrow, top_zface, sizeof(float) * ny * zrow))
            return fail("failed to copy the slab's top layer to the host");
    }
    return 1;
}

// Marks the slots holding vertices, scans the row parts' counts into ids in
// id order, and computes the new vertices in id order. Sheet 0 comes from the
// layer below when it was carried, row 0's lower parts from the tile before;
// the top plane and the last row's lower parts are kept for the slabs after.
int lattice_runner::number_vertices(slab_work& w, slab_buffers& b, slab_mesh& m, bool has_next)
{
    slab_lattices const& s = w.s;
    char* at = b.work.p;
    vertex_pass_buffers& v = w.v;
    v = vertex_pass_buffers{};
    v.t = vertex_table_for(s.nx, s.ny, s.nl);
    v.t.cap_ny = req.welded && req.weld_cap ? req.mesh.Ny : -1;
    v.t.cap_nz = req.welded && req.weld_cap ? req.mesh.Nz : -1;
    v.t.bits = reinterpret_cast<std::uint64_t*>(at + w.L.vbits);
    v.t.base = reinterpret_cast<std::int64_t*>(at + w.L.vbase);
    v.rows = vertex_rows(s.ny, s.nl);
    v.z_carried = z_carried(w);
    v.y_carried = y_carried(w);
    v.wcounts = w.p.wcounts;
    v.row_counts = reinterpret_cast<long*>(at + w.L.row_counts);
    v.row_base = reinterpret_cast<const std::int64_t*>(at + w.L.row_base);
    v.first_vertex = next_vertex;
    if (s.k0 != layer_k0) {
        below_first = layer_first;
        layer_first = next_vertex;
        layer_k0 = s.k0;
    }
    const std::size_t pw = static_cast<std::size_t>(vertex_row_words(s.nx, true));
    const std::size_t plane = static_cast<std::size_t>(s.ny + 1) * pw;
    const std::size_t from = static_cast<std::size_t>(s.j0) * pw;
    if (v.z_carried && (!copy_to_device(v.t.bits, vcarry.bits.data() + from, sizeof(std::uint64_t) * plane) ||
                        !copy_to_device(v.t.base, vcarry.base.data() + from, sizeof(std::int64_t) * plane)))
        return fail("failed to copy the carried vertex ids to the device");
    if (v.y_carried && !copy_lower_parts(v.t, 0, vcarry, true))
        return fail("failed to copy the carried vertex ids to the device");
    if (lattice_mark_vertices(s, v) != 1) return -1;

    // The row parts' ids: an exclusive scan of their counts in id order.
    const std::size_t rows = static_cast<std::size_t>(v.rows);
    if (!b.row_counts.fit(rows) || !b.row_base.fit(rows)) return fail("failed to allocate the slab's vertex rows");
    if (!copy_to_host(b.row_counts.p, v.row_counts, sizeof(long) * rows))
        return fail("failed to copy the slab's vertex counts");
    std::int64_t id = next_vertex;
    vertex_id_order(s.ny, s.nl, v.z_carried, v.y_carried, [&](long entry) {
        b.row_base.p[entry] = id;
        id += b.row_counts.p[entry];
    });
    const long nv = static_cast<long>(id - next_vertex);
    if (!copy_to_device(at + w.L.row_base, b.row_base.p, sizeof(std::int64_t) * rows))
        return fail("failed to copy the slab's vertex ids");
    const std::size_t n3 = 3 * static_cast<std::size_t>(nv), n1 = static_cast<std::size_t>(nv);
    if (!b.dvertices.fit(n3, with_headroom(n3)) || !b.dvertex_keys.fit(n1, with_headroom(n1)))
        return fail("failed to allocate the slab's vertices");
    v.vertices = b.dvertices.p;
    v.keys = b.dvertex_keys.p;
    // The fill reads the slab's own vertices from here.
    v.t.positions = v.vertices;
    v.t.keys = v.keys;
    v.t.first = next_vertex;
    if (lattice_number_vertices(pars, s, v) != 1) return -1;
    float* vertices = nullptr;
    weld_key* vertex_keys = nullptr;
    int got = host_view(b.vertices, b.dvertices, n3, &vertices);
    if (got == 1) got = host_view(b.vertex_keys, b.dvertex_keys, n1, &vertex_keys);
    if (got != 1)
        return fail(got == -1 ? "failed to allocate the slab's host vertices" : "failed to copy the slab's vertices");

    // The top plane's parts this slab numbered, for the layer above.
    if (has_next) {
        const std::size_t whole = static_cast<std::size_t>(pars.Ny + 1) * pw;
        try {
            vcarry.bits.resize(whole);
            vcarry.base.resize(whole);
        } catch (std::bad_alloc const&) {
            return fail("failed to allocate the carried vertex ids");
        }
        const int top = 2 * s.nl;
        const long w0 = vertex_row_word(v.t, top, 0, v.y_carried ? 1 : 0), w1 = vertex_row_word(v.t, top, s.ny, 1);
        const long local = w0 - vertex_row_word(v.t, top, 0, 0);
        const std::size_t n = static_cast<std::size_t>(w1 - w0);
        if (!copy_to_host(vcarry.bits.data() + from + local, v.t.bits + w0, sizeof(std::uint64_t) * n) ||
            !copy_to_host(vcarry.base.data() + from + local, v.t.base + w0, sizeof(std::int64_t) * n))
            return fail("failed to copy the slab's top vertex ids to the host");
    }
    // The last row's lower parts, for the next tile of the layer.
    if (s.j0 + s.ny < pars.Ny) {
        std::size_t n = 0;
        for (int h = 0; h < vertex_sheets(s.nl); ++h) n += static_cast<std::size_t>(vertex_table_part_words(v.t, h, 0));
        try {
            vcarry.row_bits.resize(n);
            vcarry.row_base.resize(n);
        } catch (std::bad_alloc const&) {
            return fail("failed to allocate the carried vertex ids");
        }
        if (!copy_lower_parts(v.t, s.ny, vcarry, false))
            return fail("failed to copy the slab's last vertex row to the host");
    }
    m.first_vertex = next_vertex;
    m.oldest_vertex = v.z_carried ? below_first : (v.y_carried ? layer_first : next_vertex);
    m.nvertices = nv;
    m.vertices = vertices;
    m.vertex_keys = vertex_keys;
    next_vertex = id;
    return 1;
}

// The count pass and the chunks' offsets.
int lattice_runner::count_cubes(slab_work& w, slab_buffers& b)
{
    if (lattice_count(pars, w.s, w.p) != 1) return -1;
    const std::size_t n = static_cast<std::size_t>(w.nchunks);
    if (!copy_to_host(b.ints[c_counts].p, w.p.counts, sizeof(int) * n) ||
        (req.welded && !copy_to_host(b.ints[c_wcounts].p, w.p.wcounts, sizeof(int) * n)))
        return fail("failed to copy the slab's triangle counts");
    long ntri = 0, nwel = 0;
    for (std::size_t c = 0; c < n; ++c) {
        b.offsets.p[c] = 9 * ntri;
        ntri += b.ints[c_counts].p[c];
        b.woffsets.p[c] = nwel;
        nwel += req.welded ? b.ints[c_wcounts].p[c] : 0;
    }
    w.ntriangles = ntri;
    w.nwelded = nwel;
    return 1;
}

// The fill pass into buffers of the counted sizes.
int lattice_runner::fill_cubes(slab_work& w, slab_buffers& b)
{
    char* at = b.work.p;
    slab_pass_buffers& p = w.p;
    const std::size_t n = static_cast<std::size_t>(w.nchunks);
    if (req.triangles && w.ntriangles > 0) {
        p.offsets = reinterpret_cast<long*>(at + w.L.offsets);
        if (!copy_to_device(at + w.L.offsets, b.offsets.p, sizeof(long) * n))
            return fail("failed to copy the slab's offsets");
        const std::size_t nf = 9 * static_cast<std::size_t>(w.ntriangles);
        if (!b.dtriangles.fit(nf, with_headroom(nf))) return fail("failed to allocate the slab's triangle buffer");
        p.triangles = b.dtriangles.p;
    }
    if (req.welded && w.nwelded > 0) {
        p.woffsets = reinterpret_cast<long*>(at + w.L.woffsets);
        if (!copy_to_device(at + w.L.woffsets, b.woffsets.p, sizeof(long) * n))
            return fail("failed to copy the slab's offsets");
        const std::size_t n3 = 3 * static_cast<std::size_t>(w.nwelded), n9 = 3 * n3;
        if (!b.dfaces.fit(n3, with_headroom(n3))) return fail("failed to allocate the slab's welded face buffer");
        p.faces = b.dfaces.p;
        p.vertices = w.v.t;
        if (req.weld_corners) {
            if (!b.dcorners.fit(n9, with_headroom(n9)) || !b.dkeys.fit(n3, with_headroom(n3)))
                return fail("failed to allocate the slab's welded triangle buffer");
            p.welded = b.dcorners.p;
            p.keys = b.dkeys.p;
        }
        p.wkept = reinterpret_cast<int*>(at + w.L.ints[c_wkept]);
        p.wflat = reinterpret_cast<int*>(at + w.L.ints[c_wflat]);
        p.wcoincident = reinterpret_cast<int*>(at + w.L.ints[c_wcoincident]);
        p.wnonfinite = reinterpret_cast<int*>(at + w.L.ints[c_wnonfinite]);
        p.wlost = reinterpret_cast<int*>(at + w.L.ints[c_wlost]);
        p.drop_flat = req.weld_drop_flat;
        p.drop_coincident = req.weld_drop_coincident;
    }
    return lattice_fill(pars, w.s, p);
}

// The slab's reference triangles and welded faces to the host, the chunks'
// gaps closed, the counts summed.
int lattice_runner::take_mesh(slab_work& w, slab_buffers& b, slab_mesh& m)
{
    slab_pass_buffers const& p = w.p;
    const std::size_t n = static_cast<std::size_t>(w.nchunks);
    float* triangles = nullptr;
    if (p.triangles != nullptr) {
        const int got = host_view(b.triangles, b.dtriangles, 9 * static_cast<std::size_t>(w.ntriangles), &triangles);
        if (got != 1)
            return fail(got == -1 ? "failed to allocate the slab's host triangle buffer"
                                  : "failed to copy the slab's triangles");
    }
    r.triangles += w.ntriangles;
    m.ntriangles = req.triangles ? w.ntriangles : 0;
    m.triangles = triangles;
    if (!req.welded) return 1;
    long kept = 0;
    std::int64_t* faces = nullptr;
    float* corners = nullptr;
    weld_key* keys = nullptr;
    if (p.faces != nullptr) {
        const std::size_t n3 = 3 * static_cast<std::size_t>(w.nwelded), n9 = 3 * n3;
        for (int a : {c_wkept, c_wflat, c_wcoincident, c_wnonfinite, c_wlost})
            if (!copy_to_host(b.ints[a].p, b.work.p + w.L.ints[a], sizeof(int) * n))
                return fail("failed to copy the slab's welded counts");
        for (std::size_t c = 0; c < n; ++c)
            if (b.ints[c_wlost].p[c] != 0) return fail("a welded face names a vertex the numbering left out");
        int got = host_view(b.faces, b.dfaces, n3, &faces);
        if (got == 1 && p.welded != nullptr) got = host_view(b.corners, b.dcorners, n9, &corners);
        if (got == 1 && p.welded != nullptr) got = host_view(b.keys, b.dkeys, n3, &keys);
        if (got != 1)
            return fail(got == -1 ? "failed to allocate the slab's host welded buffer"
                                  : "failed to copy the slab's welded faces");
        // Close the gaps the dropped triangles left, chunk by chunk.
        for (std::size_t c = 0; c < n; ++c) {
            const long from = b.woffsets.p[c], k = b.ints[c_wkept].p[c];
            if (from != kept && k > 0) {
                std::memmove(faces + 3 * kept, faces + 3 * from, sizeof(std::int64_t) * 3 * k);
                if (p.welded != nullptr) {
                    std::memmove(corners + 9 * kept, corners + 9 * from, sizeof(float) * 9 * k);
                    std::memmove(keys + 3 * kept, keys + 3 * from, sizeof(weld_key) * 3 * k);
                }
            }
            kept += k;
            r.welded_flat += b.ints[c_wflat].p[c];
            m.ndegenerate += b.ints[c_wcoincident].p[c];
            m.nnonfinite += b.ints[c_wnonfinite].p[c];
        }
    }
    r.welded += kept + m.ndegenerate + m.nnonfinite;
    r.welded_dropped += w.nwelded - (kept + m.ndegenerate + m.nnonfinite);
    m.nfaces = kept;
    m.faces = faces;
    m.nwelded = p.welded != nullptr ? kept : 0;
    m.welded = corners;
    m.keys = keys;
    return 1;
}

// The slab's per-chunk areas to the host.
int lattice_runner::take_area(slab_work& w, slab_buffers& b, slab_mesh& m)
{
    const std::size_t n = static_cast<std::size_t>(w.nchunks);
    if (!copy_to_host(b.area.p, w.p.area, sizeof(double) * n) ||
        !copy_to_host(b.ints[c_nan].p, w.p.nan, sizeof(int) * n))
        return fail("failed to copy the slab's areas");
    double area = 0.0;
    for (std::size_t c = 0; c < n; ++c) {
        area += b.area.p[c];
        r.area += b.area.p[c];
        r.nan_samples += b.ints[c_nan].p[c];
    }
    m.area = area;
    return 1;
}

// The slab's lattices placed and sampled (on the sampling thread when the
// slab before is being walked).
int lattice_runner::prepare_slab(long slab, device_buffer<char>& lattices, slab_work& w, bool has_next)
{
    const run_clock::time_point t0 = run_clock::now();
    w = slab_work{};
    const int ok = place_lattices(slab, lattices, w) == 1 && sample_slab(w, has_next) == 1 ? 1 : -1;
    r.sample_msec += msec_since(t0);
    return ok;
}

// The slab's cube passes, its lattices sampled.
int lattice_runner::run_slab(long slab, slab_work& w, slab_buffers& b, slab_mesh& m, bool has_next)
{
    const run_clock::time_point t1 = run_clock::now();
    if (place_passes(b, w) != 1) return -1;
    m = slab_mesh();
    m.slab = slab;
    m.k0 = w.s.k0;
    m.k1 = w.s.k0 + w.s.nl;
    m.j0 = w.s.j0;
    m.j1 = w.s.j0 + w.s.ny;
    int ok;
    if (!meshing) {
        ok = lattice_area(pars, w.s, w.p);
    } else {
        ok = count_cubes(w, b);
        if (ok == 1 && req.welded) ok = number_vertices(w, b, m, has_next);
        if (ok == 1) ok = fill_cubes(w, b);
        if (ok == 1) ok = take_mesh(w, b, m);
    }
    if (ok == 1) ok = take_area(w, b, m);
    r.extract_msec += msec_since(t1);
    return ok;
}

// Samples one slab on a thread of its own while the caller walks the slab
// before; runs it in place when no thread can be started.
class slab_sampler {
public:
    explicit slab_sampler(lattice_runner& run) : run_(run) {}
    ~slab_sampler() { wait(); }

    void start(long slab, device_buffer<char>& lattices, slab_work& w, bool has_next)
    {
        status_ = 0;
        const qor::message_capture capture = qor::thread_message_capture();
        try {
            thread_ = std::thread([this, slab, &lattices, &w, has_next, capture] {
                qor::set_thread_message_capture(capture);
                status_ = run_.prepare_slab(slab, lattices, w, has_next);
            });
        } catch (...) {
            status_ = run_.prepare_slab(slab, lattices, w, has_next);
        }
    }

    // 1 when the slab was sampled, -1 after one printed line.
    int wait()
    {
        if (thread_.joinable()) thread_.join();
        return status_;
    }

private:
    lattice_runner& run_;
    std::thread thread_;
    int status_ = 0;
};

// Whether the layer above slab's is in the run [.., end): its first slab is.
bool layer_above_runs(lattice_plan const& plan, long slab, long end)
{
    const long above = plan.tiles > 1 ? (slab / plan.tiles + 1) * plan.tiles : slab + 1;
    return above < end;
}

} // namespace

int lattice_run(lattice_request const& req, mesh_sink* sinks, int nsinks, lattice_result* result)
{
    if (nsinks < 0 || (nsinks > 0 && sinks == nullptr)) {
        qor::error_line("lattice_run error: no sinks to hand the slabs to");
        return -1;
    }
    lattice_runner run(req, sinks, nsinks);
    auto finish_failed = [&]() {
        for (int i = 0; i < nsinks; ++i) sinks[i].end(sinks[i].ctx, false);
        delete[] run.carry;
        if (result != nullptr) *result = run.r;
        return -1;
    };
    if (lattice_check_grid(req.mesh) != 1) return finish_failed();
    run.plan =
        lattice_make_plan(req.mesh, req.triangles, req.welded, req.slab_layers, req.memory_budget, req.tile_rows);
    run.r.nslabs = run.plan.nslabs;
    run.r.slab_layers = run.plan.layers;
    run.r.slab_rows = run.plan.rows;
    if (req.on_plan != nullptr) req.on_plan(req.on_plan_ctx, run.plan);
    const long begin = req.slab_begin;
    const long end = req.slab_end < 0 || req.slab_end > run.plan.nslabs ? run.plan.nslabs : req.slab_end;
    if (begin < 0 || begin > end) {
        qor::error_line("lattice_run error: slab range [%ld, %ld) is not within the plan's %ld slabs", begin,
                        req.slab_end, run.plan.nslabs);
        return finish_failed();
    }
    run.carry_corner = (req.mesh.Nx + 1) * (req.mesh.Ny + 1);
    run.carry_zface = req.mesh.Nx * req.mesh.Ny;
    run.first_layer = begin < end ? lattice_place_of(run.plan, req.mesh, begin).k0 : 0;
    if (end - begin > run.plan.tiles &&
        (run.carry = new (std::nothrow) float[static_cast<std::size_t>(run.carry_corner) + run.carry_zface]) ==
            nullptr) {
        run.fail("failed to allocate the carried layer");
        return finish_failed();
    }

    mesh_run_info info;
    info.nslabs = end - begin;
    info.ncubes = static_cast<long>(req.mesh.Nx) * req.mesh.Ny * req.mesh.Nz;
    info.has_triangles = req.triangles;
    info.has_welded = req.welded;
    for (int i = 0; i < nsinks; ++i)
        if (sinks[i].begin(sinks[i].ctx, info) != 1) return finish_failed();

    slab_writer writer(sinks, nsinks);
    const bool behind = req.write_behind && end - begin > 1 && writer.start();
    slab_buffers b;
    // Two slabs' lattices: the next one's are sampled while this one is walked.
    device_buffer<char> lattices[2];
    slab_work work[2];
    slab_sampler sampler(run);
    int sampled =
        begin < end ? run.prepare_slab(begin, lattices[0], work[0], layer_above_runs(run.plan, begin, end)) : 1;
    auto release = [&]() {
        sampler.wait();
        b.release();
        for (auto& l : lattices) l.release();
    };
    for (long slab = begin; slab < end; ++slab) {
        const int at = static_cast<int>((slab - begin) % 2);
        if (sampled != 1) {
            release();
            writer.finish();
            return finish_failed();
        }
        if (slab + 1 < end)
            sampler.start(slab + 1, lattices[1 - at], work[1 - at], layer_above_runs(run.plan, slab + 1, end));
        slab_mesh m;
        int ok = run.run_slab(slab, work[at], b, m, layer_above_runs(run.plan, slab, end));
        if (ok == 1 && behind) {
            ok = writer.hand(b, m);
        } else if (ok == 1) {
            const run_clock::time_point t0 = run_clock::now();
            ok = to_sinks(sinks, nsinks, m);
            run.r.sink_msec += msec_since(t0);
        }
        sampled = slab + 1 < end ? sampler.wait() : 1;
        if (ok != 1) {
            release();
            writer.finish();
            return finish_failed();
        }
    }
    release();
    const int written = writer.finish();
    run.r.sink_msec += writer.msec();
    delete[] run.carry;
    run.carry = nullptr;
    if (written != 1) return finish_failed();

    // A sink that fails to finish fails the run; the sinks after it are told so.
    int status = 1;
    for (int i = 0; i < nsinks; ++i)
        if (sinks[i].end(sinks[i].ctx, status == 1) != 1) status = -1;
    if (result != nullptr) *result = run.r;
    return status;
}

} // namespace fractallevelset
} // namespace qorcuda
