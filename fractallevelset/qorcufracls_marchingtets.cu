#include "fractallevelset/qorcufracls_marchingtets.hpp"

#include "fractallevelset/qorcufracls_bagoftriangles.hpp"
#include "fractallevelset/qorcufracls_mtcube.hpp"
#include "qorcuda/qorcu_util.hpp"
#include "qorbase/messages.hpp"

#include <climits>
#include <cstdio>
#include <new>

namespace qorcuda {
namespace fractallevelset {

namespace {

enum shape_problem { shape_ok, shape_empty_axis, shape_layer_too_large, shape_too_many_threads };

// T = nblocks * 256 for N cubes, with nblocks = ((N / 256) + 1) / 16 + 1.
long threads_for(long N) { return (((N / mt_blocksize) + 1) / mt_cubesperthread + 1) * mt_blocksize; }

shape_problem compute_launchshape(marchingtet_pars const& pars, mt_launchshape& shape)
{
    if (pars.Nx < 1 || pars.Ny < 1 || pars.Nz < 1) return shape_empty_axis;
    const long layer = static_cast<long>(pars.Nx) * pars.Ny;
    if (layer > INT_MAX) return shape_layer_too_large;
    // layer < 2^31 and Nz < 2^31, so N < 2^62.
    const long N = layer * pars.Nz;
    const long T = threads_for(N);
    shape.N = N;
    if (T > INT_MAX) return shape_too_many_threads;
    shape.nblocks = static_cast<int>(T / mt_blocksize);
    shape.nthreads = mt_blocksize;
    shape.T = static_cast<int>(T);
    return shape_ok;
}

} // namespace

int mt_get_launchshape(marchingtet_pars const& pars, mt_launchshape& shape, const char* who)
{
    mt_launchshape s{};
    switch (compute_launchshape(pars, s)) {
    case shape_empty_axis:
        qor::error_line("%s error: grid of %d x %d x %d cubes needs at least 1 cube per axis", who, pars.Nx, pars.Ny,
                        pars.Nz);
        return -1;
    case shape_layer_too_large:
        qor::error_line("%s error: grid layer of %d x %d cubes exceeds %d cubes", who, pars.Nx, pars.Ny, INT_MAX);
        return -1;
    case shape_too_many_threads:
        qor::error_line("%s error: grid of %ld cubes needs %ld threads, more than %d", who, s.N, threads_for(s.N),
                        INT_MAX);
        return -1;
    case shape_ok: break;
    }
    shape = s;
    return 1;
}

bool mt_grid_fits(marchingtet_pars const& pars)
{
    mt_launchshape s{};
    return compute_launchshape(pars, s) == shape_ok;
}

// Per-thread work: cubes I = t, t + T, ... below N, one mtcube reused.

QORCU_HD void marchingtets_tricount_tf(marchingtet_pars const& pars, long t, long T, int* counts)
{
    int n = 0;
    mt_for_each_cube(pars, t, T, [&](mtcube const& cube) { n += cube.count_triangles(); });
    counts[t] = n;
}

QORCU_HD void marchingtets_meshfill_tf(marchingtet_pars const& pars, long t, long T, const long* offsets,
                                       float* triangles)
{
    long o = offsets[t];
    mt_for_each_cube(pars, t, T, [&](mtcube const& cube) { cube.fill_trianglebuffer(triangles, o); });
}

QORCU_HD void marchingtets_areacount_tf(marchingtet_pars const& pars, long t, long T, float* area)
{
    float a = 0.0f;
    mt_for_each_cube(pars, t, T, [&](mtcube const& cube) { a = a + cube.count_triarea(); });
    area[t] = a;
}

QORCU_HD void marchingtets_debug_tf(marchingtet_pars const& pars, long t, long T, float* values)
{
    float* slot = values + 15 * t;
    for (int i = 0; i < 15; ++i) slot[i] = 0.0f;
    mt_for_each_cube(pars, t, T, [&](mtcube const& cube) {
        for (int i = 0; i < 15; ++i) slot[i] = cube.fevals[i];
    });
}

QORCU_GLOBAL void marchingtets_gpu_tricount(marchingtet_pars pars, int* counts)
{
    marchingtets_tricount_tf(pars, qorcu_thread_index(), qorcu_thread_count(), counts);
}

QORCU_GLOBAL void marchingtets_gpu_meshfill(marchingtet_pars pars, const long* offsets, float* triangles)
{
    marchingtets_meshfill_tf(pars, qorcu_thread_index(), qorcu_thread_count(), offsets, triangles);
}

QORCU_GLOBAL void marchingtets_gpu_debug(marchingtet_pars pars, float* values)
{
    marchingtets_debug_tf(pars, qorcu_thread_index(), qorcu_thread_count(), values);
}

QORCU_GLOBAL void marchingtets_gpu_areacount(marchingtet_pars pars, float* area)
{
    marchingtets_areacount_tf(pars, qorcu_thread_index(), qorcu_thread_count(), area);
}

long mt_count_tris_and_accum_offset(int* hostcounts, int* devcounts, long* hostoffsets, long* devoffsets, int nblocks,
                                    int nthreads)
{
    const long T = static_cast<long>(nblocks) * nthreads;
    if (device::memcpy(hostcounts, devcounts, T * sizeof(int), device::copy_device_to_host) != device::success)
        return -1;
    long running = 0;
    for (long j = 0; j < T; ++j) {
        hostoffsets[j] = running * mt_floats_per_triangle;
        running = running + static_cast<long>(hostcounts[j]);
    }
    if (device::memcpy(devoffsets, hostoffsets, T * sizeof(long), device::copy_host_to_device) != device::success)
        return -1;
    return running;
}

void marchingtets_gpu_cleanup(int** devcounts, int** hostcounts, float** devtriangles, long** devoffsets,
                              long** hostoffsets)
{
    if (*devcounts != nullptr) {
        device::free(*devcounts);
        *devcounts = nullptr;
    }
    if (*hostcounts != nullptr) {
        delete[] * hostcounts;
        *hostcounts = nullptr;
    }
    if (*devoffsets != nullptr) {
        device::free(*devoffsets);
        *devoffsets = nullptr;
    }
    if (*hostoffsets != nullptr) {
        delete[] * hostoffsets;
        *hostoffsets = nullptr;
    }
    if (*devtriangles != nullptr) {
        device::free(*devtriangles);
        *devtriangles = nullptr;
    }
}

mt_passbuffers::~mt_passbuffers()
{
    marchingtets_gpu_cleanup(&devcounts, &hostcounts, &devtriangles, &devoffsets, &hostoffsets);
}

namespace {

// A handled allocation failure: its error is consumed so that it does not
// show up at the next check on this thread.
int allocation_failed(const char* line)
{
    device::get_last_error();
    qor::error_line("%s", line);
    return -1;
}

} // namespace

int mt_allocate_counts(marchingtet_pars const& pars, mt_passbuffers& b)
{
    if (mt_get_launchshape(pars, b.shape, "marchingtets_gpu") != 1) return -1;
    const int T = b.shape.T;
    // The device buffers first: a grid too large for the device is found
    // before the host arrays are filled.
    device::malloc_n(&b.devcounts, T);
    if (b.devcounts != nullptr) device::malloc_n(&b.devoffsets, T);
    if (b.devcounts != nullptr && b.devoffsets != nullptr) {
        b.hostcounts = new (std::nothrow) int[T]();
        if (b.hostcounts != nullptr) b.hostoffsets = new (std::nothrow) long[T]();
    }
    if (b.devcounts == nullptr || b.hostcounts == nullptr || b.devoffsets == nullptr || b.hostoffsets == nullptr)
        return allocation_failed("marchingtets_gpu error: failed to allocate counting buffers\n");
    return 1;
}

int mt_count_pass(marchingtet_pars const& pars, mt_passbuffers& b)
{
    std::printf("debug: launching marchingtets_gpu_tricount with <%d,%d>\n", b.shape.nblocks, b.shape.nthreads);
    // On an error the counts are unknown: the fill pass could write anywhere.
    if (qorcu_launch_checked("marchingtets_gpu_tricount", marchingtets_gpu_tricount, b.shape.nblocks, b.shape.nthreads,
                             pars, b.devcounts) != device::success)
        return -1;
    return 1;
}

int mt_offset_scan(mt_passbuffers& b)
{
    const long total = mt_count_tris_and_accum_offset(b.hostcounts, b.devcounts, b.hostoffsets, b.devoffsets,
                                                      b.shape.nblocks, b.shape.nthreads);
    if (total < 0) {
        device::get_last_error();
        qor::error_line("marchingtets_gpu error: failed to exchange the triangle counts");
        return -1;
    }
    b.total = total;
    std::printf("marchingtets_gpu: triangle count = %ld\n", total);
    return 1;
}

int mt_allocate_triangles(mt_passbuffers& b, bagoftriangles* bag)
{
    const long total = b.total;
    if (total > mt_max_bag_triangles) {
        qor::error_line("marchingtets_gpu error: %ld triangles exceed the bag's %ld", total, mt_max_bag_triangles);
        return -1;
    }
    const int nfloats = static_cast<int>(mt_floats_per_triangle * total);

    // The device buffer first, so that a failure leaves the bag as it was.
    if (total > 0) {
        device::malloc_n(&b.devtriangles, static_cast<std::size_t>(nfloats));
        if (b.devtriangles == nullptr) {
            device::get_last_error();
            qor::error_line("marchingtets_gpu error: failed to allocate the triangle buffer of %ld triangles", total);
            return -1;
        }
    }
    if (nfloats != bag->buffer.length && bag->buffer.resize(nfloats) != 1) {
        device::get_last_error();
        qor::error_line("marchingtets_gpu error: failed to resize the triangle bag to %ld triangles", total);
        return -1;
    }
    return 1;
}

int mt_fill_pass(marchingtet_pars const& pars, mt_passbuffers& b, bagoftriangles* bag)
{
    const int err = qorcu_launch_checked("marchingtets_gpu_meshfill", marchingtets_gpu_meshfill, b.shape.nblocks,
                                         b.shape.nthreads, pars, b.devoffsets, b.devtriangles);
    if (b.total > 0 && device::memcpy(bag->buffer.data, b.devtriangles,
                                      static_cast<std::size_t>(mt_floats_per_triangle * b.total) * sizeof(float),
                                      device::copy_device_to_host) != device::success) {
        device::get_last_error();
        // Whatever the bag holds now is stale: none of it passes for the mesh.
        bag->buffer.resize(0);
        qor::error_line("marchingtets_gpu error: failed to copy the triangles to the bag");
        return -1;
    }
    return err == device::success ? 1 : -1;
}

int marchingtets_gpu_checked(marchingtet_pars pars, bagoftriangles* bag)
{
    if (bag == nullptr) {
        qor::error_line("marchingtets_gpu error: no triangle bag");
        return -1;
    }
    mt_passbuffers b;
    if (mt_allocate_counts(pars, b) != 1) return -1;
    if (mt_count_pass(pars, b) != 1) return -1;
    if (mt_offset_scan(b) != 1) return -1;
    if (mt_allocate_triangles(b, bag) != 1) return -1;
    return mt_fill_pass(pars, b, bag);
}

void marchingtets_gpu(marchingtet_pars pars, bagoftriangles* bag) { marchingtets_gpu_checked(pars, bag); }

void mt_debug1(float* hostbuf, float* devbuf, int nblocks, int nthreads)
{
    const int n = nblocks * nthreads;
    if (n <= 0) return;
    device::memcpy(hostbuf, devbuf, static_cast<std::size_t>(n) * sizeof(float), device::copy_device_to_host);
    for (int j = 0; j < n; ++j) std::printf("debug buffer [%d]: %1.3f\n", j, hostbuf[j]);
}

void marchingtets_area_gpu_cleanup(float** hostarea, float** devarea)
{
    if (*devarea != nullptr) {
        device::free(*devarea);
        *devarea = nullptr;
    }
    if (*hostarea != nullptr) {
        delete[] * hostarea;
        *hostarea = nullptr;
    }
}

int marchingtets_area_gpu_checked(marchingtet_pars pars, float* area)
{
    *area = 0.0f;
    mt_launchshape shape;
    if (mt_get_launchshape(pars, shape, "marchingtets_area_gpu") != 1) return -1;
    const int T = shape.T;

    float* devarea = nullptr;
    float* hostarea = nullptr;
    device::malloc_n(&devarea, T);
    if (devarea != nullptr) hostarea = new (std::nothrow) float[T]();
    if (devarea == nullptr || hostarea == nullptr) {
        marchingtets_area_gpu_cleanup(&hostarea, &devarea);
        return allocation_failed("marchingtets_gpu error: failed to allocate counting buffers\n");
    }

    const int err = qorcu_launch_checked("marchingtets_gpu_areacount", marchingtets_gpu_areacount, shape.nblocks,
                                         shape.nthreads, pars, devarea);

    if (device::memcpy(hostarea, devarea, static_cast<std::size_t>(T) * sizeof(float), device::copy_device_to_host) !=
        device::success) {
        device::get_last_error();
        qor::error_line("marchingtets_area_gpu error: failed to copy the area partials");
        marchingtets_area_gpu_cleanup(&hostarea, &devarea);
        return -1;
    }
    float sum = 0.0f;
    for (int j = 0; j < T; ++j) sum = sum + hostarea[j];

    marchingtets_area_gpu_cleanup(&hostarea, &devarea);
    *area = sum;
    return err == device::success ? 1 : -1;
}

float marchingtets_area_gpu(marchingtet_pars pars)
{
    float area = 0.0f;
    marchingtets_area_gpu_checked(pars, &area);
    return area;
}

namespace {

marchingtet_pars selftest_pars(int maxiter, int n)
{
    marchingtet_pars pars;
    pars.xyz_min = cuvec3f(-1.2f, -1.2f, -1.2f);
    pars.xyz_max = cuvec3f(1.2f, 1.2f, 1.2f);
    pars.Nx = n;
    pars.Ny = n;
    pars.Nz = n;
    pars.fpars.maxiter = maxiter;
    pars.fpars.threshold = 2.0f;
    pars.fpars.bailout = 10.0f;
    return pars;
}

} // namespace

void test_marchingtets()
{
    bagoftriangles bag;
    const marchingtet_pars pars = selftest_pars(64, 125);
    const int psize = pars.Nx * pars.Ny * pars.Nz;

    float t0 = static_cast<float>(util::time_msec());
    marchingtets_gpu(pars, &bag);
    float t1 = static_cast<float>(util::time_msec());
    std::printf("marchingtets_gpu: %1.3f msec runtime %d psize\n", t1 - t0, psize);

    t0 = static_cast<float>(util::time_msec());
    const float area = marchingtets_area_gpu(pars);
    t1 = static_cast<float>(util::time_msec());
    std::printf("marchingtets_area_gpu: %1.3f msec runtime %d psize\n", t1 - t0, psize);
    std::printf("area=%1.3f, area/4pi=%1.3f\n", area, (0.25f * area) / 3.1415927f);

    bag.save_stl("./testout2.stl");
}

void hausdorff_test1a(int maxiter, int n, float& msec, float& area, float& ratio)
{
    const marchingtet_pars pars = selftest_pars(maxiter, n);
    const float h = (pars.xyz_max.x - pars.xyz_min.x) / static_cast<float>(n);
    const float t0 = static_cast<float>(util::time_msec());
    area = marchingtets_area_gpu(pars);
    const float t1 = static_cast<float>(util::time_msec());
    ratio = area / h / h;
    msec = t1 - t0;
}

void hausdorff_test()
{
    const int iterations[4] = {32, 64, 128, 256};
    for (int maxiter : iterations) {
        for (int n = 32; n <= 512; n *= 2) {
            float msec = 0.0f, area = 0.0f, ratio = 0.0f;
            hausdorff_test1a(maxiter, n, msec, area, ratio);
            std::printf("%d,%d,%1.6g,%1.6g,%1.6g\n", maxiter, n, msec, area, ratio);
        }
        std::printf("\n");
    }
}

} // namespace fractallevelset
} // namespace qorcuda
