// The parameter record, cube location, sample points and the 24 tetrahedra.
#include "fractallevelset/qorcufracls_mtcube.hpp"
#include "testsupport/mesher_grid.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace fls = qorcuda::fractallevelset;
using qorcuda::cuvec3f;

namespace {

// Compares the stored bits, so 0.0 and -0.0 differ while two NaNs with the same bits match; ==
// would say the opposite in both cases.
bool bits_equal(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same(cuvec3f const& a, cuvec3f const& b)
{
    return bits_equal(a.x, b.x) && bits_equal(a.y, b.y) && bits_equal(a.z, b.z);
}

// Any box and grid with the self-test field.
fls::marchingtet_pars grid(cuvec3f lo, cuvec3f hi, int nx, int ny, int nz)
{
    return qorcu_test::grid(lo, hi, nx, ny, nz, fls::main_functionpars{64, 2.0f, 10.0f});
}

using qorcu_test::selftest_grid;

// The index is linear with x fastest: i + Nx * (j + Ny * k). Only the corners are set here, so the
// sample values stay at zero until eval_function runs.
fls::mtcube cube_at(fls::marchingtet_pars const& p, long index)
{
    fls::mtcube c;
    fls::mtgetcube(p, index, c);
    return c;
}

// Sets the corners directly and bypasses the grid arithmetic, so the expected points follow from
// the given numbers alone.
fls::mtcube box(cuvec3f lo, cuvec3f hi)
{
    fls::mtcube c;
    c.pmin = lo;
    c.pmax = hi;
    return c;
}

// Point strictly inside tetrahedron t: all four sub-volumes positive.
bool inside(fls::tetrahedron const& t, cuvec3f const& q)
{
    // Each copy has one vertex replaced by q. With a positively oriented tetrahedron, the signed
    // volume stays positive only while q lies on the same side of the opposite face as the vertex
    // it replaced. A point on a face gives zero and counts as outside.
    fls::tetrahedron a = t, b = t, c = t, d = t;
    a.p0 = q;
    b.p1 = q;
    c.p2 = q;
    d.p3 = q;
    return a.volume() > 0 && b.volume() > 0 && c.volume() > 0 && d.volume() > 0;
}

} // namespace

TEST(MarchingtetPars, DefaultHasZeroCornersCountsAndField)
{
    const fls::marchingtet_pars p;
    EXPECT_TRUE(same(p.xyz_min, {0, 0, 0}));
    EXPECT_TRUE(same(p.xyz_max, {0, 0, 0}));
    EXPECT_EQ(p.Nx, 0);
    EXPECT_EQ(p.Ny, 0);
    EXPECT_EQ(p.Nz, 0);
    EXPECT_EQ(p.fpars.maxiter, 0);
    EXPECT_EQ(p.fpars.threshold, 0.0f);
    EXPECT_EQ(p.fpars.bailout, 0.0f);
    // Trivial copyability is what allows both records to be copied as plain bytes, so a member
    // with its own copy constructor would fail here.
    EXPECT_TRUE(std::is_trivially_copyable<fls::marchingtet_pars>::value);
    EXPECT_TRUE(std::is_trivially_copyable<fls::mtcube>::value);
}

TEST(Mtgetcube, FirstAndLastCubeOfTheSelftestGrid)
{
    const fls::marchingtet_pars p = selftest_grid();
    const fls::mtcube first = cube_at(p, 0);
    EXPECT_TRUE(same(first.pmin, {-1.2f, -1.2f, -1.2f}));
    // One step is 2.4 / 125 = 0.0192, so the first cube ends at -1.2 + 0.0192 = -1.1808 on each
    // axis.
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(first.pmax[a], -1.1808f, 1e-6f);

    const fls::mtcube last = cube_at(p, 125L * 125 * 125 - 1);
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(last.pmax[a], 1.2f, 2e-7f);
        EXPECT_NEAR(last.pmin[a], 1.1808f, 1e-6f);
    }
}

TEST(Mtgetcube, CornerFormula)
{
    // Two operations, the product then the box corner: 3 * dx + min, not pmin + dx.
    const fls::marchingtet_pars p = grid({-1.2f, 0.1f, 5.0f}, {1.2f, 0.7f, 9.0f}, 7, 5, 3);
    // The steps are computed in float with the same operations the test expects of mtgetcube,
    // because the comparison below is bit for bit and a double intermediate could round
    // differently.
    const float dx = (1.2f - -1.2f) / 7.0f;
    const float dy = (0.7f - 0.1f) / 5.0f;
    const float dz = (9.0f - 5.0f) / 3.0f;
    // This gives 3 + 7 * 14 = 101, a valid index in a grid of 105 cubes, with a different position
    // on each axis so that mixed-up axes show.
    const long index = 3 + 7 * (4 + 5 * 2); // i = 3, j = 4, k = 2
    const fls::mtcube c = cube_at(p, index);
    const float x0 = 3.0f * dx, y0 = 4.0f * dy, z0 = 2.0f * dz;
    // The upper corner multiplies the step by i + 1 instead of adding a step to the lower corner.
    // The next cube computes its lower corner from the same product, which is why both get the
    // same float.
    const float x1 = 4.0f * dx, y1 = 5.0f * dy, z1 = 3.0f * dz;
    EXPECT_TRUE(same(c.pmin, {x0 + -1.2f, y0 + 0.1f, z0 + 5.0f}));
    EXPECT_TRUE(same(c.pmax, {x1 + -1.2f, y1 + 0.1f, z1 + 5.0f}));
}

TEST(Mtgetcube, NeighboursShareCornersBitForBit)
{
    const int nx = 5, ny = 7, nz = 3;
    const fls::marchingtet_pars p = grid({-1.3f, -0.77f, 0.01f}, {1.1f, 0.93f, 2.9f}, nx, ny, nz);
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                // The cast makes the row and layer arithmetic run in long, the index type that
                // cube_at takes.
                const long idx = i + nx * (j + static_cast<long>(ny) * k);
                const fls::mtcube c = cube_at(p, idx);
                EXPECT_LT(c.pmin.x, c.pmax.x);
                EXPECT_LT(c.pmin.y, c.pmax.y);
                EXPECT_LT(c.pmin.z, c.pmax.z);
                // The last cube of a row has no neighbour in x; idx + 1 would be the first cube of
                // the next row.
                if (i + 1 < nx) {
                    const fls::mtcube n = cube_at(p, idx + 1);
                    // Even a difference in the last bit would give the two cubes different sample
                    // points on their common face, and their surfaces would no longer meet exactly
                    // there.
                    EXPECT_TRUE(bits_equal(c.pmax.x, n.pmin.x));
                    // The x components are set to zero on both sides, so this compares just the
                    // two axes along which the neighbours must coincide.
                    EXPECT_TRUE(same(cuvec3f(0, c.pmin.y, c.pmin.z), cuvec3f(0, n.pmin.y, n.pmin.z)));
                }
                if (j + 1 < ny) {
                    const fls::mtcube n = cube_at(p, idx + nx);
                    EXPECT_TRUE(bits_equal(c.pmax.y, n.pmin.y));
                    EXPECT_TRUE(same(cuvec3f(c.pmin.x, 0, c.pmin.z), cuvec3f(n.pmin.x, 0, n.pmin.z)));
                }
                if (k + 1 < nz) {
                    const fls::mtcube n = cube_at(p, idx + nx * ny);
                    EXPECT_TRUE(bits_equal(c.pmax.z, n.pmin.z));
                    EXPECT_TRUE(same(cuvec3f(c.pmin.x, c.pmin.y, 0), cuvec3f(n.pmin.x, n.pmin.y, 0)));
                }
            }
    // The first cube starts at the box corner; the last one ends near the other.
    EXPECT_TRUE(same(cube_at(p, 0).pmin, p.xyz_min));
    const fls::mtcube last = cube_at(p, nx * ny * nz - 1);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(last.pmax[a], p.xyz_max[a], 1e-6f);
}

TEST(Mtgetcube, IndexBeyondTheGridWrapsInZ)
{
    const fls::marchingtet_pars p = grid({0, 0, 0}, {1, 2, 3}, 4, 3, 5);
    const long n = 4 * 3 * 5;
    for (long idx : {0L, 7L, 59L}) {
        // A full grid is 60 cubes, a whole number of 12-cube layers, so adding it changes neither
        // i nor j. For example 59 and 239 lie in layers 4 and 19, and 19 modulo 5 is 4 again.
        const fls::mtcube a = cube_at(p, idx), b = cube_at(p, idx + n), c = cube_at(p, idx + 3 * n);
        EXPECT_TRUE(same(a.pmin, b.pmin) && same(a.pmax, b.pmax)) << idx;
        EXPECT_TRUE(same(a.pmin, c.pmin) && same(a.pmax, c.pmax)) << idx;
    }
}

TEST(Mtgetcube, TouchesOnlyTheCorners)
{
    fls::mtcube c;
    // Distinct nonzero values, so that clearing, shifting or overwriting a single sample is
    // noticed.
    for (int i = 0; i < 15; ++i) c.fevals[i] = 7.0f + i;
    fls::mtgetcube(selftest_grid(), 12345, c);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(c.fevals[i], 7.0f + i);
}

TEST(Mtcube, DefaultIsZero)
{
    const fls::mtcube c;
    EXPECT_TRUE(same(c.pmin, {0, 0, 0}));
    EXPECT_TRUE(same(c.pmax, {0, 0, 0}));
    for (float v : c.fevals) EXPECT_EQ(v, 0.0f);
}

TEST(Mtcube, SamplePointTable)
{
    // Distinct extents per axis, so a swapped coordinate shows.
    const fls::mtcube c = box({1.0f, 2.0f, 3.0f}, {3.0f, 6.0f, 11.0f});
    // Entries 0, 1 and 2 are the lower bound, the upper bound and the midpoint of each axis.
    const float X[3] = {1.0f, 3.0f, 2.0f}, Y[3] = {2.0f, 6.0f, 4.0f}, Z[3] = {3.0f, 11.0f, 7.0f};
    const int H = 2; // midpoint
    // Points 0 to 7 are the corners, 8 is the centre and 9 to 14 are the face centres. Row 9, {H,
    // 0, H}, gives (2, 2, 7), the middle of the low-y face.
    const int table[15][3] = {
        {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1},
        {H, H, H}, {H, 0, H}, {H, 1, H}, {0, H, H}, {1, H, H}, {H, H, 0}, {H, H, 1},
    };
    for (int i = 0; i < 15; ++i)
        EXPECT_TRUE(same(c.get_point(i), {X[table[i][0]], Y[table[i][1]], Z[table[i][2]]})) << i;
    // An index outside 0 to 14 yields the origin, which this box does not contain, so it cannot be
    // mistaken for a real sample point.
    EXPECT_TRUE(same(c.get_point(15), {0, 0, 0}));
    EXPECT_TRUE(same(c.get_point(-1), {0, 0, 0}));
    EXPECT_TRUE(same(c.get_point(1000), {0, 0, 0}));
}

TEST(Mtcube, MidpointIsSumTimesHalf)
{
    // These decimals have no exact float form, so another way of writing the midpoint, such as lo
    // + (hi - lo) * 0.5, may round differently and fail the bitwise check.
    const fls::mtcube c = box({0.1f, -0.3f, 0.7f}, {0.2f, -0.2f, 0.9f});
    const cuvec3f m = c.get_point(8);
    EXPECT_TRUE(same(m, {(0.1f + 0.2f) * 0.5f, (-0.3f + -0.2f) * 0.5f, (0.7f + 0.9f) * 0.5f}));
}

TEST(Mtcube, TetrahedronTable)
{
    // Each row holds the centre, a face centre and one edge of that face: six faces times four
    // edges make 24. The order of the last two entries fixes the orientation, and swapping them
    // would make the signed volume negative.
    const int table[24][4] = {
        {8, 9, 0, 1},  {8, 9, 1, 5},  {8, 9, 5, 4},  {8, 9, 4, 0},  {8, 10, 2, 3}, {8, 10, 3, 7},
        {8, 10, 7, 6}, {8, 10, 6, 2}, {8, 11, 3, 0}, {8, 11, 0, 4}, {8, 11, 4, 7}, {8, 11, 7, 3},
        {8, 12, 1, 2}, {8, 12, 2, 6}, {8, 12, 6, 5}, {8, 12, 5, 1}, {8, 13, 1, 0}, {8, 13, 0, 3},
        {8, 13, 3, 2}, {8, 13, 2, 1}, {8, 14, 5, 6}, {8, 14, 6, 7}, {8, 14, 7, 4}, {8, 14, 4, 5},
    };
    fls::mtcube c = box({-0.4f, 0.3f, 1.0f}, {0.1f, 0.9f, 1.7f});
    // Each value encodes its own index, so a value fetched from the wrong slot is recognisable.
    for (int i = 0; i < 15; ++i) c.fevals[i] = 100.0f + i;
    for (int t = 0; t < 24; ++t) {
        const fls::tetrahedron_feinds fe = c.get_feinds(t);
        const fls::tetrahedron tet = c.get_tetrahedron(t);
        const cuvec3f v[4] = {tet.p0, tet.p1, tet.p2, tet.p3};
        for (int n = 0; n < 4; ++n) {
            EXPECT_EQ(fe.inds[n], table[t][n]) << t << "/" << n;
            EXPECT_EQ(fe.fevals[n], c.fevals[fe.inds[n]]) << t << "/" << n;
            EXPECT_TRUE(same(v[n], c.get_point(fe.inds[n]))) << t << "/" << n;
        }
    }
}

TEST(Mtcube, TetrahedraOutOfRange)
{
    fls::mtcube c = box({1, 1, 1}, {2, 2, 2});
    for (int i = 0; i < 15; ++i) c.fevals[i] = 3.0f + i;
    for (int t : {24, -1, 99}) {
        const fls::tetrahedron tet = c.get_tetrahedron(t);
        for (const cuvec3f& p : {tet.p0, tet.p1, tet.p2, tet.p3}) EXPECT_TRUE(same(p, {0, 0, 0})) << t;
        const fls::tetrahedron_feinds fe = c.get_feinds(t);
        for (int n = 0; n < 4; ++n) {
            // Out of range, the indices all fall back to sample 0, so the values are fevals[0] =
            // 3. The points above are the origin instead, not sample point 0, which is (1, 1, 1)
            // here.
            EXPECT_EQ(fe.inds[n], 0) << t;
            EXPECT_EQ(fe.fevals[n], 3.0f) << t;
        }
    }
}

TEST(Mtcube, TetrahedraArePositiveAndFillTheCube)
{
    const fls::mtcube c = box({0, 0, 0}, {1, 1, 1});
    float total = 0.0f;
    fls::tetrahedron tets[24];
    for (int t = 0; t < 24; ++t) {
        tets[t] = c.get_tetrahedron(t);
        // The base is a quarter of a unit face and the height is half the edge: 1/3 * 1/4 * 1/2 =
        // 1/24.
        EXPECT_NEAR(tets[t].volume(), 1.0f / 24.0f, 1e-7f) << t;
        EXPECT_EQ(tets[t].volume_sign(), 1) << t;
        total += tets[t].volume();
    }
    // The sum alone would also hold if an overlap made up for a gap; the point test below rules
    // that out.
    EXPECT_NEAR(total, 1.0f, 1e-6f);
    // Points off every tetrahedron face lie in exactly one tetrahedron.
    for (int a = 0; a < 9; ++a)
        for (int b = 0; b < 9; ++b)
            for (int d = 0; d < 9; ++d) {
                // The unequal offsets and steps keep the 729 points off the symmetry planes where
                // tetrahedra meet, and the largest coordinate, about 0.936, is still inside the
                // unit cube.
                const cuvec3f q(0.0537f + 0.1103f * a, 0.0291f + 0.1119f * b, 0.0713f + 0.1071f * d);
                int hits = 0;
                for (const fls::tetrahedron& t : tets) hits += inside(t, q);
                EXPECT_EQ(hits, 1) << q.x << " " << q.y << " " << q.z;
            }
}

TEST(Mtcube, EvalFunctionSamplesEveryPointInOrder)
{
    const fls::marchingtet_pars p = selftest_grid();
    // This is i = 70, j = 60, k = 62, a cube close to the origin with its lower corner near
    // (0.144, -0.048, -0.010).
    fls::mtcube c = cube_at(p, 125 * 125 * 62 + 125 * 60 + 70);
    c.eval_function(p.fpars);
    // The expected value is taken at get_point(i), which ties the order of fevals to the point
    // table.
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(bits_equal(c.fevals[i], fls::main_function(c.get_point(i), p.fpars))) << i;
}
