#include "fractallevelset/lattice/detail/passes.hpp"

#include "fractallevelset/lattice/pipeline.hpp"
#include "fractallevelset/lattice/detail/cube_edges.hpp"
#include "fractallevelset/lattice/detail/weld_cap.hpp"
#include "fractallevelset/lattice/detail/weld_faces.hpp"
#include "fractallevelset/lattice/detail/weld_keys.hpp"
#include "fractallevelset/qorcufracls_mtcube.hpp"
#include "qorcuda/qorcu_device.hpp"

#include <cstdio>

namespace qorcuda {
namespace fractallevelset {

namespace {

// First layer sampled of each lattice: the corner and z-face lattices start at
// first, the others at 0.
QORCU_HD inline int first_layer(int kind, int first)
{
    return kind == lattice_corner || kind == lattice_zface ? first : 0;
}

// Layer l, row j and the cubes [i0, i1) of the row that chunk c covers.
QORCU_HD inline void chunk_cubes(slab_lattices const& s, int c, int& l, int& j, int& i0, int& i1)
{
    const int per_row = lattice_chunks_per_row(s.nx);
    const int row = c / per_row;
    l = row / s.ny;
    j = row - l * s.ny;
    i0 = (c - row * per_row) * lattice_chunk;
    i1 = i0 + lattice_chunk < s.nx ? i0 + lattice_chunk : s.nx;
}

// Reads the values of slab-local cube (i, j, l) from the lattices. Returns
// whether the cube may have triangles: its values do not all have one strict
// sign (the only cubes with triangles, under either sign rule) or, with caps,
// the cube is inside and on the box. The signs are taken without a branch a
// value: most cubes lie away from the surface.
QORCU_HD inline bool load_cube_values(marchingtet_pars const& pars, slab_lattices const& s, int l, int i, int j,
                                      mtcube& cube, bool cap)
{
    lattice_cube_values(s, i, j, l, cube.fevals);
    bool above = true, below = true;
    for (int n = 0; n < 15; ++n) {
        above &= cube.fevals[n] > 0.0f;
        below &= cube.fevals[n] < 0.0f;
    }
    return !(above || (below && !(cap && weld_cube_on_box(pars, i, s.j0 + j, static_cast<long>(s.k0) + l))));
}

// Folds the signs of n lattice values, as a cube sees them, into above (all
// at or above zero) and below (all below zero); a NaN clears both.
QORCU_HD inline void fold_row_signs(const float* v, int n, bool& above, bool& below)
{
    bool a = true, b = true;
    for (int k = 0; k < n; ++k) {
        a &= v[k] >= 0.0f;
        b &= v[k] < 0.0f;
    }
    above &= a;
    below &= b;
}

// Whether every value that the cubes [i0, i1) of row j, layer l read has one
// strict sign as load_cube_values takes it: the runs of each lattice's rows
// that the cubes share, read once. Then none of the cubes has triangles, a
// NaN sample or (all above) a cap. below says which sign it is.
QORCU_HD inline bool chunk_one_sign(slab_lattices const& s, int l, int j, int i0, int i1, bool& below)
{
    const int nx = s.nx, ny = s.ny, n = i1 - i0;
    bool above = true;
    below = true;
    for (int dl = 0; dl < 2 && (above || below); ++dl)
        for (int dj = 0; dj < 2 && (above || below); ++dj)
            fold_row_signs(lattice_values(s, lattice_corner) + i0 + (nx + 1) * ((j + dj) + (ny + 1) * (l + dl)), n + 1,
                           above, below);
    if (!(above || below)) return false;
    fold_row_signs(lattice_values(s, lattice_centre) + i0 + nx * (j + ny * l), n, above, below);
    for (int dj = 0; dj < 2; ++dj)
        fold_row_signs(lattice_values(s, lattice_yface) + i0 + nx * ((j + dj) + (ny + 1) * l), n, above, below);
    fold_row_signs(lattice_values(s, lattice_xface) + i0 + (nx + 1) * (j + ny * l), n + 1, above, below);
    for (int dl = 0; dl < 2; ++dl)
        fold_row_signs(lattice_values(s, lattice_zface) + i0 + nx * (j + ny * (l + dl)), n, above, below);
    return above || below;
}

// Whether chunk (l, j, [i0, i1)) has no cube that may have triangles, seen
// from its shared rows: all its values of one strict sign, and with caps all
// above zero (a cube inside and on the box has caps).
QORCU_HD inline bool chunk_quiet(slab_lattices const& s, int l, int j, int i0, int i1, bool cap)
{
    bool below;
    return chunk_one_sign(s, l, j, i0, i1, below) && !(cap && below);
}

// load_cube_values that also places a cube that may have triangles; one
// without is left unplaced.
QORCU_HD inline bool load_cube(marchingtet_pars const& pars, slab_lattices const& s, int l, int i, int j, mtcube& cube,
                               bool cap)
{
    if (!load_cube_values(pars, s, l, i, j, cube, cap)) return false;
    lattice_place_cube(s, i, j, l, cube);
    return true;
}

// The NaN samples among the points of cube (i, j, k) that it counts: a point
// is counted by the cube it is the low corner, face or centre of, or by the
// last cube along an axis for the points on the box's far face, so that each
// sample point of the grid is counted once whatever the slabs and tiles.
QORCU_HD inline int cube_nan_samples(marchingtet_pars const& pars, const float* fevals, int i, int j, long k)
{
    int n = 0;
    for (int p = 0; p < 15; ++p) {
        if (fevals[p] == fevals[p]) continue;
        int ox, oy, oz;
        lattice_of_point(p, ox, oy, oz);
        if ((ox == 0 || i == pars.Nx - 1) && (oy == 0 || j == pars.Ny - 1) && (oz == 0 || k == pars.Nz - 1)) ++n;
    }
    return n;
}

QORCU_HD inline float buffer_triangle_area(const float* b)
{
    triangle t;
    t.p0 = cuvec3f(b[0], b[1], b[2]);
    t.p1 = cuvec3f(b[3], b[4], b[5]);
    t.p2 = cuvec3f(b[6], b[7], b[8]);
    return t.area();
}

} // namespace

long lattice_sample_points(slab_lattices const& s, int first)
{
    long n = 0;
    for (int kind = 0; kind < lattice_kinds; ++kind)
        n += static_cast<long>(lattice_layers(s, kind) - first_layer(kind, first)) * lattice_layer_points(s, kind);
    return n;
}

QORCU_HD void lattice_sample_point_tf(field_settings const& f, slab_lattices const& s, int first, int p)
{
    for (int kind = 0; kind < lattice_kinds; ++kind) {
        const int per_layer = lattice_layer_points(s, kind);
        const int begin = first_layer(kind, first);
        const int n = (lattice_layers(s, kind) - begin) * per_layer;
        if (p >= n) {
            p -= n;
            continue;
        }
        const int local = p + begin * per_layer;
        const int ex = lattice_extent(kind, 0, s.nx), ey = lattice_extent(kind, 1, s.ny);
        const int a = local % ex, rest = local / ex;
        lattice_values(s, kind)[local] = field_value(lattice_point(s, kind, a, rest % ey, rest / ey), f);
        return;
    }
}

QORCU_HD void lattice_count_tf(marchingtet_pars const& pars, slab_lattices const& s, slab_pass_buffers const& b, int c)
{
    int l, j, i0, i1;
    chunk_cubes(s, c, l, j, i0, i1);
    mtcube cube;
    int n = 0, w = 0, nan = 0;
    // Most chunks lie away from the surface. The counts need the values
    // alone: the cubes stay unplaced.
    for (int i = chunk_quiet(s, l, j, i0, i1, b.cap) ? i1 : i0; i < i1; ++i) {
        if (!load_cube_values(pars, s, l, i, j, cube, b.cap)) continue;
        if (cube_nan_bits(cube.fevals) == 0) {
            // Every value strictly below or above zero: the two sign rules
            // give each tetrahedron the same triangles.
            const int t = cube_count_one_rule(cube_inside_bits(cube.fevals));
            n += t;
            w += t;
        } else {
            nan += cube_nan_samples(pars, cube.fevals, i, s.j0 + j, static_cast<long>(s.k0) + l);
            n += cube_count_triangles(cube.fevals);
            if (b.wcounts != nullptr) w += weld_count_cube(cube);
        }
        if (b.wcounts != nullptr && b.cap) w += weld_count_cap(pars, cube, i, s.j0 + j, static_cast<long>(s.k0) + l);
    }
    b.counts[c] = n;
    b.nan[c] = nan;
    if (b.wcounts != nullptr) b.wcounts[c] = w;
}

// A triangle's area counts only when finite: a NaN sample can give a crossing
// of NaN coordinates, which the outputs drop, so the area leaves it out too.
QORCU_HD inline bool finite_area(float a) { return a - a == 0.0f; }

// The cube's area as count_triarea sums it, without non-finite triangles:
// the same sums in the same order, over the tetrahedra with triangles only
// (known from the inside bits when the cube has no NaN sample).
QORCU_HD inline float finite_cube_area(mtcube const& cube)
{
    triangle t1, t2;
    float a = 0.0f, f = 0.0f;
    // The sample points, placed once for the cube's tetrahedra (get_tetrahedron's floats).
    cuvec3f p[15];
    bool placed = false;
    const bool nan = cube_nan_bits(cube.fevals) != 0;
    const std::uint32_t tets = nan ? 0xffffffu : cube_tets_with_triangles(cube_inside_bits(cube.fevals));
    for (std::uint32_t x = tets; x != 0; x &= x - 1) {
        const int t = slot_lowest_bit(x);
        const tetrahedron_feinds fe = cube.get_feinds(t);
        if (nan && mt_count_triangles(fe) == 0) continue;
        if (!placed) {
            for (int k = 0; k < 15; ++k) p[k] = cube.get_point(k);
            placed = true;
        }
        tetrahedron tet;
        tet.p0 = p[fe.inds[0]];
        tet.p1 = p[fe.inds[1]];
        tet.p2 = p[fe.inds[2]];
        tet.p3 = p[fe.inds[3]];
        const int n = mt_find_triangles(tet, fe, t1, t2);
        const float a1 = t1.area();
        a = a + a1;
        if (finite_area(a1)) f = f + a1;
        if (n == 2) {
            const float a2 = t2.area();
            a = a + a2;
            if (finite_area(a2)) f = f + a2;
        }
    }
    return finite_area(a) ? a : f;
}
QORCU_HD void lattice_fill_tf(marchingtet_pars const& pars, slab_lattices const& s, slab_pass_buffers const& b, int c)
{
    int l, j, i0, i1;
    chunk_cubes(s, c, l, j, i0, i1);
    mtcube cube;
    long o = b.triangles != nullptr ? b.offsets[c] : 0;
    long w = b.faces != nullptr ? b.woffsets[c] : 0;
    weld_face_counts wn{0, 0, 0, 0, 0};
    double area = 0.0;
    // A chunk the count pass found without triangles has no area and no faces.
    const bool empty = b.counts[c] == 0 && (b.wcounts == nullptr || b.wcounts[c] == 0);
    const float eps = b.faces != nullptr && !empty ? weld_epsilon(pars) : 0.0f;
    for (int i = empty ? i1 : i0; i < i1; ++i) {
        if (!load_cube(pars, s, l, i, j, cube, b.cap)) continue;
        if (b.triangles != nullptr) {
            // The cube's area from its written triangles, summed as count_triarea sums them.
            const long o0 = o;
            cube.fill_trianglebuffer(b.triangles, o);
            float a = 0.0f;
            for (long t = o0; t < o; t += 9) {
                const float ta = buffer_triangle_area(b.triangles + t);
                if (finite_area(ta)) a = a + ta;
            }
            area += static_cast<double>(a);
        } else {
            area += static_cast<double>(finite_cube_area(cube));
        }
        if (b.faces != nullptr) {
            weld_fill_cube_faces(pars, cube, i, j, l, s.j0 + j, static_cast<long>(s.k0) + l, b.vertices, b.drop_flat,
                                 b.drop_coincident, b.faces, b.welded, b.keys, w, wn, eps);
            if (b.cap)
                weld_fill_cap_faces(pars, cube, i, j, l, s.j0 + j, static_cast<long>(s.k0) + l, b.vertices, b.faces,
                                    b.welded, b.keys, w, wn);
        }
    }
    b.area[c] = area;
    if (b.faces != nullptr) {
        b.wkept[c] = wn.kept;
        b.wflat[c] = wn.flat;
        b.wcoincident[c] = wn.coincident;
        b.wnonfinite[c] = wn.nonfinite;
        b.wlost[c] = wn.lost;
    }
}

QORCU_HD void lattice_area_tf(marchingtet_pars const& pars, slab_lattices const& s, slab_pass_buffers const& b, int c)
{
    int l, j, i0, i1;
    chunk_cubes(s, c, l, j, i0, i1);
    mtcube cube;
    double area = 0.0;
    int nan = 0;
    for (int i = chunk_quiet(s, l, j, i0, i1, b.cap) ? i1 : i0; i < i1; ++i) {
        if (!load_cube(pars, s, l, i, j, cube, b.cap)) continue;
        nan += cube_nan_samples(pars, cube.fevals, i, s.j0 + j, static_cast<long>(s.k0) + l);
        area += static_cast<double>(finite_cube_area(cube));
    }
    b.area[c] = area;
    b.nan[c] = nan;
}

QORCU_GLOBAL void lattice_axes_kf(marchingtet_pars pars, slab_lattices s)
{
    const int n = lattice_axes_entries(s);
    const int T = static_cast<int>(qorcu_thread_count());
    for (int e = static_cast<int>(qorcu_thread_index()); e < n; e += T) lattice_axes_tf(pars, s, e);
}

QORCU_GLOBAL void lattice_sample_kf(field_settings f, slab_lattices s, int first, int npoints)
{
    const int T = static_cast<int>(qorcu_thread_count());
    for (int p = static_cast<int>(qorcu_thread_index()); p < npoints; p += T) lattice_sample_point_tf(f, s, first, p);
}

QORCU_GLOBAL void lattice_count_kf(marchingtet_pars pars, slab_lattices s, slab_pass_buffers b)
{
    const int T = static_cast<int>(qorcu_thread_count());
    for (int c = static_cast<int>(qorcu_thread_index()); c < b.nchunks; c += T) lattice_count_tf(pars, s, b, c);
}

QORCU_GLOBAL void lattice_fill_kf(marchingtet_pars pars, slab_lattices s, slab_pass_buffers b)
{
    const int T = static_cast<int>(qorcu_thread_count());
    for (int c = static_cast<int>(qorcu_thread_index()); c < b.nchunks; c += T) lattice_fill_tf(pars, s, b, c);
}

QORCU_GLOBAL void lattice_area_kf(marchingtet_pars pars, slab_lattices s, slab_pass_buffers b)
{
    const int T = static_cast<int>(qorcu_thread_count());
    for (int c = static_cast<int>(qorcu_thread_index()); c < b.nchunks; c += T) lattice_area_tf(pars, s, b, c);
}

namespace {

// Host backend: the lattices in blocks of whole rows (consecutive points
// along x), each block's points handed to the batch field at once: the
// field's lanes take the next point as one finishes, and the fewer times its
// points run out the fewer lanes wait for the slowest. A lattice's rows lie
// one after another, so a block's values are one run of memory.
constexpr int sample_block_points = 4096;

struct sample_rows {
    field_settings f;
    slab_lattices s;
    int first;
    int rows[lattice_kinds];       // rows sampled of each lattice
    int block_rows[lattice_kinds]; // rows a block takes
    int blocks[lattice_kinds];
};

void sample_block(void* ctx, int k)
{
    const sample_rows& w = *static_cast<const sample_rows*>(ctx);
    const slab_lattices& s = w.s;
    int kind = 0;
    while (k >= w.blocks[kind]) k -= w.blocks[kind++];
    const int ex = lattice_extent(kind, 0, s.nx), ey = lattice_extent(kind, 1, s.ny);
    const int r0 = k * w.block_rows[kind];
    const int r1 = r0 + w.block_rows[kind] < w.rows[kind] ? r0 + w.block_rows[kind] : w.rows[kind];
    const int row0 = r0 + first_layer(kind, w.first) * ey;
    const float* x = lattice_on_corners(kind, 0) ? s.axes.xcorner : s.axes.xmid;
    float* out = s.values[kind] + lattice_index(s, kind, 0, row0 % ey, row0 / ey);
    // The block in pieces of equal length (only a row longer than a piece is
    // cut: a short last piece would leave most lanes idle).
    const long total = static_cast<long>(r1 - r0) * ex;
    const long pieces = (total + sample_block_points - 1) / sample_block_points;
    const int length = pieces > 0 ? static_cast<int>((total + pieces - 1) / pieces) : 0;
    float xs[sample_block_points], ys[sample_block_points], zs[sample_block_points];
    int row = row0, a = 0;
    cuvec3f p = lattice_point(s, kind, 0, row % ey, row / ey);
    for (long t = 0; t < total; t += length) {
        const int m = total - t < length ? static_cast<int>(total - t) : length;
        // The piece row by row: a run of the axis table, y and z held.
        for (int q = 0; q < m;) {
            if (a == ex) {
                a = 0;
                ++row;
                p = lattice_point(s, kind, 0, row % ey, row / ey);
            }
            const int run = ex - a < m - q ? ex - a : m - q;
            for (int e = 0; e < run; ++e) {
                xs[q + e] = x[a + e];
                ys[q + e] = p.y;
                zs[q + e] = p.z;
            }
            q += run;
            a += run;
        }
        field_values_host(w.f, xs, ys, zs, m, out + t);
    }
}

} // namespace

int lattice_fill_axes(marchingtet_pars const& pars, slab_lattices const& s)
{
    const int err = qorcu_launch_checked("lattice_axes_kf", lattice_axes_kf,
                                         lattice_blocks_for(lattice_axes_entries(s)), lattice_block_threads, pars, s);
    return err == device::success ? 1 : -1;
}

void print_lattice_first_launch(marchingtet_pars const& pars, int nl)
{
    slab_lattices s{};
    s.nx = pars.Nx;
    s.ny = pars.Ny;
    s.nl = nl;
    std::printf("debug: launching lattice_axes_kf with <%d,%d>\n", lattice_blocks_for(lattice_axes_entries(s)),
                lattice_block_threads);
}

int lattice_sample(field_settings const& f, slab_lattices const& s, int first)
{
    if (device::runs_on_host()) {
        sample_rows w{f, s, first, {}, {}, {}};
        int blocks = 0;
        for (int kind = 0; kind < lattice_kinds; ++kind) {
            const int ex = lattice_extent(kind, 0, s.nx);
            w.rows[kind] = (lattice_layers(s, kind) - first_layer(kind, first)) * lattice_extent(kind, 1, s.ny);
            w.block_rows[kind] = ex < sample_block_points ? sample_block_points / ex : 1;
            w.blocks[kind] = (w.rows[kind] + w.block_rows[kind] - 1) / w.block_rows[kind];
            blocks += w.blocks[kind];
        }
        device::host_parallel(blocks, sample_block, &w);
        return 1;
    }
    const long n = lattice_sample_points(s, first);
    const int err = qorcu_launch_checked("lattice_sample_kf", lattice_sample_kf, lattice_blocks_for(n),
                                         lattice_block_threads, f, s, first, static_cast<int>(n));
    return err == device::success ? 1 : -1;
}

int lattice_count(marchingtet_pars const& pars, slab_lattices const& s, slab_pass_buffers const& b)
{
    const int err =
        qorcu_launch_checked("lattice_count_kf", lattice_count_kf, lattice_blocks_for(b.nchunks, lattice_pass_threads),
                             lattice_pass_threads, pars, s, b);
    return err == device::success ? 1 : -1;
}

int lattice_fill(marchingtet_pars const& pars, slab_lattices const& s, slab_pass_buffers const& b)
{
    const int err =
        qorcu_launch_checked("lattice_fill_kf", lattice_fill_kf, lattice_blocks_for(b.nchunks, lattice_pass_threads),
                             lattice_pass_threads, pars, s, b);
    return err == device::success ? 1 : -1;
}

int lattice_area(marchingtet_pars const& pars, slab_lattices const& s, slab_pass_buffers const& b)
{
    const int err =
        qorcu_launch_checked("lattice_area_kf", lattice_area_kf, lattice_blocks_for(b.nchunks, lattice_pass_threads),
                             lattice_pass_threads, pars, s, b);
    return err == device::success ? 1 : -1;
}

} // namespace fractallevelset
} // namespace qorcuda
