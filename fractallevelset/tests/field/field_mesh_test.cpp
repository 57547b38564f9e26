// Meshes of the field's forms, powers and Julia constants on whole grids.
#include "testsupport/field.hpp"
#include "fractallevelset/qorcufracls_bagoftriangles.hpp"
#include "testsupport/device_fixture.hpp"
#include "testsupport/stdout_capture.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace field_test;

namespace {

fls::field_settings bulb(int maxiter, float power = 8.0f)
{
    fls::field_settings f = fls::reference_field(fls::main_functionpars{maxiter, 2.0f, 10.0f});
    f.power = power;
    return f;
}

double rel(double a, double b) { return std::fabs(a - b) / std::fabs(b); }

using FieldMesh = qorcu_test::device_fixture;

} // namespace

TEST_F(FieldMesh, LatticeMeshingOfTheReferenceFieldIsTheReferenceMesher)
{
    // The helper evaluates every sample point once; with the reference field
    // its count is the reference mesher's and its area the same sum.
    fls::marchingtet_pars g = cube_grid(1.2f, 20);
    g.Ny = 17;
    g.xyz_max.y = 1.1f;
    g.fpars = fls::main_functionpars{8, 2.0f, 10.0f};
    const grid_mesh m = mesh_grid(fls::reference_field(g.fpars), g);
    fls::bagoftriangles bag;
    qorcu_test::captured_stdout([&] { fls::marchingtets_gpu(g, &bag); });
    EXPECT_EQ(m.triangles, bag.buffer.length / 9);
    EXPECT_NEAR(m.area, fls::marchingtets_area_gpu(g), 1e-5 * m.area);
}

TEST_F(FieldMesh, PolynomialMeshesTheBulbAsTrigDoes)
{
    // Count and area within 0.5%. At 64^3 with maxiter 64 the orbits near
    // the surface are chaotic at the grid's spacing and both forms scatter
    // against a double-precision reference by a few tenths of a percent (the
    // two forms differ by 0.18% in count, 0.46% in area there), so the 64^3
    // comparison runs at maxiter 16, the 32^3 one at 64 as well.
    struct row {
        int n, maxiter;
    };
    for (row r : {row{32, 64}, row{32, 16}, row{64, 16}}) {
        const fls::marchingtet_pars g = cube_grid(1.2f, r.n);
        const fls::field_settings t = bulb(r.maxiter);
        const grid_mesh a = mesh_grid(t, g);
        const grid_mesh b = mesh_grid(polynomial(t), g);
        ASSERT_GT(a.triangles, 10000) << r.n;
        EXPECT_LT(rel(b.triangles, a.triangles), 0.005) << r.n << " " << r.maxiter;
        EXPECT_LT(rel(b.area, a.area), 0.005) << r.n << " " << r.maxiter;
    }
}

TEST_F(FieldMesh, PowerTwoIsAClosedSurfaceOfTheReferenceArea)
{
    // maxiter 3, threshold 2, box +-2.5. Reference: 15.898, from the meshes
    // at 128^3, 256^3 and 384^3 (15.8742, 15.8916, 15.8953; both forms agree
    // to 1e-6) extrapolated in the cube size.
    const double reference = 15.898;
    const fls::field_settings t = bulb(3, 2.0f);
    const grid_mesh coarse = mesh_grid(polynomial(t), cube_grid(2.5f, 32));
    EXPECT_TRUE(coarse.inside_box);
    EXPECT_LT(rel(coarse.area, reference), 0.025);
    for (const fls::field_settings& f : {t, polynomial(t)}) {
        const grid_mesh m = mesh_grid(f, cube_grid(2.5f, 64));
        // Every sample on the box's faces is outside: the mesh is closed.
        EXPECT_TRUE(m.inside_box);
        EXPECT_LT(rel(m.area, reference), 0.0075);
        EXPECT_LT(rel(m.area, reference), rel(coarse.area, reference));
    }
}

TEST_F(FieldMesh, JuliaWithZeroConstantMeshesTheSphere)
{
    // c = 0 with k iterations: the sphere |p| = 2^(1 / n^k); 64^3, within 1%.
    struct row {
        float power;
        int k;
        fls::field_form form;
    };
    const row rows[] = {{8.0f, 1, fls::field_form::trig},
                        {8.0f, 1, fls::field_form::polynomial},
                        {2.0f, 2, fls::field_form::trig},
                        {2.0f, 3, fls::field_form::polynomial}};
    for (row c : rows) {
        fls::field_settings f = bulb(c.k, c.power);
        f.form = c.form;
        f.julia = true;
        f.juliac = cuvec3f(0.0f, 0.0f, 0.0f);
        const double r = std::pow(2.0, 1.0 / std::pow(c.power, c.k));
        const grid_mesh m = mesh_grid(f, cube_grid(1.2f, 64));
        EXPECT_TRUE(m.inside_box);
        EXPECT_LT(rel(m.area, 4.0 * 3.14159265358979 * r * r), 0.01) << c.power << " " << c.k;
    }
}
