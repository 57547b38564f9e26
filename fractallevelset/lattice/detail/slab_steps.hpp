#pragma once
// The steps of one slab, in the order the pipeline takes them: its lattices
// placed and sampled, its pass buffers placed, the cubes counted, the welded
// vertices numbered, the cubes filled, the mesh and area taken to the host.
// A step returns 1, or -1 after printing one "lattice_run error: ..." line
// (or its kernel's line).

#include "fractallevelset/lattice/detail/carries.hpp"
#include "fractallevelset/lattice/detail/passes.hpp"
#include "fractallevelset/lattice/detail/slab_buffers.hpp"
#include "fractallevelset/lattice/detail/vertex_ids.hpp"
#include "fractallevelset/lattice/pipeline.hpp"

namespace qorcuda {
namespace fractallevelset {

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

// The run: the request, the plan and what is carried between slabs.
struct slab_steps {
    lattice_request const& req;
    marchingtet_pars pars;
    lattice_plan plan;
    bool meshing;
    lattice_result r;
    int first_layer = 0; // the run's first layer: nothing is carried into it
    sample_carry samples;
    vertex_carry vertices;

    explicit slab_steps(lattice_request const& q);

    int fail(const char* what) const;
    bool z_carried(slab_work const& w) const { return w.s.k0 > first_layer; }
    bool y_carried(slab_work const& w) const { return w.s.j0 > 0; }

    int place_lattices(long slab, device_buffer<char>& lattices, slab_work& w) const;
    int sample_slab(slab_work& w, bool has_next);
    int place_passes(slab_buffers& b, slab_work& w) const;
    int count_cubes(slab_work& w, slab_buffers& b);
    int number_vertices(slab_work& w, slab_buffers& b, slab_mesh& m, bool has_next);
    int fill_cubes(slab_work& w, slab_buffers& b) const;
    int take_mesh(slab_work& w, slab_buffers& b, slab_mesh& m);
    int take_area(slab_work& w, slab_buffers& b, slab_mesh& m);

private:
    int scan_vertex_rows(slab_work& w, slab_buffers& b, std::int64_t* end_id);
    int keep_vertex_carries(slab_work const& w, bool has_next);
};

} // namespace fractallevelset
} // namespace qorcuda
