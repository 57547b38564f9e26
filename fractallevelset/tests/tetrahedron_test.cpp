// Tetrahedron and triangle records, sign classification and the
// marching-tetrahedron extraction inside one tetrahedron.
#include "fractallevelset/qorcufracls_tetrahedron.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace fls = qorcuda::fractallevelset;
using qorcuda::cuvec3f;

namespace {

const float qnan = std::numeric_limits<float>::quiet_NaN();

// Exact comparison on purpose: 0 and -0 count as equal, while a NaN coordinate equals nothing,
// itself included, so a NaN that leaks into a result always fails.
bool same(cuvec3f const& a, cuvec3f const& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

::testing::AssertionResult same_triangle(fls::triangle const& t, cuvec3f const& a, cuvec3f const& b, cuvec3f const& c)
{
    // The order of the corners matters. A rotated triangle covers the same points but fails, which
    // pins down both the orientation and the starting corner.
    if (same(t.p0, a) && same(t.p1, b) && same(t.p2, c)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << t.p0.x << "," << t.p0.y << "," << t.p0.z << ") (" << t.p1.x << ","
                                         << t.p1.y << "," << t.p1.z << ") (" << t.p2.x << "," << t.p2.y << "," << t.p2.z
                                         << ")";
}

fls::tetrahedron make_tet(cuvec3f a, cuvec3f b, cuvec3f c, cuvec3f d)
{
    fls::tetrahedron t;
    t.p0 = a;
    t.p1 = b;
    t.p2 = c;
    t.p3 = d;
    return t;
}

// A positively oriented tetrahedron with unit edges along the axes, so expected points can be read
// off directly: (0.5, 0, 0) is the middle of the edge from vertex 0 to vertex 1, and (0.5, 0.5, 0)
// the middle of the edge from 1 to 2.
fls::tetrahedron reference_tet() { return make_tet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}); }

// Sets only the sample values; the indices keep their default of 0.
fls::tetrahedron_feinds values(float f0, float f1, float f2, float f3)
{
    fls::tetrahedron_feinds fe;
    fe.fevals[0] = f0;
    fe.fevals[1] = f1;
    fe.fevals[2] = f2;
    fe.fevals[3] = f3;
    return fe;
}

fls::triangle make_triangle(cuvec3f a, cuvec3f b, cuvec3f c)
{
    fls::triangle t;
    t.p0 = a;
    t.p1 = b;
    t.p2 = c;
    return t;
}

// One row of a table: the values at vertices 0 to 3, the expected number of triangles, and their
// corners. Corners beyond the count are never compared, so those rows leave them empty.
struct tetcase {
    float f[4];
    int count;
    cuvec3f t1[3];
    cuvec3f t2[3];
};

// Runs each row through both the extraction and the separate count, so the two are held to the
// same expected number.
void check_cases(std::vector<tetcase> const& cases)
{
    const fls::tetrahedron tet = reference_tet();
    for (const tetcase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.f[0] << ", " << c.f[1] << ", " << c.f[2] << ", " << c.f[3]);
        const fls::tetrahedron_feinds fe = values(c.f[0], c.f[1], c.f[2], c.f[3]);
        fls::triangle t1, t2;
        EXPECT_EQ(fls::mt_find_triangles(tet, fe, t1, t2), c.count);
        EXPECT_EQ(fls::mt_count_triangles(fe), c.count);
        // The triangles are compared only up to the expected count; beyond it the extraction owes
        // no particular content.
        if (c.count >= 1) {
            EXPECT_TRUE(same_triangle(t1, c.t1[0], c.t1[1], c.t1[2]));
        }
        if (c.count == 2) {
            EXPECT_TRUE(same_triangle(t2, c.t2[0], c.t2[1], c.t2[2]));
        }
    }
}

// Deterministic values in [-1, 1), with exact zeros now and then.
struct lcg {
    // The whole state of the generator. It is unsigned, so the multiplication below wraps modulo
    // 2^64 by definition, and one seed gives the same sequence on every platform.
    unsigned long long s;
    float next()
    {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        // Keeps the top 24 bits, which a float holds exactly; the low bits of such a generator
        // repeat with short periods.
        const unsigned v = static_cast<unsigned>(s >> 40);
        // About one value in eleven becomes an exact zero, which the division below would
        // otherwise almost never produce, so patterns with zero vertices get exercised too.
        if (v % 11 == 0) return 0.0f;
        // Maps 0 to 2^24 - 1 onto [-1, 1): 12582912 / 8388608 - 1 = 0.5.
        return static_cast<float>(v) / 8388608.0f - 1.0f;
    }
};

} // namespace

// The smallest denormals must keep their sign, so no tolerance around zero is allowed and flushing
// denormals would break the test. NaN is neither above nor below zero and shares the class of
// zero.
TEST(Isignf, ClassifiesSignsZerosAndNaN)
{
    struct row {
        float v;
        int sign;
    };
    const row rows[] = {
        {0.0f, 0},
        {-0.0f, 0},
        {qnan, 0},
        {-std::numeric_limits<float>::denorm_min(), -1},
        {std::numeric_limits<float>::denorm_min(), 1},
        {std::numeric_limits<float>::infinity(), 1},
        {-std::numeric_limits<float>::infinity(), -1},
        {2.5f, 1},
        {-2.5f, -1},
    };
    for (const row& r : rows) EXPECT_EQ(fls::isignf(r.v), r.sign) << r.v;
}

TEST(Tetrahedron, VolumeAndSign)
{
    fls::tetrahedron t = reference_tet();
    EXPECT_FLOAT_EQ(t.volume(), 1.0f / 6.0f);
    EXPECT_EQ(t.volume_sign(), 1);

    // Any exchange of two vertices reverses the orientation.
    const cuvec3f v[4] = {t.p0, t.p1, t.p2, t.p3};
    // Visits each of the six vertex pairs once; a single exchange flips the sign of the
    // determinant and keeps its size.
    for (int a = 0; a < 4; ++a) {
        for (int b = a + 1; b < 4; ++b) {
            cuvec3f w[4] = {v[0], v[1], v[2], v[3]};
            std::swap(w[a], w[b]);
            fls::tetrahedron s = make_tet(w[0], w[1], w[2], w[3]);
            EXPECT_FLOAT_EQ(s.volume(), -1.0f / 6.0f) << a << b;
            EXPECT_EQ(s.volume_sign(), -1) << a << b;
        }
    }

    // All four points lie in the plane z = 0 and their coordinates are 0 or 1, so the volume is
    // exactly zero and needs no tolerance.
    fls::tetrahedron flat = make_tet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0});
    EXPECT_EQ(flat.volume(), 0.0f);
    EXPECT_EQ(flat.volume_sign(), 0);
}

TEST(Tetrahedron, DefaultRecordsAreZero)
{
    const fls::tetrahedron t;
    for (const cuvec3f& p : {t.p0, t.p1, t.p2, t.p3}) EXPECT_TRUE(same(p, {0, 0, 0}));
    const fls::triangle tr;
    for (const cuvec3f& p : {tr.p0, tr.p1, tr.p2}) EXPECT_TRUE(same(p, {0, 0, 0}));
    const fls::tetrahedron_feinds fe;
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(fe.inds[n], 0);
        EXPECT_EQ(fe.fevals[n], 0.0f);
    }
}

TEST(Triangle, AreaAndNormal)
{
    // The cross product of the edges is (0, 0, 1), and half its length is the area 0.5.
    const fls::triangle t = make_triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    EXPECT_EQ(t.area(), 0.5f);
    EXPECT_TRUE(same(t.normal(), {0, 0, 1}));

    const fls::triangle swapped = make_triangle({1, 0, 0}, {0, 0, 0}, {0, 1, 0});
    EXPECT_TRUE(same(swapped.normal(), {0, 0, -1}));

    // Two equal corners give an edge of length zero. The normal has to come out as the zero vector
    // and not as the NaN that dividing by a zero length would give.
    const fls::triangle repeated = make_triangle({1, 2, 3}, {1, 2, 3}, {0, 1, 0});
    EXPECT_EQ(repeated.area(), 0.0f);
    EXPECT_TRUE(same(repeated.normal(), {0, 0, 0}));

    // The edges (1,1,1) and (2,2,2) are parallel, and each component of their cross product is 2 -
    // 2, exactly 0.
    const fls::triangle collinear = make_triangle({0, 0, 0}, {1, 1, 1}, {2, 2, 2});
    EXPECT_EQ(collinear.area(), 0.0f);
    EXPECT_TRUE(same(collinear.normal(), {0, 0, 0}));
}

// The cases of the reference tetrahedron (0,0,0), (1,0,0), (0,1,0), (0,0,1).
TEST(MarchingTetrahedron, CaseTable)
{
    // Where an edge runs from value -1 to 1 the crossing is its midpoint. With -1 at vertex 0 and
    // 3 at vertex 1 it lies at 1 / (1 + 3) = 0.25, as the third row expects.
    const float h = 0.5f;
    // Two signs against two give a quadrilateral, cut into two triangles that share a diagonal. A
    // zero at vertex 1 pulls the crossings on its edges onto the vertex itself: for 1, 0, -1, -1
    // the second triangle has two equal corners and still counts. A zero at vertex 0 is treated
    // differently: 0, 1, -1, -1 yields nothing.
    check_cases({
        {{-1, 1, 1, 1}, 1, {{h, 0, 0}, {0, h, 0}, {0, 0, h}}, {}},
        {{1, -1, -1, -1}, 1, {{0, h, 0}, {h, 0, 0}, {0, 0, h}}, {}},
        {{-1, 3, 1, 1}, 1, {{0.25f, 0, 0}, {0, h, 0}, {0, 0, h}}, {}},
        {{-1, -1, 1, 1}, 2, {{0, h, 0}, {0, 0, h}, {h, 0, h}}, {{h, h, 0}, {0, h, 0}, {h, 0, h}}},
        {{1, 1, -1, -1}, 2, {{0, 0, h}, {0, h, 0}, {h, 0, h}}, {{0, h, 0}, {h, h, 0}, {h, 0, h}}},
        {{-1, 1, -1, 1}, 2, {{h, 0, 0}, {0, h, h}, {0, 0, h}}, {{h, h, 0}, {0, h, h}, {h, 0, 0}}},
        {{-1, 1, 1, -1}, 2, {{h, 0, 0}, {0, h, 0}, {h, 0, h}}, {{h, 0, h}, {0, h, 0}, {0, h, h}}},
        {{1, 0, -1, -1}, 2, {{0, 0, h}, {0, h, 0}, {1, 0, 0}}, {{0, h, 0}, {1, 0, 0}, {1, 0, 0}}},
        {{1, 0, 0, -1}, 1, {{1, 0, 0}, {0, 0, h}, {0, 1, 0}}, {}},
        {{0, 1, -1, -1}, 0, {}, {}},
        {{0, 0, 0, 1}, 1, {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}}, {}},
        {{0, 0, 0, -1}, 1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}},
        {{1, 0, 0, 0}, 1, {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}, {}},
        {{-1, 0, 0, 0}, 1, {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}, {}},
        {{0, 0, 0, 0}, 0, {}, {}},
        {{1, 1, 1, 1}, 0, {}, {}},
        {{-1, -1, -1, -1}, 0, {}, {}},
    });
}

// Rows the case table leaves out: B, C, J, K, H without zeros, the flipped
// forms of G and I, and patterns with exactly two zeros.
TEST(MarchingTetrahedron, RemainingRows)
{
    const float h = 0.5f;
    // A lone nonzero value at vertex 1, 2 or 3 selects the opposite face, and flipping its sign
    // exchanges the first two corners, which reverses the normal. The last two rows give no
    // triangle although two vertices are zero; in 0, 0, 1, -1 not even the sign change between
    // vertices 2 and 3 produces one.
    check_cases({
        {{0, 0, 1, 0}, 1, {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {}},
        {{0, 0, -1, 0}, 1, {{1, 0, 0}, {0, 0, 0}, {0, 0, 1}}, {}},
        {{0, 1, 0, 0}, 1, {{0, 1, 0}, {0, 0, 0}, {0, 0, 1}}, {}},
        {{0, -1, 0, 0}, 1, {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {}},
        {{-1, -1, 1, -1}, 1, {{h, h, 0}, {0, h, 0}, {0, h, h}}, {}},
        {{-1, 1, -1, -1}, 1, {{h, 0, 0}, {h, h, 0}, {h, 0, h}}, {}},
        {{-1, -1, -1, 1}, 1, {{0, 0, h}, {h, 0, h}, {0, h, h}}, {}},
        {{1, -1, 1, -1}, 2, {{0, h, h}, {h, 0, 0}, {0, 0, h}}, {{0, h, h}, {h, h, 0}, {h, 0, 0}}},
        {{1, -1, -1, 1}, 2, {{0, h, 0}, {h, 0, 0}, {h, 0, h}}, {{0, h, 0}, {h, 0, h}, {0, h, h}}},
        {{0, 0, 1, -1}, 0, {}, {}},
        {{1, 1, 0, 0}, 0, {}, {}},
    });
}

TEST(MarchingTetrahedron, NaNClassifiesAsZero)
{
    const fls::tetrahedron tet = reference_tet();
    fls::triangle a1, a2, b1, b2;
    // Three NaNs and a positive vertex 3: row A, the face of the other three.
    EXPECT_EQ(fls::mt_find_triangles(tet, values(qnan, qnan, qnan, 1), a1, a2), 1);
    EXPECT_EQ(fls::mt_find_triangles(tet, values(0, 0, 0, 1), b1, b2), 1);
    // Besides matching the zero pattern, this shows that no NaN reached the corners, because a NaN
    // coordinate would not compare equal.
    EXPECT_TRUE(same_triangle(a1, b1.p0, b1.p1, b1.p2));
    // A NaN at vertex 0 detects no crossing, like a zero.
    EXPECT_EQ(fls::mt_count_triangles(values(qnan, 1, -1, -1)), 0);
    EXPECT_EQ(fls::mt_count_triangles(values(qnan, qnan, qnan, qnan)), 0);
    // A NaN elsewhere lies on vertex 0's side.
    EXPECT_EQ(fls::mt_count_triangles(values(1, qnan, -1, -1)), 2);
}

// A sample of value exactly zero counts as outside: mt_sample_value makes it
// mt_zero_sample, and a crossing at such an endpoint is the endpoint's point.
// Where a hand-set zero at vertex 0 finds no crossing, the sample does.
TEST(MarchingTetrahedron, AZeroSampleCountsAsOutside)
{
    // A sample of either zero is replaced by this value, whose sign is positive, so the extraction
    // sees an ordinary outside vertex.
    const float z = fls::mt_zero_sample, dmin = std::numeric_limits<float>::denorm_min();
    const float inf = std::numeric_limits<float>::infinity();
    struct row {
        float v, sampled;
    };
    // Only the two zeros change; every other value listed, down to the smallest denormals, has to
    // pass through as it is.
    for (const row& r : {row{0.0f, z}, row{-0.0f, z}, row{1.0f, 1.0f}, row{-1.0f, -1.0f}, row{dmin, dmin},
                         row{-dmin, -dmin}, row{inf, inf}, row{-inf, -inf}}) {
        EXPECT_EQ(fls::mt_sample_value(r.v), r.sampled) << r.v;
        // The comparison r.v < 0 is false for -0, so a negative zero is expected on the positive
        // side as well.
        EXPECT_EQ(fls::isignf(fls::mt_sample_value(r.v)), r.v < 0.0f ? -1 : 1) << r.v;
    }
    EXPECT_TRUE(std::isnan(fls::mt_sample_value(qnan)));
    // The contrast to the second row below: a plain 0 at vertex 0 finds nothing, while the
    // replaced sample with the same neighbours gives two triangles.
    EXPECT_EQ(fls::mt_count_triangles(values(0, 1, -1, -1)), 0);
    const float h = 0.5f;
    // A crossing next to the replaced sample snaps to that vertex. In the first row all three
    // crossings fall on vertex 0, so the triangle is a single point of zero area, yet it is still
    // counted; the count follows the signs, not the size of the result.
    check_cases({
        {{z, -1, -1, -1}, 1, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {}},
        {{z, 1, -1, -1}, 2, {{0, 0, 0}, {0, 0, 0}, {h, 0, h}}, {{0, 0, 0}, {h, h, 0}, {h, 0, h}}},
        {{-1, z, 1, 1}, 1, {{1, 0, 0}, {0, h, 0}, {0, 0, h}}, {}},
        {{-1, -1, z, 1}, 2, {{0, 1, 0}, {0, 0, h}, {h, 0, h}}, {{0, 1, 0}, {0, 1, 0}, {h, 0, h}}},
    });
    // The point is exact even where the weights alone would leave a trace of
    // the other endpoint: far from the origin and on a zero coordinate.
    const fls::tetrahedron far = make_tet({0, 0, 0}, {1e-30f, 0, 0}, {0, 1e-30f, 0}, {0, 0, 1e-30f});
    fls::triangle t1, t2;
    // The comparison after this is exact, so any nonzero remainder from the 1e-30 endpoints would
    // fail it.
    ASSERT_EQ(fls::mt_find_triangles(far, values(z, -1e-30f, -1e-30f, -1e-30f), t1, t2), 1);
    EXPECT_TRUE(same_triangle(t1, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}));
}

// An overflowed sample (an infinite value) is interpolated as the largest
// finite float of its sign: the crossing stays finite and lies where the
// value FLT_MAX puts it; NaN keeps its own classification.
TEST(MarchingTetrahedron, InfiniteValuesCrossAsTheLargestFiniteFloat)
{
    // Used directly, an infinite value would make the interpolation weight infinity divided by
    // infinity, which is NaN.
    const float inf = std::numeric_limits<float>::infinity();
    const float big = std::numeric_limits<float>::max();
    const fls::tetrahedron tet = reference_tet();
    struct row {
        float a, b, c, d;     // with infinities
        float fa, fb, fc, fd; // the same with +-FLT_MAX
    };
    // Rows with both infinities on one edge are the hardest: FLT_MAX minus -FLT_MAX overflows a
    // float, so replacing the values is not enough by itself and the weight must be formed without
    // that overflow.
    const row rows[] = {
        {inf, -1, -1, -1, big, -1, -1, -1},           {-inf, 2, 0.5f, 3, -big, 2, 0.5f, 3},
        {inf, -inf, 1, -1, big, -big, 1, -1},         {1, -inf, -inf, 2, 1, -big, -big, 2},
        {-1e30f, inf, -2, inf, -1e30f, big, -2, big},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.a << " " << r.b << " " << r.c << " " << r.d);
        fls::triangle t1, t2, u1, u2;
        const int n = fls::mt_find_triangles(tet, values(r.a, r.b, r.c, r.d), t1, t2);
        // Requires at least one triangle, since a row without any would pass the loop below
        // unchecked.
        ASSERT_GT(n, 0);
        ASSERT_EQ(fls::mt_find_triangles(tet, values(r.fa, r.fb, r.fc, r.fd), u1, u2), n);
        for (int k = 0; k < n; ++k) {
            const fls::triangle& t = k == 0 ? t1 : t2;
            const fls::triangle& u = k == 0 ? u1 : u2;
            for (const cuvec3f* p : {&t.p0, &t.p1, &t.p2}) {
                EXPECT_TRUE(std::isfinite(p->x) && std::isfinite(p->y) && std::isfinite(p->z));
            }
            // Corner by corner equality with the FLT_MAX version, so an infinite value leaves no
            // difference at all.
            EXPECT_TRUE(same_triangle(t, u.p0, u.p1, u.p2));
        }
    }
    // A NaN still classifies as it did and never becomes a crossing weight.
    EXPECT_EQ(fls::mt_count_triangles(values(qnan, inf, -1, -1)), 0);
}

TEST(MarchingTetrahedron, CountMatchesExtractionForEverySignPattern)
{
    // Five values at four vertices make 625 combinations, covering each sign class at each vertex
    // along with both other forms of zero. Counting and extracting are separate functions, so a
    // change to the sign rows of one has to be matched in the other.
    const float vals[] = {-1.0f, 0.0f, 1.0f, qnan, -0.0f};
    const fls::tetrahedron tet = reference_tet();
    for (float a : vals)
        for (float b : vals)
            for (float c : vals)
                for (float d : vals) {
                    const fls::tetrahedron_feinds fe = values(a, b, c, d);
                    fls::triangle t1, t2;
                    EXPECT_EQ(fls::mt_count_triangles(fe), fls::mt_find_triangles(tet, fe, t1, t2))
                        << a << " " << b << " " << c << " " << d;
                }
}

// With a positive tetrahedron the crossing rows face increasing values: every
// vertex with a positive value lies on the side the normal points to, every
// negative one on the other side.
TEST(MarchingTetrahedron, CrossingTrianglesFaceIncreasingValues)
{
    const fls::tetrahedron tets[] = {
        reference_tet(),
        make_tet({0.5f, 0.5f, 0.5f}, {0.5f, 0.0f, 0.5f}, {0, 0, 0}, {1, 0, 0}),
        make_tet({-2.0f, 1.0f, 0.3f}, {1.5f, 0.2f, -0.7f}, {0.1f, 2.2f, 0.4f}, {0.3f, 0.6f, 1.9f}),
    };
    // The seed is fixed and the generator is not reset between tetrahedra, so each gets different
    // values while every run repeats the same ones.
    lcg rng{12345};
    int checked = 0;
    for (fls::tetrahedron tet : tets) {
        // The orientation claim holds for positive volume only; exchanging two vertices would turn
        // every normal around.
        ASSERT_GT(tet.volume(), 0.0f);
        const cuvec3f P[4] = {tet.p0, tet.p1, tet.p2, tet.p3};
        for (int it = 0; it < 4000; ++it) {
            const float f[4] = {rng.next(), rng.next(), rng.next(), rng.next()};
            const fls::tetrahedron_feinds fe = values(f[0], f[1], f[2], f[3]);
            fls::triangle tr[2];
            const int n = fls::mt_find_triangles(tet, fe, tr[0], tr[1]);
            const int zeros = (f[0] == 0) + (f[1] == 0) + (f[2] == 0) + (f[3] == 0);
            // With three zeros the triangle is a whole face, and its direction follows other
            // rules, which the next test checks.
            if (zeros >= 3) continue; // face rows A to D
            for (int k = 0; k < n; ++k) {
                const cuvec3f nrm = tr[k].normal();
                // The direction of a sliver's normal is mostly rounding noise, so its side test
                // would mean nothing.
                if (tr[k].area() < 1e-4f) continue;
                const cuvec3f c = (tr[k].p0 + tr[k].p1 + tr[k].p2) * (1.0f / 3.0f);
                for (int v = 0; v < 4; ++v) {
                    // Positive when the vertex lies on the side the normal points to; measured
                    // from the centroid, which is in the triangle's plane.
                    const float side = qorcuda::cuvec3f_dot(P[v] - c, nrm);
                    // Vertices in or almost in the plane have no reliable side. This includes zero
                    // vertices the triangle passes through.
                    if (std::fabs(side) <= 1e-4f) continue;
                    if (f[v] > 0) {
                        EXPECT_GT(side, 0.0f);
                    } else if (f[v] < 0) {
                        EXPECT_LT(side, 0.0f);
                    }
                }
                // Counts triangles that reached the side test; the final check on this number
                // keeps the skips above from quietly emptying the test.
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 5000);
}

// Rows A to C face decreasing values; row D faces vertex 0 whatever its sign.
TEST(MarchingTetrahedron, FaceRowsOrientation)
{
    const fls::tetrahedron tet = reference_tet();
    const cuvec3f P[4] = {tet.p0, tet.p1, tet.p2, tet.p3};
    for (int v = 0; v < 4; ++v) {
        for (float s : {1.0f, -1.0f}) {
            float f[4] = {0, 0, 0, 0};
            f[v] = s;
            fls::triangle t1, t2;
            ASSERT_EQ(fls::mt_find_triangles(tet, values(f[0], f[1], f[2], f[3]), t1, t2), 1);
            // The face lies opposite vertex v, so any of its corners serves as the reference point
            // for the side.
            const float side = qorcuda::cuvec3f_dot(P[v] - t1.p0, t1.normal());
            // For v = 2 and s = 1 the face is (0,0,0), (1,0,0), (0,0,1) with normal direction
            // (0,-1,0), and vertex 2 at (0,1,0) lies behind it, so the side is negative. With s =
            // -1 the first two corners are exchanged and the side turns positive. For v = 0 the
            // corners are the same for both signs, so the side stays positive.
            if (v == 0 || s < 0) {
                EXPECT_GT(side, 0.0f) << v << " " << s;
            } else {
                EXPECT_LT(side, 0.0f) << v;
            }
        }
    }
}
