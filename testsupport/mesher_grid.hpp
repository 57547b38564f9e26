#pragma once
// Mesher parameter records for tests and benchmarks: any box and grid, and the
// self-test setting (box -1.2 to 1.2, 125 cubes per axis, field 64 / 2 / 10).

#include "fractallevelset/qorcufracls_marchingtets.hpp"
#include "qorcuda/cuvec3f.hpp"

namespace qorcu_test {

inline qorcuda::fractallevelset::marchingtet_pars grid(qorcuda::cuvec3f lo, qorcuda::cuvec3f hi, int nx, int ny, int nz,
                                                       qorcuda::fractallevelset::main_functionpars fp)
{
    qorcuda::fractallevelset::marchingtet_pars p;
    p.xyz_min = lo;
    p.xyz_max = hi;
    p.Nx = nx;
    p.Ny = ny;
    p.Nz = nz;
    p.fpars = fp;
    return p;
}

// The self-test setting on n cubes per axis (125 by default).
inline qorcuda::fractallevelset::marchingtet_pars selftest_grid(int n = 125)
{
    return grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, n, n, n, {64, 2.0f, 10.0f});
}

} // namespace qorcu_test
