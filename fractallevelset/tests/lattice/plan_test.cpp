// The slab plan: grid limits, the slab height from the memory budget, and the
// sample-point geometry the lattices share with the cubes.
#include "testsupport/lattice.hpp"
#include "fractallevelset/lattice/geometry.hpp"
#include "testsupport/stderr_capture.hpp"

#include <climits>
#include <cstring>
#include <string>

using namespace lattice_test;

namespace {

fls::marchingtet_pars counts(int nx, int ny, int nz)
{
    return mesher_test::grid({0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, nx, ny, nz, {0, 0.5f, 10.0f});
}

TEST(LatticePlan, GridLimitsAreOneLayersIndicesNotTheCubeCount)
{
    struct row {
        int nx, ny, nz;
        bool fits;
    };
    const row rows[] = {
        {1, 1, 1, true},          {1, 1, INT_MAX, true}, // 2^31 cubes in a column: one layer is tiny
        {4096, 4096, 4096, true},                        // 2^36 cubes, beyond the direct pipeline
        {15000, 15000, 2, true},                         // 1.6e9 points in a slab of one layer
        {30000, 30000, 1, false},                        // one layer's slab indices beyond 32 bits
        {0, 5, 5, false},         {5, -1, 5, false},     {5, 5, 0, false},
    };
    for (row const& r : rows) {
        SCOPED_TRACE(std::to_string(r.nx) + " x " + std::to_string(r.ny) + " x " + std::to_string(r.nz));
        EXPECT_EQ(fls::lattice_grid_fits(counts(r.nx, r.ny, r.nz)), r.fits);
        qorcu_test::stderr_capture out;
        EXPECT_EQ(fls::lattice_check_grid(counts(r.nx, r.ny, r.nz)), r.fits ? 1 : -1);
        const std::string text = out.text();
        EXPECT_EQ(text.empty(), r.fits) << text;
        if (!r.fits) {
            EXPECT_EQ(text.rfind("error: Nx, Ny, Nz = ", 0), 0u) << text;
        }
    }
    EXPECT_FALSE(fls::mt_grid_fits(counts(4096, 4096, 4096)));
}

TEST(LatticePlan, SlabIndicesFitThirtyTwoBits)
{
    const int sizes[][2] = {{1, 1}, {125, 125}, {1000, 3}, {15000, 15000}};
    for (auto const& s : sizes) {
        const int l = fls::lattice_max_layers(s[0], s[1]);
        ASSERT_GE(l, 1);
        EXPECT_LE(fls::lattice_slab_points(s[0], s[1], l), INT_MAX);
        if (l < INT_MAX) {
            EXPECT_GT(fls::lattice_slab_points(s[0], s[1], l + 1), INT_MAX);
        }
    }
}

TEST(LatticePlan, SlabHeightIsTheLargestWithinTheBudget)
{
    const fls::marchingtet_pars p = counts(125, 125, 125);
    for (bool tri : {false, true}) {
        for (std::size_t budget : {std::size_t(1) << 20, std::size_t(16) << 20, std::size_t(64) << 20}) {
            const fls::lattice_plan plan = fls::lattice_make_plan(p, tri, false, 0, budget);
            ASSERT_GE(plan.layers, 1);
            if (plan.tiles > 1) {
                // One layer does not fit: tiles of the most rows that do.
                EXPECT_EQ(plan.layers, 1);
                EXPECT_EQ(plan.tiles, (125 + plan.rows - 1) / plan.rows);
                EXPECT_EQ(plan.nslabs, 125L * plan.tiles);
                EXPECT_GT(fls::lattice_slab_bytes(125, 125, 1, tri, false), budget);
                const std::size_t tile_budget = fls::lattice_tile_budget_factor * budget;
                if (plan.rows > 1) {
                    EXPECT_LE(fls::lattice_slab_bytes(125, plan.rows, 1, tri, false), tile_budget);
                }
                EXPECT_GT(fls::lattice_slab_bytes(125, plan.rows + 1, 1, tri, false), tile_budget);
                continue;
            }
            EXPECT_EQ(plan.rows, 125);
            EXPECT_EQ(plan.nslabs, (125 + plan.layers - 1) / plan.layers);
            if (plan.layers > 1) {
                EXPECT_LE(fls::lattice_slab_bytes(125, 125, plan.layers, tri, false), budget);
            }
            if (plan.layers < 125) {
                EXPECT_GT(fls::lattice_slab_bytes(125, 125, plan.layers + 1, tri, false), budget);
            }
        }
    }
    // The default budget, a budget above the whole grid, and an explicit height.
    EXPECT_EQ(fls::lattice_make_plan(p, true, true, 0, 0).layers,
              fls::lattice_make_plan(p, true, true, 0, fls::lattice_default_budget).layers);
    EXPECT_EQ(fls::lattice_make_plan(p, false, false, 0, std::size_t(1) << 40).layers, 125);
    EXPECT_EQ(fls::lattice_make_plan(p, true, false, 7, 1).layers, 7);
    EXPECT_EQ(fls::lattice_make_plan(p, true, false, 7, 1).nslabs, 18);
    EXPECT_EQ(fls::lattice_make_plan(p, true, false, 1000, 0).layers, 125);
    // Tiles asked for: one layer a slab, the last tile shorter.
    const fls::lattice_plan tiled = fls::lattice_make_plan(p, true, true, 7, 0, 40);
    EXPECT_EQ(tiled.layers, 1);
    EXPECT_EQ(tiled.rows, 40);
    EXPECT_EQ(tiled.tiles, 4);
    EXPECT_EQ(tiled.nslabs, 500);
    const fls::lattice_slab_place last = fls::lattice_place_of(tiled, p, 499);
    EXPECT_EQ(last.k0, 124);
    EXPECT_EQ(last.j0, 120);
    EXPECT_EQ(last.ny, 5);
    EXPECT_EQ(fls::lattice_make_plan(p, true, true, 0, 0, 500).tiles, 1);
}

// Every sample point of every cube reads, from the lattices, the value its own
// coordinates give; and a point shared by cubes has one id.
TEST(LatticeGeometry, CubesFindTheirOwnPointsInTheLattices)
{
    const fls::marchingtet_pars p =
        mesher_test::grid({-1.1f, -0.7f, 0.3f}, {0.9f, 1.6f, 2.2f}, 5, 4, 6, {0, 1.0f, 10.0f});
    const int k0 = 2, nl = 3;
    fls::slab_lattices s{};
    s.nx = p.Nx;
    s.ny = p.Ny;
    s.nl = nl;
    s.k0 = k0;
    std::vector<float> axes(fls::lattice_axes_entries(s));
    s.axes.xcorner = axes.data();
    s.axes.xmid = s.axes.xcorner + s.nx + 1;
    s.axes.ycorner = s.axes.xmid + s.nx;
    s.axes.ymid = s.axes.ycorner + s.ny + 1;
    s.axes.zcorner = s.axes.ymid + s.ny;
    s.axes.zmid = s.axes.zcorner + s.nl + 1;
    for (int e = 0; e < fls::lattice_axes_entries(s); ++e) fls::lattice_axes_tf(p, s, e);
    // Lattice values: a code of the point (x, y, z) that any mix-up would change.
    std::vector<float> values[fls::lattice_kinds];
    for (int kind = 0; kind < fls::lattice_kinds; ++kind) {
        values[kind].resize(static_cast<std::size_t>(fls::lattice_layers(s, kind)) *
                            fls::lattice_layer_points(s, kind));
        s.values[kind] = values[kind].data();
        const int ex = fls::lattice_extent(kind, 0, s.nx), ey = fls::lattice_extent(kind, 1, s.ny);
        for (std::size_t n = 0; n < values[kind].size(); ++n) {
            const int a = static_cast<int>(n) % ex, b = static_cast<int>(n) / ex % ey,
                      c = static_cast<int>(n) / ex / ey;
            const cuvec3f q = fls::lattice_point(s, kind, a, b, c);
            values[kind][n] = q.x * 1.0f + q.y * 10.0f + q.z * 100.0f;
        }
    }
    std::map<std::uint64_t, std::array<float, 3>> ids;
    for (int l = 0; l < nl; ++l)
        for (int j = 0; j < s.ny; ++j)
            for (int i = 0; i < s.nx; ++i) {
                fls::mtcube c;
                fls::mtgetcube(p, i + static_cast<long>(s.nx) * j + static_cast<long>(s.nx) * s.ny * (k0 + l), c);
                float got[15];
                fls::lattice_cube_values(s, i, j, l, got);
                for (int n = 0; n < 15; ++n) {
                    const cuvec3f q = c.get_point(n);
                    EXPECT_EQ(got[n], q.x * 1.0f + q.y * 10.0f + q.z * 100.0f)
                        << "cube " << i << j << l << " point " << n;
                    const std::array<float, 3> xyz{q.x, q.y, q.z};
                    auto [it, fresh] = ids.emplace(fls::cube_point_id(p, i, j, k0 + l, n), xyz);
                    if (!fresh) {
                        EXPECT_EQ(std::memcmp(it->second.data(), xyz.data(), sizeof xyz), 0);
                    }
                }
            }
    // Distinct points have distinct ids: as many ids as points of the slab's cubes.
    EXPECT_EQ(static_cast<long>(ids.size()), fls::lattice_slab_points(s.nx, s.ny, nl));
}

} // namespace
