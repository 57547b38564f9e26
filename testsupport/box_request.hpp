#pragma once
// A lattice request on the box -1.2 to 1.2: n by n by nz cubes, the reference
// field of fp, slabs of slab_layers layers. What the slabs carry (welded,
// triangles, ...) is left to the caller.

#include "fractallevelset/field/field_settings.hpp"
#include "fractallevelset/lattice/pipeline.hpp"
#include "testsupport/mesher_grid.hpp"

namespace qorcu_test {

inline qorcuda::fractallevelset::lattice_request
box_request(int n, int nz, qorcuda::fractallevelset::main_functionpars fp, int slab_layers)
{
    qorcuda::fractallevelset::lattice_request r{};
    r.mesh = grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, n, n, nz, fp);
    r.field = qorcuda::fractallevelset::reference_field(fp);
    r.slab_layers = slab_layers;
    return r;
}

} // namespace qorcu_test
