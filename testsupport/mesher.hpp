#pragma once
// Helpers shared by the mesher pipeline tests: grids, a serial host reference
// of the passes, and a fixture that checks the device stand-in leaks nothing.

#include "testsupport/device_fixture.hpp"
#include "testsupport/mesher_grid.hpp"
#include "fractallevelset/qorcufracls_bagoftriangles.hpp"
#include "fractallevelset/qorcufracls_marchingtets.hpp"
#include "fractallevelset/qorcufracls_mtcube.hpp"
#include "qorcuda/qorcu_device.hpp"
#include "qorcuda/backend/qorcu_device_standin.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace mesher_test {

namespace fls = qorcuda::fractallevelset;
namespace standin = qorcuda::device::standin;
using qorcuda::cuvec3f;

using qorcu_test::grid;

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

// Expected lines and bag checks.
inline std::string launch_line(int nblocks)
{
    return "debug: launching marchingtets_gpu_tricount with <" + std::to_string(nblocks) + ",256>\n";
}

inline std::string count_line(long total)
{
    return "marchingtets_gpu: triangle count = " + std::to_string(total) + "\n";
}

inline bool same_floats(const float* a, const float* b, std::size_t n)
{
    return n == 0 || std::memcmp(a, b, n * sizeof(float)) == 0;
}

inline ::testing::AssertionResult bag_holds(fls::bagoftriangles const& bag, std::vector<float> const& v)
{
    if (bag.buffer.length != static_cast<int>(v.size()))
        return ::testing::AssertionFailure() << "length " << bag.buffer.length << " instead of " << v.size();
    if (!same_floats(bag.buffer.data, v.data(), v.size())) return ::testing::AssertionFailure() << "contents differ";
    return ::testing::AssertionSuccess();
}

inline void prefill(fls::bagoftriangles& bag, int n, float value)
{
    ASSERT_EQ(bag.buffer.resize(n), 1);
    for (int i = 0; i < n; ++i) bag.buffer.data[i] = value + i;
}

inline ::testing::AssertionResult still_prefilled(fls::bagoftriangles const& bag, int n, float value)
{
    if (bag.buffer.length != n) return ::testing::AssertionFailure() << "length " << bag.buffer.length;
    for (int i = 0; i < n; ++i)
        if (bag.buffer.data[i] != value + i) return ::testing::AssertionFailure() << "float " << i << " changed";
    return ::testing::AssertionSuccess();
}

inline float serial_area(reference const& r)
{
    float sum = 0.0f;
    for (float a : r.areas) sum = sum + a;
    return sum;
}

inline float bag_area(fls::bagoftriangles const& bag)
{
    double sum = 0.0;
    for (int t = 0; t + 9 <= bag.buffer.length; t += 9) {
        const float* b = bag.buffer.data + t;
        fls::triangle tr;
        tr.p0 = cuvec3f(b[0], b[1], b[2]);
        tr.p1 = cuvec3f(b[3], b[4], b[5]);
        tr.p2 = cuvec3f(b[6], b[7], b[8]);
        sum += tr.area();
    }
    return static_cast<float>(sum);
}

} // namespace mesher_test
