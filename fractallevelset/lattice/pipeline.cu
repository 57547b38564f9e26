#include "fractallevelset/lattice/pipeline.hpp"

#include "fractallevelset/lattice/passes.hpp"
#include "fractallevelset/mesh/welder.hpp"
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

namespace qorcuda {
namespace fractallevelset {

namespace {

using run_clock = std::chrono::steady_clock;

double msec_since(run_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(run_clock::now() - t0).count();
}

std::size_t align8(std::size_t n) { return (n + 7) & ~static_cast<std::size_t>(7); }

// Byte offsets of the parts of one slab's device work buffer.
struct slab_layout {
    std::size_t axes;
    std::size_t values[lattice_kinds];
    std::size_t counts, wcounts, wkept, wflat, offsets, woffsets, area;
    std::size_t total;
};

slab_layout layout_for(slab_lattices const& s, int nchunks)
{
    slab_layout L{};
    std::size_t at = 0;
    auto take = [&at](std::size_t bytes) {
        const std::size_t here = at;
        at = align8(at + bytes);
        return here;
    };
    L.axes = take(sizeof(float) * static_cast<std::size_t>(lattice_axes_entries(s)));
    for (int kind = 0; kind < lattice_kinds; ++kind)
        L.values[kind] = take(sizeof(float) * static_cast<std::size_t>(lattice_layers(s, kind)) *
                              static_cast<std::size_t>(lattice_layer_points(s, kind)));
    const std::size_t n = static_cast<std::size_t>(nchunks);
    L.counts = take(sizeof(int) * n);
    L.wcounts = take(sizeof(int) * n);
    L.wkept = take(sizeof(int) * n);
    L.wflat = take(sizeof(int) * n);
    L.offsets = take(sizeof(long) * n);
    L.woffsets = take(sizeof(long) * n);
    L.area = take(sizeof(double) * n);
    L.total = at;
    return L;
}

// Everything one slab holds, kept from slab to slab (grown when a slab needs
// more) so that a run allocates about once instead of once a slab: repeated
// allocations of changing sizes fragment the host heap, and on a GPU each
// allocation and release waits for the device. Released by release().
struct slab_buffers {
    char* work = nullptr;        // device: axes, lattices, chunk arrays
    float* dtriangles = nullptr; // device
    float* dwelded = nullptr;    // device
    weld_key* dkeys = nullptr;   // device
    int* counts = nullptr;       // host chunk arrays
    int* wcounts = nullptr;
    int* wkept = nullptr;
    int* wflat = nullptr;
    long* offsets = nullptr;
    long* woffsets = nullptr;
    double* area = nullptr;
    float* triangles = nullptr; // host mesh handed to the sinks
    float* welded = nullptr;
    weld_key* keys = nullptr;
    // Elements each buffer has room for (the seven chunk arrays share one).
    std::size_t work_room = 0, dtriangles_room = 0, dwelded_room = 0, dkeys_room = 0;
    std::size_t chunk_room = 0, triangles_room = 0, welded_room = 0, keys_room = 0;

    void release()
    {
        if (work != nullptr) device::free(work);
        if (dtriangles != nullptr) device::free(dtriangles);
        if (dwelded != nullptr) device::free(dwelded);
        if (dkeys != nullptr) device::free(dkeys);
        delete[] counts;
        delete[] wcounts;
        delete[] wkept;
        delete[] wflat;
        delete[] offsets;
        delete[] woffsets;
        delete[] area;
        delete[] triangles;
        delete[] welded;
        delete[] keys;
        *this = slab_buffers();
    }
};

template <typename T>
bool host_alloc(T*& p, std::size_t n)
{
    p = new (std::nothrow) T[n > 0 ? n : 1];
    return p != nullptr;
}

template <typename T>
bool device_alloc(T*& p, std::size_t n)
{
    p = nullptr;
    if (device::malloc_n(&p, n) == device::success && p != nullptr) return true;
    // The failure is reported here; it must not stay behind as the thread's last error.
    device::get_last_error();
    return false;
}

// Room for n elements in p (cap elements now), reallocated only when short;
// mesh buffers get a quarter more than asked, for the slabs that follow.
std::size_t with_headroom(std::size_t n) { return n + n / 4; }

template <typename T>
bool device_room(T*& p, std::size_t& cap, std::size_t n, std::size_t want)
{
    if (p != nullptr && cap >= n) return true;
    if (p != nullptr) device::free(p);
    p = nullptr;
    cap = 0;
    if (!device_alloc(p, want)) return false;
    cap = want;
    return true;
}

template <typename T>
bool host_room(T*& p, std::size_t& cap, std::size_t n, std::size_t want)
{
    if (p != nullptr && cap >= n) return true;
    delete[] p;
    p = nullptr;
    cap = 0;
    if (!host_alloc(p, want)) return false;
    cap = want;
    return true;
}

// The seven host chunk arrays, each of room for n.
bool chunk_room(slab_buffers& b, std::size_t n)
{
    if (b.area != nullptr && b.chunk_room >= n) return true;
    delete[] b.area;
    delete[] b.counts;
    delete[] b.wcounts;
    delete[] b.wkept;
    delete[] b.wflat;
    delete[] b.offsets;
    delete[] b.woffsets;
    b.area = nullptr;
    b.counts = b.wcounts = b.wkept = b.wflat = nullptr;
    b.offsets = b.woffsets = nullptr;
    b.chunk_room = 0;
    if (!host_alloc(b.area, n) || !host_alloc(b.counts, n) || !host_alloc(b.wcounts, n) || !host_alloc(b.wkept, n) ||
        !host_alloc(b.wflat, n) || !host_alloc(b.offsets, n) || !host_alloc(b.woffsets, n))
        return false;
    b.chunk_room = n;
    return true;
}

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

// The run: the request, the plan, the sinks and the layer carried between slabs.
struct lattice_runner {
    lattice_request const& req;
    marchingtet_pars pars;
    lattice_plan plan;
    mesh_sink* sinks;
    int nsinks;
    bool meshing;
    lattice_result r;
    // Top corner and z-face layers of the previous slab.
    float* carry = nullptr;
    int carry_corner = 0;
    int carry_zface = 0;
    bool carried = false;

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

    int run_slab(long slab, slab_buffers& b, slab_mesh& m, bool has_next);
};

// Hands slab_mesh m to every sink in order, its welded mesh indexed first
// when welder is set; returns 1 or -1.
int to_sinks(mesh_sink* sinks, int nsinks, mesh_welder* welder, slab_mesh& m)
{
    if (welder != nullptr && weld_into_slab(welder, &m) < 0) return -1;
    for (int i = 0; i < nsinks; ++i)
        if (sinks[i].slab(sinks[i].ctx, m) != 1) return -1;
    return 1;
}

// Write-behind: a second thread hands each finished slab to the sinks while
// the next one is computed. One slab waits at most; its buffers are released
// once the sinks have had it.
class slab_writer {
public:
    slab_writer(mesh_sink* sinks, int nsinks, mesh_welder* welder) : sinks_(sinks), nsinks_(nsinks), welder_(welder) {}
    ~slab_writer() { finish(); }

    // Starts the thread; false when it cannot be started.
    bool start()
    {
        try {
            thread_ = std::thread([this] { loop(); });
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
            const int ok = to_sinks(sinks_, nsinks_, welder_, mesh_);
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
    mesh_welder* welder_;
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

int lattice_runner::run_slab(long slab, slab_buffers& b, slab_mesh& m, bool has_next)
{
    const run_clock::time_point t0 = run_clock::now();
    slab_lattices s{};
    s.nx = pars.Nx;
    s.ny = pars.Ny;
    s.k0 = static_cast<int>(slab * plan.layers);
    s.nl = pars.Nz - s.k0 < plan.layers ? pars.Nz - s.k0 : plan.layers;
    const int nchunks = lattice_chunks_per_layer(s.nx, s.ny) * s.nl;
    const slab_layout L = layout_for(s, nchunks);

    if (!device_room(b.work, b.work_room, L.total, L.total))
        return fail("failed to allocate the slab's sample lattices");
    char* w = b.work;
    s.axes.xcorner = reinterpret_cast<float*>(w + L.axes);
    s.axes.xmid = s.axes.xcorner + (s.nx + 1);
    s.axes.ycorner = s.axes.xmid + s.nx;
    s.axes.ymid = s.axes.ycorner + (s.ny + 1);
    s.axes.zcorner = s.axes.ymid + s.ny;
    s.axes.zmid = s.axes.zcorner + (s.nl + 1);
    for (int kind = 0; kind < lattice_kinds; ++kind) s.values[kind] = reinterpret_cast<float*>(w + L.values[kind]);

    // The bottom layer is the previous slab's top layer, bit for bit.
    const int first = carried ? 1 : 0;
    if (carried && (!copy_to_device(s.values[lattice_corner], carry, sizeof(float) * carry_corner) ||
                    !copy_to_device(s.values[lattice_zface], carry + carry_corner, sizeof(float) * carry_zface)))
        return fail("failed to copy the carried layer to the device");
    if (lattice_fill_axes(pars, s) != 1) return -1;
    if (lattice_sample(req.field, s, first) != 1) return -1;
    r.evaluations += lattice_sample_points(s, first);
    carried = false;
    if (has_next) {
        const float* top_corner = s.values[lattice_corner] + static_cast<long>(s.nl) * carry_corner;
        const float* top_zface = s.values[lattice_zface] + static_cast<long>(s.nl) * carry_zface;
        if (!copy_to_host(carry, top_corner, sizeof(float) * carry_corner) ||
            !copy_to_host(carry + carry_corner, top_zface, sizeof(float) * carry_zface))
            return fail("failed to copy the slab's top layer to the host");
        carried = true;
    }
    const run_clock::time_point t1 = run_clock::now();
    r.sample_msec += std::chrono::duration<double, std::milli>(t1 - t0).count();

    slab_pass_buffers p{};
    p.nchunks = nchunks;
    p.counts = reinterpret_cast<int*>(w + L.counts);
    p.wcounts = req.welded ? reinterpret_cast<int*>(w + L.wcounts) : nullptr;
    p.area = reinterpret_cast<double*>(w + L.area);
    const std::size_t n = static_cast<std::size_t>(nchunks);
    if (!chunk_room(b, n)) return fail("failed to allocate the slab's chunk arrays");

    m = slab_mesh();
    m.slab = slab;
    m.k0 = s.k0;
    m.k1 = s.k0 + s.nl;
    long ntri = 0, nwel = 0;
    if (!meshing) {
        if (lattice_area(pars, s, p) != 1) return -1;
        if (!copy_to_host(b.area, p.area, sizeof(double) * n)) return fail("failed to copy the slab's areas");
    } else {
        if (lattice_count(pars, s, p) != 1) return -1;
        if (!copy_to_host(b.counts, p.counts, sizeof(int) * n) ||
            (req.welded && !copy_to_host(b.wcounts, p.wcounts, sizeof(int) * n)))
            return fail("failed to copy the slab's triangle counts");
        for (std::size_t c = 0; c < n; ++c) {
            b.offsets[c] = 9 * ntri;
            ntri += b.counts[c];
            b.woffsets[c] = nwel;
            nwel += req.welded ? b.wcounts[c] : 0;
        }
        r.triangles += ntri;
        if (req.triangles && ntri > 0) {
            p.offsets = reinterpret_cast<long*>(w + L.offsets);
            if (!copy_to_device(w + L.offsets, b.offsets, sizeof(long) * n))
                return fail("failed to copy the slab's offsets");
            const std::size_t nf = 9 * static_cast<std::size_t>(ntri);
            if (!device_room(b.dtriangles, b.dtriangles_room, nf, with_headroom(nf)))
                return fail("failed to allocate the slab's triangle buffer");
            p.triangles = b.dtriangles;
        }
        if (req.welded && nwel > 0) {
            p.woffsets = reinterpret_cast<long*>(w + L.woffsets);
            if (!copy_to_device(w + L.woffsets, b.woffsets, sizeof(long) * n))
                return fail("failed to copy the slab's offsets");
            const std::size_t nf = 9 * static_cast<std::size_t>(nwel), nk = 3 * static_cast<std::size_t>(nwel);
            if (!device_room(b.dwelded, b.dwelded_room, nf, with_headroom(nf)) ||
                !device_room(b.dkeys, b.dkeys_room, nk, with_headroom(nk)))
                return fail("failed to allocate the slab's welded triangle buffer");
            p.welded = b.dwelded;
            p.keys = b.dkeys;
            p.wkept = reinterpret_cast<int*>(w + L.wkept);
            p.wflat = reinterpret_cast<int*>(w + L.wflat);
            p.drop_flat = req.weld_drop_flat;
        }
        if (lattice_fill(pars, s, p) != 1) return -1;
        if (!copy_to_host(b.area, p.area, sizeof(double) * n)) return fail("failed to copy the slab's areas");
        if (p.triangles != nullptr) {
            const std::size_t nf = 9 * static_cast<std::size_t>(ntri);
            if (!host_room(b.triangles, b.triangles_room, nf, with_headroom(nf)))
                return fail("failed to allocate the slab's host triangle buffer");
            if (!copy_to_host(b.triangles, b.dtriangles, sizeof(float) * 9 * ntri))
                return fail("failed to copy the slab's triangles");
        }
        long kept = 0;
        if (p.welded != nullptr) {
            const std::size_t nf = 9 * static_cast<std::size_t>(nwel), nk = 3 * static_cast<std::size_t>(nwel);
            if (!host_room(b.welded, b.welded_room, nf, with_headroom(nf)) ||
                !host_room(b.keys, b.keys_room, nk, with_headroom(nk)))
                return fail("failed to allocate the slab's host welded buffer");
            if (!copy_to_host(b.wkept, p.wkept, sizeof(int) * n) || !copy_to_host(b.wflat, p.wflat, sizeof(int) * n) ||
                !copy_to_host(b.welded, b.dwelded, sizeof(float) * 9 * nwel) ||
                !copy_to_host(b.keys, b.dkeys, sizeof(weld_key) * 3 * nwel))
                return fail("failed to copy the slab's welded triangles");
            // Close the gaps the dropped triangles left, chunk by chunk.
            for (std::size_t c = 0; c < n; ++c) {
                const long from = b.woffsets[c], k = b.wkept[c];
                if (from != kept && k > 0) {
                    std::memmove(b.welded + 9 * kept, b.welded + 9 * from, sizeof(float) * 9 * k);
                    std::memmove(b.keys + 3 * kept, b.keys + 3 * from, sizeof(weld_key) * 3 * k);
                }
                kept += k;
                r.welded_flat += b.wflat[c];
            }
        }
        r.welded += kept;
        r.welded_dropped += nwel - kept;
        m.ntriangles = req.triangles ? ntri : 0;
        m.triangles = b.triangles;
        m.nwelded = kept;
        m.welded = b.welded;
        m.keys = b.keys;
    }
    double area = 0.0;
    for (std::size_t c = 0; c < n; ++c) {
        area += b.area[c];
        r.area += b.area[c];
    }
    m.area = area;
    r.extract_msec += msec_since(t1);
    return 1;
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
    run.plan = lattice_make_plan(req.mesh, req.triangles, req.welded, req.slab_layers, req.memory_budget);
    run.r.nslabs = run.plan.nslabs;
    run.r.slab_layers = run.plan.layers;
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
    if (end - begin > 1 && !host_alloc(run.carry, static_cast<std::size_t>(run.carry_corner) + run.carry_zface)) {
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

    mesh_welder welder;
    welder.what = "lattice_run";
    welder.drop_coincident = req.weld_drop_coincident;
    mesh_welder* indexing = req.welded ? &welder : nullptr;
    slab_writer writer(sinks, nsinks, indexing);
    const bool behind = req.write_behind && end - begin > 1 && writer.start();
    slab_buffers b;
    for (long slab = begin; slab < end; ++slab) {
        slab_mesh m;
        int ok = run.run_slab(slab, b, m, slab + 1 < end);
        if (ok == 1 && behind) {
            ok = writer.hand(b, m);
        } else if (ok == 1) {
            const run_clock::time_point t0 = run_clock::now();
            ok = to_sinks(sinks, nsinks, indexing, m);
            run.r.sink_msec += msec_since(t0);
        }
        if (ok != 1) {
            b.release();
            writer.finish();
            return finish_failed();
        }
    }
    b.release();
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
