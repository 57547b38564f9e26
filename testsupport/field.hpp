#pragma once
// Meshing a grid with any field on the host: every distinct sample point of
// the grid is evaluated once with field_values_host (rows of the half-step
// lattice, on the worker threads), then each cube takes its 15 values from
// there and counts its triangles and their area as the reference mesher does.
// The coordinates are the ones mtgetcube and mtcube::get_point compute, so
// with the reference field the result is the reference mesher's.

#include "fractallevelset/field/field_settings.hpp"
#include "fractallevelset/qorcufracls_marchingtets.hpp"
#include "fractallevelset/qorcufracls_mtcube.hpp"
#include "qorcuda/qorcu_device.hpp"

#include <vector>

namespace field_test {

namespace fls = qorcuda::fractallevelset;
using qorcuda::cuvec3f;

struct grid_mesh {
    long triangles = 0;
    double area = 0.0;      // cube areas summed in double
    bool inside_box = true; // every sample on the box's faces is positive
};

inline fls::marchingtet_pars cube_grid(float half, int n)
{
    fls::marchingtet_pars p;
    p.xyz_min = cuvec3f(-half, -half, -half);
    p.xyz_max = cuvec3f(half, half, half);
    p.Nx = p.Ny = p.Nz = n;
    p.fpars = fls::main_functionpars{0, 0.0f, 0.0f};
    return p;
}

// Half-step coordinates of one axis: 2i the cube corner i, 2i + 1 the
// midpoint of cubes i's corners.
inline std::vector<float> half_axis(float lo, float hi, int n)
{
    const float d = (hi - lo) / static_cast<float>(n);
    std::vector<float> a(2 * n + 1);
    for (int i = 0; i <= n; ++i) a[2 * i] = static_cast<float>(i) * d + lo;
    for (int i = 0; i < n; ++i) a[2 * i + 1] = (a[2 * i] + a[2 * i + 2]) * 0.5f;
    return a;
}

struct half_lattice {
    fls::field_settings field;
    std::vector<float> ax, ay, az;
    int sx = 0, sy = 0, sz = 0; // points per axis (2N + 1)
    std::vector<float> values;  // x fastest; only the sample points are set

    float at(int i, int j, int k) const { return values[(static_cast<long>(k) * sy + j) * sx + i]; }
};

// A point of the half-step lattice is a sample point when none or exactly
// two of its indices are odd (corner, face centre) or all three (centre).
inline bool is_sample(int oddx, int oddy, int oddz)
{
    const int odd = oddx + oddy + oddz;
    return odd == 0 || odd == 2 || odd == 3;
}

inline void evaluate_row(void* ctx, int row)
{
    half_lattice& h = *static_cast<half_lattice*>(ctx);
    const int j = row % h.sy;
    const int k = row / h.sy;
    std::vector<float> x, y, z, v;
    std::vector<int> where;
    for (int i = 0; i < h.sx; ++i) {
        if (!is_sample(i & 1, j & 1, k & 1)) continue;
        x.push_back(h.ax[i]);
        y.push_back(h.ay[j]);
        z.push_back(h.az[k]);
        where.push_back(i);
    }
    if (where.empty()) return;
    v.resize(where.size());
    fls::field_values_host(h.field, x.data(), y.data(), z.data(), static_cast<int>(where.size()), v.data());
    for (std::size_t n = 0; n < where.size(); ++n) h.values[(static_cast<long>(k) * h.sy + j) * h.sx + where[n]] = v[n];
}

inline half_lattice evaluate_lattice(fls::field_settings const& f, fls::marchingtet_pars const& g)
{
    half_lattice h;
    h.field = f;
    h.ax = half_axis(g.xyz_min.x, g.xyz_max.x, g.Nx);
    h.ay = half_axis(g.xyz_min.y, g.xyz_max.y, g.Ny);
    h.az = half_axis(g.xyz_min.z, g.xyz_max.z, g.Nz);
    h.sx = static_cast<int>(h.ax.size());
    h.sy = static_cast<int>(h.ay.size());
    h.sz = static_cast<int>(h.az.size());
    h.values.assign(static_cast<std::size_t>(h.sx) * h.sy * h.sz, 0.0f);
    qorcuda::device::host_parallel(h.sy * h.sz, evaluate_row, &h);
    return h;
}

// Half-step index of sample point code c (0 lower, 1 upper, 2 middle) of cube i.
inline int half_index(int i, int code) { return code == 0 ? 2 * i : (code == 1 ? 2 * i + 2 : 2 * i + 1); }

struct layer_job {
    const half_lattice* h;
    fls::marchingtet_pars g;
    std::vector<grid_mesh> layers;
};

// The cubes of layer k: their triangles and area, and whether every sample
// on the box's faces is positive.
inline void mesh_layer(void* ctx, int k)
{
    layer_job& job = *static_cast<layer_job*>(ctx);
    const half_lattice& h = *job.h;
    const fls::marchingtet_pars& g = job.g;
    grid_mesh m;
    for (int j = 0; j < g.Ny; ++j)
        for (int i = 0; i < g.Nx; ++i) {
            fls::mtcube c;
            fls::mtgetcube(g, (static_cast<long>(k) * g.Ny + j) * g.Nx + i, c);
            for (int s = 0; s < 15; ++s) {
                const int hi = half_index(i, fls::detail::mt_point_code(s, 0));
                const int hj = half_index(j, fls::detail::mt_point_code(s, 1));
                const int hk = half_index(k, fls::detail::mt_point_code(s, 2));
                c.fevals[s] = h.at(hi, hj, hk);
                const bool face = hi == 0 || hj == 0 || hk == 0 || hi == h.sx - 1 || hj == h.sy - 1 || hk == h.sz - 1;
                if (face && !(c.fevals[s] > 0.0f)) m.inside_box = false;
            }
            // A cube whose samples all lie strictly on one side has no triangles.
            int above = 0, below = 0;
            for (float v : c.fevals) {
                above += v > 0.0f;
                below += v < 0.0f;
            }
            if (above == 15 || below == 15) continue;
            m.triangles += c.count_triangles();
            m.area += static_cast<double>(c.count_triarea());
        }
    job.layers[k] = m;
}

// Triangles and area of the grid's mesh of field f; layers summed in order.
inline grid_mesh mesh_grid(fls::field_settings const& f, fls::marchingtet_pars const& g)
{
    const half_lattice h = evaluate_lattice(f, g);
    layer_job job{&h, g, std::vector<grid_mesh>(g.Nz)};
    qorcuda::device::host_parallel(g.Nz, mesh_layer, &job);
    grid_mesh m;
    for (const grid_mesh& l : job.layers) {
        m.triangles += l.triangles;
        m.area += l.area;
        m.inside_box = m.inside_box && l.inside_box;
    }
    return m;
}

inline fls::field_settings polynomial(fls::field_settings f)
{
    f.form = fls::field_form::polynomial;
    return f;
}

} // namespace field_test
