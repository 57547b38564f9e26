#pragma once
// The mesher's parameter record and its passes: count, fill and area over a
// regular grid of cubes, each pass one kernel launch with a grid-stride walk.

#include "fractallevelset/qorcufracls_function.hpp"
#include "qorcuda/cuvec3f.hpp"

namespace qorcuda {
namespace fractallevelset {

class bagoftriangles;

// Box, grid and field of one mesh; copied by value into every kernel.
class marchingtet_pars {
public:
    cuvec3f xyz_min; // lower corner of the box
    cuvec3f xyz_max; // upper corner of the box
    int Nx;          // cubes along x (fastest-varying index)
    int Ny;          // cubes along y
    int Nz;          // cubes along z
    main_functionpars fpars;

    // Corners (0, 0, 0); counts and field parameters zero.
    QORCU_HD marchingtet_pars() : Nx(0), Ny(0), Nz(0), fpars{0, 0.0f, 0.0f} {}
    ~marchingtet_pars() = default;
};

// Launch shape shared by the count, fill and area passes.
constexpr int mt_blocksize = 256;
constexpr int mt_cubesperthread = 16;

struct mt_launchshape {
    long N;       // cubes in the grid
    int nblocks;  // ((N / 256) + 1) / 16 + 1
    int nthreads; // 256
    int T;        // nblocks * 256
};

// Fills shape for pars. A grid with a count below 1, a layer Nx * Ny beyond a
// 32-bit int, or a thread count T beyond a 32-bit int is refused: one line
// "<who> error: ..." is printed and -1 returned. Returns 1 otherwise.
int mt_get_launchshape(marchingtet_pars const& pars, mt_launchshape& shape, const char* who);

// True when mt_get_launchshape would accept pars; prints nothing.
bool mt_grid_fits(marchingtet_pars const& pars);

// Most cubes a grid may have: T = nblocks * 256 must fit a 32-bit int.
constexpr long mt_max_cubes = 34359734015;

// Largest triangle total the bag's 32-bit float count can hold.
constexpr long mt_max_bag_triangles = 238609294;

// Meshes the zero level set of pars' field into bag: count pass, prefix
// offsets on the host, fill pass. On any refusal or allocation failure one line
// is printed, everything is released and the bag is left as it was.
void marchingtets_gpu(marchingtet_pars pars, bagoftriangles* bag);

// marchingtets_gpu that tells how it went: 1 when the bag holds the mesh, -1
// when it printed a refusal, an allocation failure, a failed copy or a kernel
// error. It runs the named passes below in order:
//   mt_allocate_counts, mt_count_pass, mt_offset_scan, mt_allocate_triangles,
//   mt_fill_pass.
int marchingtets_gpu_checked(marchingtet_pars pars, bagoftriangles* bag);

// Copies the nthreads * nblocks counts to the host, writes exclusive prefix
// offsets in floats (mt_floats_per_triangle per triangle) and copies them to
// the device. Returns the triangle total, or -1 when a copy fails.
long mt_count_tris_and_accum_offset(int* hostcounts, int* devcounts, long* hostoffsets, long* devoffsets, int nblocks,
                                    int nthreads);

// Kernel launches one run of an operating mode makes: mesh, area and STL
// (count, fill, area); area only.
constexpr int mt_mesh_mode_launches = 3;
constexpr int mt_area_mode_launches = 1;

// The buffers of one meshing call, owned by one record: its destructor
// releases whatever is still held, through marchingtets_gpu_cleanup.
struct mt_passbuffers {
    mt_launchshape shape{};
    int* devcounts = nullptr;      // T per-thread triangle counts on the device
    int* hostcounts = nullptr;     // their host copy
    long* devoffsets = nullptr;    // T exclusive offsets in floats, on the device
    long* hostoffsets = nullptr;   // their host copy
    float* devtriangles = nullptr; // mt_floats_per_triangle * total floats
    long total = 0;                // triangles, once the offsets are scanned

    mt_passbuffers() = default;
    ~mt_passbuffers();
    mt_passbuffers(const mt_passbuffers&) = delete;
    mt_passbuffers& operator=(const mt_passbuffers&) = delete;
};

// The passes one by one, each printing its own lines and returning 1, or -1
// after printing why it stopped (the buffers stay with b for its destructor).
// Takes the launch shape of pars and allocates the counting and offset buffers,
// device buffers before their host twins.
int mt_allocate_counts(marchingtet_pars const& pars, mt_passbuffers& b);
// Launches the count kernel: devcounts[t] = triangles of thread t's cubes.
int mt_count_pass(marchingtet_pars const& pars, mt_passbuffers& b);
// Copies the counts to the host, scans them into offsets, copies the offsets
// to the device and sets b.total.
int mt_offset_scan(mt_passbuffers& b);
// Allocates the device triangle buffer for b.total triangles and sizes bag to
// match; a failure leaves bag as it was.
int mt_allocate_triangles(mt_passbuffers& b, bagoftriangles* bag);
// Launches the fill kernel and copies the triangles into bag. A fill error is
// reported and the triangles still copied; a failed copy empties the bag.
int mt_fill_pass(marchingtet_pars const& pars, mt_passbuffers& b, bagoftriangles* bag);

// Releases whatever is non-null and nulls each released pointer.
void marchingtets_gpu_cleanup(int** devcounts, int** hostcounts, float** devtriangles, long** devoffsets,
                              long** hostoffsets);

// Copies nblocks * nthreads floats of devbuf to hostbuf and prints each.
void mt_debug1(float* hostbuf, float* devbuf, int nblocks, int nthreads);

// Summed area of the triangles marching tetrahedra would produce; 0.0 when the
// grid is refused or the buffers cannot be obtained.
float marchingtets_area_gpu(marchingtet_pars pars);

// marchingtets_area_gpu that tells how it went: *area is the total and 1 is
// returned, or -1 when a refusal, allocation failure, failed copy (area 0) or
// kernel error was printed.
int marchingtets_area_gpu_checked(marchingtet_pars pars, float* area);

// Releases the device buffer, then the host one, nulling each.
void marchingtets_area_gpu_cleanup(float** hostarea, float** devarea);

// Per-thread work of the kernels for thread t of T, visiting cubes t, t + T, ...
// through mt_for_each_cube (qorcufracls_mtcube.hpp).
QORCU_HD void marchingtets_tricount_tf(marchingtet_pars const& pars, long t, long T, int* counts);
QORCU_HD void marchingtets_meshfill_tf(marchingtet_pars const& pars, long t, long T, const long* offsets,
                                       float* triangles);
QORCU_HD void marchingtets_areacount_tf(marchingtet_pars const& pars, long t, long T, float* area);
QORCU_HD void marchingtets_debug_tf(marchingtet_pars const& pars, long t, long T, float* values);

// Kernels. counts: T ints; offsets: T float offsets; values: 15 floats per
// thread (the field values of the last cube visited); area: T floats.
QORCU_GLOBAL void marchingtets_gpu_tricount(marchingtet_pars pars, int* counts);
QORCU_GLOBAL void marchingtets_gpu_meshfill(marchingtet_pars pars, const long* offsets, float* triangles);
QORCU_GLOBAL void marchingtets_gpu_debug(marchingtet_pars pars, float* values);
QORCU_GLOBAL void marchingtets_gpu_areacount(marchingtet_pars pars, float* area);

// CPU entry points: present, empty, called by nothing (qorcufracls_misc.cu).
void marchingtets_cpu(marchingtet_pars pars, bagoftriangles* bag, int nthreads);
void marchingtets_cpu_tricount(int t, int T, marchingtet_pars pars, int* counts);
void marchingtets_cpu_meshfill(int t, int T, marchingtet_pars pars, float* triangles);
void marchingtets_cpu_areacount(int t, int T, marchingtet_pars pars, float* area);

// Self-tests: mesh the fractal on a 125^3 grid, time it, measure its area and
// write "./testout2.stl"; tabulate the area against grid size and iterations.
void test_marchingtets();
void hausdorff_test();
void hausdorff_test1a(int maxiter, int n, float& msec, float& area, float& ratio);

} // namespace fractallevelset
} // namespace qorcuda
