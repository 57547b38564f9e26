#pragma once
// Helpers shared by the mesher pipeline tests: grids, a serial host reference
// of the passes, and a fixture that checks the device stand-in leaks nothing.

#include "testsupport/device_fixture.hpp"
#include "fractallevelset/qorcufracls_bagoftriangles.hpp"
#include "fractallevelset/qorcufracls_marchingtets.hpp"
#include "fractallevelset/qorcufracls_mtcube.hpp"
#include "qorcuda/qorcu_device.hpp"
#include "qorcuda/backend/qorcu_device_standin.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace mesher_test {

namespace fls = qorcuda::fractallevelset;
namespace standin = qorcuda::device::standin;
using qorcuda::cuvec3f;

inline fls::marchingtet_pars grid(cuvec3f lo, cuvec3f hi, int nx, int ny, int nz, fls::main_functionpars fp)
{
    fls::marchingtet_pars p;
    p.xyz_min = lo;
    p.xyz_max = hi;
    p.Nx = nx;
    p.Ny = ny;
    p.Nz = nz;
    p.fpars = fp;
    return p;
}

// The self-test field on a coarse grid of the self-test box.
inline fls::marchingtet_pars fractal_grid(int n, int maxiter = 8)
{
    return grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, n, n, n, {maxiter, 2.0f, 10.0f});
}

// maxiter 0: the field is |p| - r, a sphere of radius r.
inline fls::marchingtet_pars sphere_grid(int nx, int ny, int nz, float r)
{
    return grid({-1.03f, -0.98f, -1.01f}, {0.97f, 1.02f, 0.99f}, nx, ny, nz, {0, r, 10.0f});
}

// Serial reference: per-thread counts and the triangle buffer in the order
// thread, then cube index I = t, t + T, ..., then tetrahedron.
struct reference {
    std::vector<int> counts;
    std::vector<float> triangles;
    std::vector<float> areas;
    long total = 0;
};

inline reference serial_reference(fls::marchingtet_pars const& p, int T)
{
    reference r;
    const long N = static_cast<long>(p.Nx) * p.Ny * p.Nz;
    r.counts.assign(T, 0);
    r.areas.assign(T, 0.0f);
    std::vector<float> buf(9 * 48);
    for (int t = 0; t < T; ++t) {
        for (long I = t; I < N; I += T) {
            fls::mtcube c;
            fls::mtgetcube(p, I, c);
            c.eval_function(p.fpars);
            const int n = c.count_triangles();
            long o = 0;
            c.fill_trianglebuffer(buf.data(), o);
            r.triangles.insert(r.triangles.end(), buf.begin(), buf.begin() + o);
            r.counts[t] += n;
            r.areas[t] = r.areas[t] + c.count_triarea();
        }
        r.total += r.counts[t];
    }
    return r;
}

inline int threads_for(fls::marchingtet_pars const& p)
{
    fls::mt_launchshape s;
    if (fls::mt_get_launchshape(p, s, "test") != 1) return -1;
    return s.T;
}

// Checks that a test leaves no device allocation behind and restores the
// stand-in and the worker count.
using DeviceTest = qorcu_test::device_fixture;

} // namespace mesher_test
