#pragma once
// A stand-in for the lattice pipeline and a small writer over output_target,
// for testing the distribution without meshing: slab s carries a
// deterministic number of triangles and an area partial whose magnitude
// varies over many binades (so a sum in another order gives another double).

#include "fractallevelset/distribution/distributed_run.hpp"
#include "fractallevelset/distribution/run_distribution.hpp"
#include "fractallevelset/files/output_target.hpp"
#include "fractallevelset/distribution/rank_vertex_numbering.hpp"
#include "fractallevelset/files/section_spool.hpp"
#include "fractallevelset/mesh/welder.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace qorcu_test {

using namespace qorcuda::fractallevelset;

inline double fake_slab_area(long s)
{
    return std::ldexp(1.0 + 0.1 * static_cast<double>(s % 7), static_cast<int>((s * 13) % 41) - 20);
}
inline long fake_slab_triangles(long s) { return (s * 7 + 3) % 5 == 0 ? 0 : (s * 7 + 3) % 11; }

// Welded triangles of the fake surface: a strip of quads between planes k
// and k + 1 in every cube layer k, some quads left out (so some vertices of a
// slab boundary appear on one side only). A vertex on plane p at x has the key
// {1000 p + x, 1000 p + x + 1}.
constexpr int fake_strip = 5;
inline weld_key fake_key(long p, int x)
{
    return weld_key{static_cast<std::uint64_t>(1000 * p + x), static_cast<std::uint64_t>(1000 * p + x + 1)};
}
inline long fake_key_plane(weld_key k) { return static_cast<long>(k.a / 1000); }
inline bool fake_quad_kept(long k, int x) { return (k * 3 + x * 7) % 5 != 0; }

inline void fake_welded(long k0, long k1, std::vector<float>* pos, std::vector<weld_key>* keys)
{
    pos->clear();
    keys->clear();
    auto corner = [&](long p, int x) {
        pos->insert(pos->end(), {static_cast<float>(x), 0.0f, static_cast<float>(p)});
        keys->push_back(fake_key(p, x));
    };
    for (long k = k0; k < k1; ++k)
        for (int x = 0; x + 1 < fake_strip; ++x) {
            if (!fake_quad_kept(k, x)) continue;
            corner(k, x);
            corner(k, x + 1);
            corner(k + 1, x + 1);
            corner(k, x);
            corner(k + 1, x + 1);
            corner(k + 1, x);
        }
}

// The slab the fake pipeline fails in (on whichever rank runs it), -1 none.
inline long fake_failing_slab = -1;

// Runs slabs [slab_begin, slab_end) of a grid of req.mesh.Nz layers cut into
// req.slab_layers-layer slabs, as lattice_run does.
inline int fake_lattice_run(lattice_request const& req, mesh_sink* sinks, int nsinks, lattice_result* result)
{
    const long nslabs = slab_count(req.mesh.Nz, req.slab_layers);
    const long begin = req.slab_begin, end = req.slab_end < 0 ? nslabs : req.slab_end;
    *result = lattice_result();
    result->nslabs = nslabs;
    result->slab_layers = req.slab_layers;
    mesh_run_info info{nslabs, static_cast<long>(req.mesh.Nx) * req.mesh.Ny * req.mesh.Nz, true, req.welded};
    bool ok = true;
    for (int i = 0; i < nsinks && ok; ++i) ok = sinks[i].begin(sinks[i].ctx, info) > 0;
    std::vector<float> tri;
    mesh_welder welder;
    welder.drop_coincident = req.weld_drop_coincident;
    for (long s = begin; s < end && ok; ++s) {
        if (s == fake_failing_slab) {
            std::printf("error: slab %ld failed\n", s);
            ok = false;
            break;
        }
        const long n = fake_slab_triangles(s);
        tri.resize(static_cast<std::size_t>(n) * 9);
        for (std::size_t f = 0; f < tri.size(); ++f) tri[f] = static_cast<float>(s) + 0.001f * static_cast<float>(f);
        slab_mesh m{};
        m.slab = s;
        m.k0 = static_cast<int>(s * req.slab_layers);
        m.k1 = static_cast<int>(std::min<long>((s + 1) * req.slab_layers, req.mesh.Nz));
        m.area = fake_slab_area(s);
        m.ntriangles = n;
        m.triangles = tri.data();
        std::vector<float> wpos;
        std::vector<weld_key> wkeys;
        if (req.welded) fake_welded(m.k0, m.k1, &wpos, &wkeys);
        m.nwelded = static_cast<long>(wkeys.size() / 3);
        m.welded = wpos.data();
        m.keys = wkeys.data();
        if (req.welded) ok = weld_into_slab(&welder, &m) > 0;
        for (int i = 0; i < nsinks && ok; ++i) ok = sinks[i].slab(sinks[i].ctx, m) > 0;
        result->area += m.area;
        result->triangles += n;
        result->welded += m.nwelded;
    }
    for (int i = 0; i < nsinks; ++i) ok = sinks[i].end(sinks[i].ctx, ok) > 0 && ok;
    return ok ? 1 : -1;
}

inline lattice_request fake_request(int nz, int slab_layers)
{
    lattice_request req{};
    req.mesh.xyz_min = qorcuda::cuvec3f(-1.2f, -1.2f, -1.2f);
    req.mesh.xyz_max = qorcuda::cuvec3f(1.2f, 1.2f, 1.2f);
    req.mesh.Nx = req.mesh.Ny = 4;
    req.mesh.Nz = nz;
    req.field = reference_field(main_functionpars{4, 2.0f, 10.0f});
    req.triangles = true;
    req.slab_layers = slab_layers;
    req.slab_begin = 0;
    req.slab_end = -1;
    return req;
}

// A binary-STL-like writer: 80-byte header and the triangle count (rank 0,
// section 0), 50 bytes per triangle (section 1), a text footer (rank 0,
// section 2).
struct fake_writer {
    output_target target;
    std::uint64_t triangles = 0;
    long fail_at_slab = -1; // this writer's write fails at that slab
};

inline int fake_writer_begin(void*, mesh_run_info const&) { return 1; }

inline int fake_writer_slab(void* ctx, slab_mesh const& s)
{
    fake_writer* w = static_cast<fake_writer*>(ctx);
    if (s.slab == w->fail_at_slab) {
        std::printf("error: cannot write the fake output: No space left on device\n");
        return -1;
    }
    for (long t = 0; t < s.ntriangles; ++t) {
        unsigned char rec[50] = {};
        std::memcpy(rec + 12, s.triangles + t * 9, 36);
        if (target_write(w->target, 1, rec, sizeof rec) < 0) return -1;
        ++w->triangles;
    }
    return 1;
}

inline int fake_writer_end(void*, bool) { return 1; }

inline mesh_sink fake_writer_sink(fake_writer* w)
{
    return mesh_sink{w, fake_writer_begin, fake_writer_slab, fake_writer_end};
}

// Collective: the header and footer, which need the total count.
inline int fake_writer_close(run_distribution const& d, fake_writer* w, bool ok)
{
    std::uint64_t total = 0;
    if (dist_sum(d, w->triangles, &total) < 0) ok = false;
    if (ok && d.rank == 0) {
        unsigned char head[84] = {};
        std::snprintf(reinterpret_cast<char*>(head), 80, "fake %llu", static_cast<unsigned long long>(total));
        const std::uint32_t n = static_cast<std::uint32_t>(total);
        std::memcpy(head + 80, &n, 4);
        ok = target_write(w->target, 0, head, sizeof head) > 0 && target_write(w->target, 2, "end\n", 4) > 0;
    }
    return target_finish(w->target, ok);
}

// The whole fake run under d into target: 1 or -1 (on every rank).
inline int fake_run_to(run_distribution const& d, lattice_request const& req, output_target target,
                       distributed_result* res, long writer_fails_at = -1)
{
    fake_writer w;
    w.target = target;
    w.fail_at_slab = writer_fails_at;
    mesh_sink sink = fake_writer_sink(&w);
    const int rc = distributed_lattice_run(d, req, fake_lattice_run, &sink, 1, res);
    return fake_writer_close(d, &w, rc > 0);
}

// A PLY-like welded writer: header (rank 0, section 0), vertices 12 bytes each
// (the first slab's in section 1, written at the end once the rank below has
// said which it wrote; the later slabs' in section 2; one group), faces of
// three 32-bit file indices (section 3, formatted at the end from the local
// indices spooled meanwhile).
struct fake_ply {
    output_target target;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> local; // key -> local index
    std::uint64_t nlocal = 0;
    std::vector<char> first_vertices;
    long first_slab = -1;
    long first_k0 = 0;
    std::vector<boundary_vertex> bottom, top;
    section_spool faces;
    std::uint64_t nfaces = 0;
};

inline const int fake_ply_groups[4] = {0, 1, 1, 2};

inline int fake_ply_begin(void* ctx, mesh_run_info const&)
{
    spool_open(&static_cast<fake_ply*>(ctx)->faces, 1, "faces", nullptr, 256);
    return 1;
}

inline int fake_ply_slab(void* ctx, slab_mesh const& s)
{
    fake_ply* w = static_cast<fake_ply*>(ctx);
    if (w->first_slab < 0) {
        w->first_slab = s.slab;
        w->first_k0 = s.k0;
    }
    w->top.clear();
    for (long t = 0; t < s.nwelded; ++t) {
        std::uint64_t face[3];
        for (int c = 0; c < 3; ++c) {
            weld_key const k = s.keys[3 * t + c];
            auto it = w->local.find({k.a, k.b});
            if (it == w->local.end()) {
                it = w->local.emplace(std::make_pair(k.a, k.b), w->nlocal++).first;
                const float* p = s.welded + 9 * t + 3 * c;
                if (s.slab == w->first_slab)
                    w->first_vertices.insert(w->first_vertices.end(), reinterpret_cast<const char*>(p),
                                             reinterpret_cast<const char*>(p + 3));
                else if (target_write(w->target, 2, p, 12) < 0)
                    return -1;
                if (s.slab == w->first_slab && fake_key_plane(k) == w->first_k0) w->bottom.push_back({k, it->second});
            }
            if (fake_key_plane(k) == s.k1) {
                bool seen = false;
                for (auto const& v : w->top) seen = seen || v.key == k;
                if (!seen) w->top.push_back({k, it->second});
            }
            face[c] = it->second;
        }
        if (spool_write(&w->faces, 0, face, sizeof face) < 0) return -1;
        ++w->nfaces;
    }
    return 1;
}

inline int fake_ply_end(void*, bool) { return 1; }

inline mesh_sink fake_ply_sink(fake_ply* w) { return mesh_sink{w, fake_ply_begin, fake_ply_slab, fake_ply_end}; }

struct fake_ply_faces {
    fake_ply* w;
    rank_vertex_numbering const* n;
};

inline int fake_ply_write_faces(void* ctx, const void* data, std::size_t n, std::uint64_t)
{
    fake_ply_faces* f = static_cast<fake_ply_faces*>(ctx);
    const std::uint64_t* v = static_cast<const std::uint64_t*>(data);
    for (std::size_t i = 0; i < n / sizeof(std::uint64_t); ++i) {
        const std::uint32_t g = static_cast<std::uint32_t>(vertex_file_index(*f->n, v[i]));
        if (target_write(f->w->target, 3, &g, 4) < 0) return -1;
    }
    return 1;
}

// Collective: numbers the vertices across ranks, writes the held and spooled
// parts and finishes the output.
inline int fake_ply_close(run_distribution const& d, fake_ply* w, bool ok)
{
    rank_vertex_numbering n;
    if (number_vertices_across_ranks(d, w->nlocal, w->bottom.data(), w->bottom.size(), w->top.data(), w->top.size(),
                                     &n) < 0)
        ok = false;
    std::uint64_t faces = 0;
    if (dist_sum(d, w->nfaces, &faces) < 0) ok = false;
    if (ok && d.rank == 0) {
        char head[96];
        const int len = std::snprintf(head, sizeof head, "ply\nelement vertex %llu\nelement face %llu\nend_header\n",
                                      static_cast<unsigned long long>(n.total), static_cast<unsigned long long>(faces));
        ok = target_write(w->target, 0, head, static_cast<std::size_t>(len)) > 0;
    }
    for (std::uint64_t i = 0; ok && i * 12 < w->first_vertices.size(); ++i)
        if (vertex_written_here(n, i)) ok = target_write(w->target, 1, w->first_vertices.data() + 12 * i, 12) > 0;
    fake_ply_faces f{w, &n};
    if (ok) ok = spool_read(&w->faces, 0, fake_ply_write_faces, &f) > 0;
    spool_close(&w->faces);
    return target_finish(w->target, ok);
}

inline int fake_ply_run_to(run_distribution const& d, lattice_request req, output_target target)
{
    req.welded = true;
    fake_ply w;
    w.target = target;
    mesh_sink sink = fake_ply_sink(&w);
    distributed_result res;
    const int rc = distributed_lattice_run(d, req, fake_lattice_run, &sink, 1, &res);
    return fake_ply_close(d, &w, rc > 0);
}

} // namespace qorcu_test
