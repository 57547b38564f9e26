// Per-cube triangle operations (count, fill, area) and the cube self-tests.
#include "fractallevelset/qorcufracls_mtcube.hpp"
#include "testsupport/stdout_capture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace fls = qorcuda::fractallevelset;
using qorcuda::cuvec3f;

namespace {

// The edge length is 1 and the centre is the origin. The orientation check relies on this: the
// position vector of a surface point is also its outward direction.
fls::mtcube centred_cube()
{
    fls::mtcube c;
    c.pmin = cuvec3f(-0.5f, -0.5f, -0.5f);
    c.pmax = cuvec3f(0.5f, 0.5f, 0.5f);
    return c;
}

// Writes all 15 samples: corners 0 to 7, centre 8 and face centres 9 to 14. Nothing from an
// earlier pattern survives when a cube is reused.
void set_pattern(fls::mtcube& c, float corner, float face, float centre)
{
    for (int i = 0; i < 8; ++i) c.fevals[i] = corner;
    for (int i = 9; i < 15; ++i) c.fevals[i] = face;
    c.fevals[8] = centre;
}

// The offset counts floats and is advanced by the call. fill_trianglebuffer receives no size, so
// the buffer must hold the starting offset plus nine floats per triangle; the fill value marks
// floats that were never written.
std::vector<float> fill(fls::mtcube const& c, long& offset, std::size_t size)
{
    std::vector<float> buf(size, -12345.0f);
    c.fill_trianglebuffer(buf.data(), offset);
    return buf;
}

float tri_area(const float* b)
{
    fls::triangle t;
    t.p0 = cuvec3f(b[0], b[1], b[2]);
    t.p1 = cuvec3f(b[3], b[4], b[5]);
    t.p2 = cuvec3f(b[6], b[7], b[8]);
    return t.area();
}

// A small fixed generator gives the same cubes on every run and platform, so the iteration number
// in a failure message is enough to reproduce it.
struct lcg {
    unsigned long long s;
    unsigned next()
    {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        // Keeps the upper 31 bits, because the low bits of a generator modulo a power of two
        // repeat after short periods.
        return static_cast<unsigned>(s >> 33);
    }
    // Mostly small values of either sign, with exact zeros and NaNs now and then.
    float value()
    {
        // Four of the sixteen cases are special values. The rest map to -1 up to 1 in steps of
        // 0.0001: a remainder of 5000 gives -0.5.
        const unsigned v = next();
        switch (v % 16) {
        case 0: return 0.0f;
        case 1: return std::numeric_limits<float>::quiet_NaN();
        case 2: return 1.0f;
        case 3: return -1.0f;
        default: return static_cast<float>(v % 20001) / 10000.0f - 1.0f;
        }
    }
};

} // namespace

TEST(MtcubeTriangles, RowECubeAndItsReverse)
{
    fls::mtcube c = centred_cube();
    set_pattern(c, 1.0f, 1.0f, -1.0f);
    EXPECT_EQ(c.count_triangles(), 24);
    // The sign changes halfway between the centre and the outer points, so each tetrahedron is cut
    // in a triangle with half the side lengths of its base. That is 1/4 * 1/4 = 1/16 each, and 24
    // / 16 = 1.5.
    EXPECT_NEAR(c.count_triarea(), 1.5f, 1e-5f);
    long o1 = 0;
    const std::vector<float> a = fill(c, o1, 24 * 9);

    // Negating all samples keeps the crossing points where they were and exchanges the two sides,
    // so only the winding may change.
    set_pattern(c, -1.0f, -1.0f, 1.0f);
    EXPECT_EQ(c.count_triangles(), 24);
    EXPECT_NEAR(c.count_triarea(), 1.5f, 1e-5f);
    long o2 = 0;
    const std::vector<float> b = fill(c, o2, 24 * 9);
    // These must stop the test on failure, since the loop below reads 216 floats from each buffer.
    ASSERT_EQ(o1, 24 * 9);
    ASSERT_EQ(o2, 24 * 9);
    // Every triangle flipped: vertices 0 and 1 exchanged, bit for bit.
    for (int t = 0; t < 24; ++t) {
        const float* p = &a[9 * t];
        const float* q = &b[9 * t];
        // Twelve bytes are the three floats of one vertex.
        EXPECT_EQ(std::memcmp(p, q + 3, 12), 0) << t;
        EXPECT_EQ(std::memcmp(p + 3, q, 12), 0) << t;
        EXPECT_EQ(std::memcmp(p + 6, q + 6, 12), 0) << t;
        // Outward normal for a negative centre: away from the centre.
        fls::triangle tr;
        tr.p0 = cuvec3f(p[0], p[1], p[2]);
        tr.p1 = cuvec3f(p[3], p[4], p[5]);
        tr.p2 = cuvec3f(p[6], p[7], p[8]);
        EXPECT_GT(qorcuda::cuvec3f_dot(tr.normal(), tr.p0), 0.0f) << t;
    }
}

// For many random cubes: the count equals the triangles written, the offset
// advances by exactly 9 per triangle, nothing outside that range is written,
// and the area is the in-order sum of the written triangles' areas.
TEST(MtcubeTriangles, CountFillAndAreaAgree)
{
    lcg rng{2024};
    // A start that is neither zero nor a multiple of nine exposes a fill that ignores the offset
    // or rounds it to whole triangles.
    const long start = 5;
    int total = 0;
    for (int it = 0; it < 3000; ++it) {
        fls::mtcube c;
        const float x = static_cast<float>(rng.next() % 100) * 0.01f;
        c.pmin = cuvec3f(x, -x, 0.5f * x);
        c.pmax = cuvec3f(x + 0.3f, -x + 0.2f, 0.5f * x + 0.4f);
        for (float& v : c.fevals) v = rng.value();
        const int n = c.count_triangles();
        ASSERT_GE(n, 0);
        // The surface cuts a tetrahedron in at most two triangles, and 24 * 2 = 48.
        ASSERT_LE(n, 48);
        long offset = start;
        // Room for the largest possible output after the start, 5 + 432 floats, plus 7 more that
        // must stay untouched.
        const std::size_t size = start + 9 * 48 + 7;
        const std::vector<float> buf = fill(c, offset, size);
        ASSERT_EQ(offset, start + 9L * n) << it;
        for (std::size_t k = 0; k < size; ++k) {
            if (k < static_cast<std::size_t>(start) || k >= static_cast<std::size_t>(offset)) {
                ASSERT_EQ(buf[k], -12345.0f) << it << " float " << k;
            }
        }
        // Adds in buffer order because float addition depends on the order, and the result is
        // compared below for exact equality.
        float a = 0.0f;
        for (int t = 0; t < n; ++t) a = a + tri_area(&buf[start + 9 * t]);
        const float got = c.count_triarea();
        // NaN samples can make an area NaN, and NaN never equals itself, so that case needs its
        // own check.
        if (std::isnan(a)) {
            EXPECT_TRUE(std::isnan(got)) << it;
        } else {
            EXPECT_EQ(got, a) << it;
        }
        total += n;
    }
    // Keeps the test from passing emptily: if no cube produced a triangle, the comparisons above
    // would still agree.
    EXPECT_GT(total, 10000);
}

TEST(MtcubeTriangles, FillContinuesAtTheGivenOffset)
{
    fls::mtcube c = centred_cube();
    // In each tetrahedron the two corners are positive and the centre and face centre negative. A
    // two-to-two split cuts out a quadrilateral, hence two triangles per tetrahedron and 48 in
    // all.
    set_pattern(c, 1.0f, -1.0f, -1.0f);
    long o = 0;
    const std::vector<float> first = fill(c, o, 48 * 9);
    ASSERT_EQ(o, 48 * 9);
    // Starts after three imaginary triangles, 27 floats in, where the output must match the one
    // written from zero.
    long o2 = 9 * 3;
    std::vector<float> later(9 * 3 + 48 * 9, 0.0f);
    c.fill_trianglebuffer(later.data(), o2);
    EXPECT_EQ(o2, 9 * 3 + 48 * 9);
    EXPECT_EQ(std::memcmp(first.data(), later.data() + 27, 48 * 9 * sizeof(float)), 0);
}

TEST(MtcubeTriangles, NinePatterns)
{
    struct row {
        float corner, face, centre;
        int count;
        const char* area;
    };
    // With outer samples of 1 and a centre of -c, the crossing lies at c / (1 + c) of the way out
    // and the area is 6 times its square: for 0.25 that is 6 * 0.2 * 0.2 = 0.24. Outer zeros
    // around a positive centre put the surface on the cube itself, area 6, so a zero sample counts
    // as being on the other side from a positive one.
    const row rows[] = {
        {0.0f, 0.0f, 0.0f, 0, "0.000"},   {1.0f, 1.0f, -1.0f, 24, "1.500"}, {-1.0f, -1.0f, 1.0f, 24, "1.500"},
        {1.0f, 1.0f, 0.1f, 0, "0.000"},   {1.0f, 1.0f, -0.1f, 24, "0.050"}, {1.0f, 1.0f, -0.25f, 24, "0.240"},
        {1.0f, 1.0f, -0.5f, 24, "0.667"}, {0.0f, 0.0f, 1.0f, 24, "6.000"},  {1.0f, -1.0f, -1.0f, 48, "3.000"},
    };
    fls::mtcube c = centred_cube();
    for (const row& r : rows) {
        set_pattern(c, r.corner, r.face, r.centre);
        EXPECT_EQ(c.count_triangles(), r.count) << r.corner << " " << r.face << " " << r.centre;
        char buf[32];
        // Rounding to three decimals matches the precision in the self-test's printed lines, and
        // absorbs float error in values such as 0.0496, shown as 0.050.
        std::snprintf(buf, sizeof buf, "%1.3f", c.count_triarea());
        EXPECT_STREQ(buf, r.area) << r.corner << " " << r.face << " " << r.centre;
    }
}

TEST(CubeSelftests, MtcubeTriangulationPrintsNineLines)
{
    const std::string expected = "Cube (0.000, 0.000, 0.000): 0 tris, 0.000 area\n"
                                 "Cube (1.000, 1.000, -1.000): 24 tris, 1.500 area\n"
                                 "Cube (-1.000, -1.000, 1.000): 24 tris, 1.500 area\n"
                                 "Cube (1.000, 1.000, 0.100): 0 tris, 0.000 area\n"
                                 "Cube (1.000, 1.000, -0.100): 24 tris, 0.050 area\n"
                                 "Cube (1.000, 1.000, -0.250): 24 tris, 0.240 area\n"
                                 "Cube (1.000, 1.000, -0.500): 24 tris, 0.667 area\n"
                                 "Cube (0.000, 0.000, 1.000): 24 tris, 6.000 area\n"
                                 "Cube (1.000, -1.000, -1.000): 48 tris, 3.000 area\n";
    EXPECT_EQ(qorcu_test::captured_stdout([] { fls::test_mtcube_triangulation(); }), expected);
    // Every pattern overwrites all 15 values: a second run prints the same.
    EXPECT_EQ(qorcu_test::captured_stdout([] { fls::test_mtcube_triangulation(); }), expected);
}

TEST(CubeSelftests, TetorientationPrintsPointsVolumesAndTotal)
{
    const char* points[15] = {
        "0.000 0.000 0.000", "1.000 0.000 0.000", "1.000 1.000 0.000", "0.000 1.000 0.000", "0.000 0.000 1.000",
        "1.000 0.000 1.000", "1.000 1.000 1.000", "0.000 1.000 1.000", "0.500 0.500 0.500", "0.500 0.000 0.500",
        "0.500 1.000 0.500", "0.000 0.500 0.500", "1.000 0.500 0.500", "0.500 0.500 0.000", "0.500 0.500 1.000",
    };
    std::string expected;
    for (int i = 0; i < 15; ++i) expected += "vertex " + std::to_string(i) + ": (" + points[i] + ")\n";
    // Each volume is 1/24 = 0.04167, printed as 0.042; the total is summed before rounding, so it
    // still prints as 1.000.
    for (int t = 0; t < 24; ++t) expected += "tet " + std::to_string(t) + ": volume: 0.042, vsign 1\n";
    expected += "total volume = 1.000\n";
    EXPECT_EQ(qorcu_test::captured_stdout([] { fls::test_tetorientation(); }), expected);
}
