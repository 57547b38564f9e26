#pragma once
// Which slabs each rank meshes: contiguous ranges balanced by the slabs'
// expected cost, estimated from the field's iteration counts on a coarse
// sub-lattice (the bulb's interior runs every iteration, the outside only a
// few, so interior layers cost many times more than the caps).

#include "fractallevelset/field/field_settings.hpp"
#include "fractallevelset/qorcufracls_marchingtets.hpp"

#include <vector>

namespace qorcuda {
namespace fractallevelset {

// Slabs [begin, end) of a run, in z order.
struct slab_range {
    long begin;
    long end;
};

// Slabs of nz cube layers cut into slabs of slab_layers layers (the last one
// may be thinner); 0 when either is below 1.
long slab_count(int nz, int slab_layers);

// Splits slabs 0 .. nslabs - 1 into nranks contiguous ranges in rank order
// (ranges[r] for rank r), each boundary placed where the running cost comes
// nearest to r / nranks of the total, or with speeds (one per rank, such as
// its worker count) to the part of the total ranks 0 .. r - 1 can do at those
// speeds. Every rank gets at least one slab when nslabs >= nranks; with fewer
// slabs the first nslabs ranks get one each and the rest none, so ranks
// without slabs always come last. Negative or NaN costs and speeds count as 0.
void slab_ranges_by_cost(const double* cost, long nslabs, int nranks, slab_range* ranges,
                         const double* speeds = nullptr);

// Field iterations at p, found from the field itself: the least iteration
// limit m <= maxiter at which the point has escaped (|z| beyond the bailout),
// or maxiter when it never does.
int field_iterations(cuvec3f p, field_settings const& f);

// Expected cost of each slab of the grid (cube layers [s * slab_layers,
// (s + 1) * slab_layers)), in field iterations: per cube, the mean iteration
// count of the slab's samples times the five sample points a cube owns, plus a
// fixed amount for its count and fill passes. Samples: a g x g sub-lattice of
// the box's xy cross-section (g <= 16) on up to 4 layers of each slab, at most
// about 2^16 points in all. Fills costs with slab_count(Nz, slab_layers)
// values.
void estimate_slab_costs(marchingtet_pars const& mesh, field_settings const& field, int slab_layers,
                         std::vector<double>* costs);

// Cube layers per slab for a run on nranks ranks: the planned height (below 1:
// none planned), lowered when nranks > 1 so that every rank gets about 16
// slabs to balance (at least 1 layer).
int distributed_slab_layers(int nz, int nranks, int planned_layers);

} // namespace fractallevelset
} // namespace qorcuda
