#pragma once
// A stand-in for the lattice pipeline whose welded slabs have faces on the
// cube layers' planes, so that ranks meet on faces both of them make.

#include "fractallevelset/distribution/slab_partition.hpp"
#include "fractallevelset/lattice/geometry.hpp"
#include "fractallevelset/lattice/pipeline.hpp"
#include "fractallevelset/mesh/welder.hpp"

#include <algorithm>
#include <vector>

namespace qorcu_mpi_test {

using namespace qorcuda::fractallevelset;

// Welded slabs with faces on the cube layers' planes, keyed as the lattice
// keys sample points: cube layer k gives a face on its bottom plane and the
// same face on its top plane (so every plane's face comes twice, the second a
// duplicate, also where two ranks meet), a face across the layer sharing
// vertices with the layers beside it, and on even layers a face on the bottom
// plane turned the other way (no duplicate).
struct plane_faces {
    std::vector<float> pos;
    std::vector<weld_key> keys;
    marchingtet_pars grid;

    void point(int a, int b, long p)
    {
        const std::uint64_t id = lattice_point_id(grid, lattice_corner, a, b, p);
        keys.push_back(weld_key{id, id});
        pos.insert(pos.end(), {static_cast<float>(a), static_cast<float>(b), static_cast<float>(p)});
    }
    void edge(int a, int b, long p)
    {
        keys.push_back(weld_key{lattice_point_id(grid, lattice_corner, a, b, p),
                                lattice_point_id(grid, lattice_corner, a, b, p + 1)});
        pos.insert(pos.end(), {static_cast<float>(a), static_cast<float>(b), static_cast<float>(p) + 0.5f});
    }
    void layer(long k)
    {
        point(0, 0, k), point(1, 0, k), point(0, 1, k);
        point(2, 0, k), edge(3, 0, k), point(2, 0, k + 1);
        if (k % 2 == 0) point(0, 0, k), point(0, 1, k), point(1, 0, k);
        point(0, 0, k + 1), point(1, 0, k + 1), point(0, 1, k + 1);
    }
};

inline int plane_faces_run(lattice_request const& req, mesh_sink* sinks, int nsinks, lattice_result* result)
{
    const long nslabs = slab_count(req.mesh.Nz, req.slab_layers);
    const long end = req.slab_end < 0 ? nslabs : req.slab_end;
    *result = lattice_result();
    mesh_run_info info{end - req.slab_begin, static_cast<long>(req.mesh.Nx) * req.mesh.Ny * req.mesh.Nz, false, true};
    bool ok = true;
    for (int i = 0; i < nsinks && ok; ++i) ok = sinks[i].begin(sinks[i].ctx, info) > 0;
    mesh_welder welder;
    welder.drop_coincident = req.weld_drop_coincident;
    for (long s = req.slab_begin; s < end && ok; ++s) {
        plane_faces f;
        f.grid = req.mesh;
        slab_mesh m{};
        m.slab = s;
        m.k0 = static_cast<int>(s * req.slab_layers);
        m.k1 = std::min(m.k0 + req.slab_layers, req.mesh.Nz);
        for (long k = m.k0; k < m.k1; ++k) f.layer(k);
        m.nwelded = static_cast<long>(f.keys.size() / 3);
        m.welded = f.pos.data();
        m.keys = f.keys.data();
        ok = weld_into_slab(&welder, &m) > 0;
        for (int i = 0; i < nsinks && ok; ++i) ok = sinks[i].slab(sinks[i].ctx, m) > 0;
        result->welded += m.nwelded;
    }
    for (int i = 0; i < nsinks; ++i) ok = sinks[i].end(sinks[i].ctx, ok) > 0 && ok;
    return ok ? 1 : -1;
}

} // namespace qorcu_mpi_test
