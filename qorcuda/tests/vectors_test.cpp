/*
 * Checks the vectors of two, three and four doubles, floats or ints: their layout while compiling,
 * then construction, indexing, arithmetic and geometry against values worked out by hand. The
 * helpers make() and component() move components as raw bytes and not through the operators under
 * test, so a wrong index operator cannot hide its own error. Typed suites repeat a test body for
 * each vector type, and tables name each edge case for the failure message. The last part packs
 * the results of many operations into one flat array and compares a direct call with a device
 * launch.
 */
#include "qorcuda/cuvec2.hpp"
#include "qorcuda/cuvec2f.hpp"
#include "qorcuda/cuvec2i.hpp"
#include "qorcuda/cuvec3.hpp"
#include "qorcuda/cuvec3f.hpp"
#include "qorcuda/cuvec3i.hpp"
#include "qorcuda/cuvec4.hpp"
#include "qorcuda/cuvec4f.hpp"
#include "qorcuda/cuvec4i.hpp"

#include "qorcuda/tests/device_path.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

using namespace qorcuda;
using qorcu_test::values;

namespace {

// Every vector is its components and nothing else, and copies byte for byte.
template <typename V, typename S, int N>
constexpr bool plain_vector()
{
    // The size check rules out padding, so a cuvec3 is 24 bytes and not 32. Being trivially
    // copyable is what permits the memcpy in component() and make().
    return sizeof(V) == N * sizeof(S) && std::is_trivially_copyable<V>::value && std::is_standard_layout<V>::value &&
           std::is_same<typename V::scalar, S>::value;
}
// Checked while compiling: a member added to a vector or a changed scalar type stops the build
// here.
static_assert(plain_vector<cuvec2, double, 2>(), "cuvec2");
static_assert(plain_vector<cuvec2f, float, 2>(), "cuvec2f");
static_assert(plain_vector<cuvec2i, int, 2>(), "cuvec2i");
static_assert(plain_vector<cuvec3, double, 3>(), "cuvec3");
static_assert(plain_vector<cuvec3f, float, 3>(), "cuvec3f");
static_assert(plain_vector<cuvec3i, int, 3>(), "cuvec3i");
static_assert(plain_vector<cuvec4, double, 4>(), "cuvec4");
static_assert(plain_vector<cuvec4f, float, 4>(), "cuvec4f");
static_assert(plain_vector<cuvec4i, int, 4>(), "cuvec4i");

// Component k (x, y, z, w in order) read from the object's bytes, so that
// the layout is checked along the way.
template <typename V>
typename V::scalar component(V const& v, int k)
{
    // The array has exactly the size of the vector, by the assertions above, so the copy fills it
    // and stays inside it.
    typename V::scalar c[V::size];
    std::memcpy(c, &v, sizeof v);
    return c[k];
}

// Takes four doubles for every type, so one typed test can serve all sizes. Components past the
// type's size are dropped: make<cuvec2f>(1, 2, 3, 4) copies 8 bytes and gives (1, 2). Values are
// cast to the scalar first, so fractions are cut off for the integer types.
template <typename V>
V make(double x, double y, double z = 0, double w = 0)
{
    using S = typename V::scalar;
    const S c[4] = {static_cast<S>(x), static_cast<S>(y), static_cast<S>(z), static_cast<S>(w)};
    V v;
    std::memcpy(&v, c, sizeof v);
    return v;
}

// Stops at the first component that differs and returns the reason, to which the caller can stream
// the name of its case.
template <typename V>
::testing::AssertionResult equal_bits(V const& got, V const& want)
{
    for (int k = 0; k < V::size; ++k)
        if (!qorcu_test::same_bits(component(got, k), component(want, k)))
            return ::testing::AssertionFailure()
                   << "component " << k << " is " << component(got, k) << ", expected " << component(want, k);
    return ::testing::AssertionSuccess();
}

// Empty, because the tests get everything from TypeParam; each typed test below is built once for
// each type in the list.
template <typename V>
class VectorFamily : public ::testing::Test {};
using all_vectors = ::testing::Types<cuvec2, cuvec2f, cuvec2i, cuvec3, cuvec3f, cuvec3i, cuvec4, cuvec4f, cuvec4i>;
TYPED_TEST_SUITE(VectorFamily, all_vectors);

TYPED_TEST(VectorFamily, ConstructorsGiveZerosOrComponentsInOrder)
{
    using V = TypeParam;
    // No initialiser is given: default construction alone must set the components to zero.
    const V zero;
    for (int k = 0; k < V::size; ++k) EXPECT_EQ(component(zero, k), 0);
    const V v = make<V>(1, 2, 3, 4);
    for (int k = 0; k < V::size; ++k) EXPECT_EQ(component(v, k), k + 1);
}

// Index 1, 2, 3 select y, z, w as far as the type reaches; every other index,
// negative ones included, selects x, for reading and writing alike.
TYPED_TEST(VectorFamily, IndexOutOfRangeFallsBackToX)
{
    using V = TypeParam;
    for (int i : {-7, -1, 0, 1, 2, 3, 4, 5, INT_MAX, INT_MIN}) {
        // The limit depends on the type: index 2 selects z in a cuvec3 but falls back to x in a
        // cuvec2.
        const int selected = (i >= 1 && i < V::size) ? i : 0;
        // Made anew for each index, since the write below changes it.
        V v = make<V>(10, 20, 30, 40);
        // The const reference selects the reading operator[]; v[i] further down selects the one
        // that returns something assignable.
        const V& cv = v;
        EXPECT_EQ(cv[i], component(v, selected)) << "index " << i;
        v[i] = 99;
        // Every component is checked, so a write that reached a neighbour is caught: the others
        // must still be 10, 20, 30 or 40.
        for (int k = 0; k < V::size; ++k)
            EXPECT_EQ(component(v, k), k == selected ? 99 : 10 * (k + 1)) << "index " << i;
    }
}

TYPED_TEST(VectorFamily, ArithmeticIsComponentWise)
{
    using V = TypeParam;
    using S = typename V::scalar;
    // No component of either vector is zero, since both serve as divisors. Signs are mixed, and
    // some quotients are not whole: 7 / 2 is 3 for the integer types and 3.5 for the others.
    const V a = make<V>(12, -8, 30, 7);
    const V b = make<V>(3, 2, -5, 7);
    const S s = 2;
    const double av[4] = {12, -8, 30, 7}, bv[4] = {3, 2, -5, 7};
    V sum = a, diff = a, scaled = a, shrunk = a;
    // A compound operator must return the left operand itself and not a copy, hence the comparison
    // of addresses.
    EXPECT_EQ(&(sum += b), &sum);
    EXPECT_EQ(&(diff -= b), &diff);
    EXPECT_EQ(&(scaled *= s), &scaled);
    EXPECT_EQ(&(shrunk /= s), &shrunk);
    for (int k = 0; k < V::size; ++k) {
        // The expected values are computed in the vector's own scalar type, so truncation and
        // float rounding are part of what is expected.
        const S x = static_cast<S>(av[k]), y = static_cast<S>(bv[k]);
        EXPECT_EQ(component(a + b, k), S(x + y));
        EXPECT_EQ(component(a - b, k), S(x - y));
        EXPECT_EQ(component(a * b, k), S(x * y));
        EXPECT_EQ(component(a / b, k), S(x / y));
        EXPECT_EQ(component(sum, k), S(x + y));
        EXPECT_EQ(component(diff, k), S(x - y));
        EXPECT_EQ(component(scaled, k), S(x * s));
        EXPECT_EQ(component(shrunk, k), S(x / s));
        EXPECT_EQ(component(a * s, k), S(x * s));
        EXPECT_EQ(component(s * a, k), S(s * x));
        EXPECT_EQ(component(a / s, k), S(x / s));
        // The scalar on the left is divided by each component: 60 / -8 is -7 for int and -7.5 for
        // the floating types.
        EXPECT_EQ(component(S(60) / a, k), S(S(60) / x));
        EXPECT_EQ(component(-a, k), S(-x));
    }
}

// Integer division truncates toward zero per component, the scalar on either
// side; the divisions the hardware cannot do have values instead of a trap,
// and +, -, * and negation wrap in two's complement.
TEST(IntegerVectors, DivisionTruncatesAndOverflowWraps)
{
    struct row {
        const char* what;
        cuvec4i got;
        cuvec4i want;
    };
    // Operands the compiler cannot see, so that the divisions run.
    volatile int opaque[3] = {0, -1, INT_MIN};
    const int zero = opaque[0], minus1 = opaque[1], imin = opaque[2];
    const cuvec4i a(7, -7, 8, -8);
    // Dividing by zero gives 0 in that component only, and INT_MIN / -1 gives INT_MIN, as negation
    // does. INT_MAX * 2 is 2^32 - 2, which wraps to -2. The in-place rows divide a temporary copy,
    // so a keeps its values for the rows after them.
    const row rows[] = {
        {"(7, -7, 8, -8) / 2", a / 2, cuvec4i(3, -3, 4, -4)},
        {"100 / (3, -3, 7, 50)", 100 / cuvec4i(3, -3, 7, 50), cuvec4i(33, -33, 14, 2)},
        {"(7, -7, 8, -8) / (2, 2, -3, -3)", a / cuvec4i(2, 2, -3, -3), cuvec4i(3, -3, -2, 2)},
        {"(7, -7, 8, -8) /= -2", cuvec4i(a) /= -2, cuvec4i(-3, 3, -4, 4)},
        {"zero divisor component", a / cuvec4i(zero, 1, zero, 1), cuvec4i(0, -7, 0, -8)},
        {"zero scalar divisor", a / zero, cuvec4i(0, 0, 0, 0)},
        {"zero scalar divisor in place", cuvec4i(a) /= zero, cuvec4i(0, 0, 0, 0)},
        {"zero vector divisor of a scalar", 5 / cuvec4i(zero, zero, zero, 5), cuvec4i(0, 0, 0, 1)},
        {"INT_MIN / -1", cuvec4i(imin, imin, 1, -1) / minus1, cuvec4i(INT_MIN, INT_MIN, -1, 1)},
        {"INT_MIN / (-1, 1, -1, 1)", cuvec4i(imin, imin, 1, -1) / cuvec4i(minus1, 1, minus1, 1),
         cuvec4i(INT_MIN, INT_MIN, -1, -1)},
        {"INT_MIN / INT_MIN", cuvec4i(imin, 0, 0, 0) / imin, cuvec4i(1, 0, 0, 0)},
        {"INT_MAX + 1", cuvec4i(INT_MAX, 0, 0, 0) + cuvec4i(1, 0, 0, 0), cuvec4i(INT_MIN, 0, 0, 0)},
        {"INT_MIN - 1", cuvec4i(INT_MIN, 0, 0, 0) - cuvec4i(1, 0, 0, 0), cuvec4i(INT_MAX, 0, 0, 0)},
        {"INT_MAX * 2", cuvec4i(INT_MAX, 1, 2, 3) * 2, cuvec4i(-2, 2, 4, 6)},
        {"-INT_MIN", -cuvec4i(imin, 1, -1, 0), cuvec4i(INT_MIN, -1, 1, 0)},
    };
    for (const row& r : rows) EXPECT_TRUE(equal_bits(r.got, r.want)) << r.what;

    EXPECT_TRUE(equal_bits(cuvec2i(-7, 7) / 2, cuvec2i(-3, 3)));
    // -1 / 2 is 0 and not -1, which tells truncation toward zero from rounding down.
    EXPECT_TRUE(equal_bits(cuvec3i(-7, 7, -1) / cuvec3i(2, -2, 2), cuvec3i(-3, -3, 0)));
}

// The double norms take the square root in single precision.
TEST(DoubleVectors, NormIsSinglePrecision)
{
    struct row {
        const char* what;
        double got;
        double want;
    };
    // A named object, because the 4-component functions take non-const references and a temporary
    // cannot bind to one.
    cuvec4 v4(1, 0, 0, 0.0001);
    // 1 + 0.0001 squared is 1.00000001. A double root would be about 1.000000005, but floats near
    // 1 are about 1e-7 apart, so the single-precision root is exactly 1.
    const row rows[] = {
        {"cuvec2_norm (3, 4)", cuvec2_norm(cuvec2(3, 4)), 5.0},
        {"cuvec2_norm (1, 0.0001)", cuvec2_norm(cuvec2(1, 0.0001)), 1.0},
        {"cuvec3_norm (1, 0, 0.0001)", cuvec3_norm(cuvec3(1, 0, 0.0001)), 1.0},
        {"cuvec4_norm (1, 0, 0, 0.0001)", cuvec4_norm(v4), 1.0},
        {"cuvec3_norm (0.1, 0, 0)", cuvec3_norm(cuvec3(0.1, 0, 0)),
         static_cast<double>(::sqrtf(static_cast<float>(0.1 * 0.1)))},
    };
    for (const row& r : rows) EXPECT_EQ(r.got, r.want) << r.what;
    // The float nearest to 0.1 is a different number once widened to double; a root taken in
    // double would not show this gap.
    EXPECT_NE(cuvec3_norm(cuvec3(0.1, 0, 0)), 0.1);

    // Normalising divides by that norm: here by exactly 1.
    EXPECT_TRUE(equal_bits(cuvec2_normalize(cuvec2(1, 0.0001)), cuvec2(1, 0.0001)));
    EXPECT_TRUE(equal_bits(cuvec4_normalize(v4), v4));
}

// Only the six floating types, because the integer vectors have no norm, projection or dot product
// of their own.
template <typename V>
class FloatingVectors : public ::testing::Test {};
using floating_vectors = ::testing::Types<cuvec2, cuvec2f, cuvec3, cuvec3f, cuvec4, cuvec4f>;
TYPED_TEST_SUITE(FloatingVectors, floating_vectors);

// The geometric functions of each type by its own name.
template <typename V>
struct geometry;
// Pastes the type's name into the function names, so geometry<cuvec2>::dot calls cuvec2_dot and a
// typed test can reach it through its type. The parameters are taken by value: inside the function
// they are named objects, which the 4-component functions can bind to even when the test passes
// temporaries.
#define QORCU_GEOMETRY(V)                                                                                              \
    template <>                                                                                                        \
    struct geometry<V> {                                                                                               \
        static typename V::scalar dot(V a, V b) { return V##_dot(a, b); }                                              \
        static typename V::scalar norm(V a) { return V##_norm(a); }                                                    \
        static V normalize(V a) { return V##_normalize(a); }                                                           \
        static V proj(V a, V b) { return V##_proj(a, b); }                                                             \
    }
QORCU_GEOMETRY(cuvec2);
QORCU_GEOMETRY(cuvec2f);
QORCU_GEOMETRY(cuvec3);
QORCU_GEOMETRY(cuvec3f);
QORCU_GEOMETRY(cuvec4);
QORCU_GEOMETRY(cuvec4f);
#undef QORCU_GEOMETRY

TYPED_TEST(FloatingVectors, NormalizeAndProjectEdgeCases)
{
    using V = TypeParam;
    using G = geometry<V>;
    const double nan = std::nan("");
    struct row {
        const char* what;
        V got;
        V want;
    };
    // Zero and NaN lengths give the zero vector where a plain division would give NaN. Projecting
    // (1, 2, ...) onto (0, 5) gives 10 / 25 * 5 = 2, and onto (-5, 0) gives -5 / 25 * -5 = 1, so
    // the target's sign drops out. Targets are zero beyond y, which lets one table fit all sizes.
    const row rows[] = {
        {"normalize zero", G::normalize(V()), V()},
        {"normalize NaN", G::normalize(make<V>(nan, 1, 1, 1)), V()},
        {"normalize (3, 0, 4)", G::normalize(make<V>(3, 4, 0, 0)), make<V>(0.6, 0.8, 0, 0)},
        {"normalize (0, -2)", G::normalize(make<V>(0, -2, 0, 0)), make<V>(0, -1, 0, 0)},
        {"proj onto zero", G::proj(make<V>(1, 2, 3, 4), V()), V()},
        {"proj onto (0, 5)", G::proj(make<V>(1, 2, 3, 4), make<V>(0, 5, 0, 0)), make<V>(0, 2, 0, 0)},
        {"proj onto (-5, 0)", G::proj(make<V>(1, 2, 3, 4), make<V>(-5, 0, 0, 0)), make<V>(1, 0, 0, 0)},
    };
    for (const row& r : rows) {
        // 0.6 and 0.8 have no exact binary form and the table serves both float and double, hence
        // a tolerance here and not a bit comparison.
        for (int k = 0; k < V::size; ++k)
            EXPECT_NEAR(component(r.got, k), component(r.want, k), 1e-7) << r.what << ", component " << k;
    }
    // The sum grows with the size: 5 + 12 = 17, then + 21 = 38, then + 32 = 70.
    EXPECT_EQ(G::dot(make<V>(1, 2, 3, 4), make<V>(5, 6, 7, 8)), V::size == 2 ? 17 : (V::size == 3 ? 38 : 70));
}

// In two dimensions the cross product is one number: (2, 3) and (5, 7) give 2 * 7 - 3 * 5 = -1. In
// three, (1, 2, 3) and (4, 5, 6) give (12 - 15, 12 - 6, 5 - 8) = (-3, 6, -3). Small whole numbers
// keep this exact, so bits can be compared.
TEST(FloatingVectors, CrossProducts)
{
    EXPECT_EQ(cuvec2_cross(cuvec2(1, 0), cuvec2(0, 1)), 1.0);
    EXPECT_EQ(cuvec2_cross(cuvec2(0, 1), cuvec2(1, 0)), -1.0);
    EXPECT_EQ(cuvec2f_cross(cuvec2f(1, 0), cuvec2f(0, 1)), 1.0f);
    EXPECT_EQ(cuvec2f_cross(cuvec2f(2, 3), cuvec2f(5, 7)), -1.0f);
    EXPECT_TRUE(equal_bits(cuvec3_cross(cuvec3(1, 0, 0), cuvec3(0, 1, 0)), cuvec3(0, 0, 1)));
    EXPECT_TRUE(equal_bits(cuvec3_cross(cuvec3(0, 1, 0), cuvec3(0, 0, 1)), cuvec3(1, 0, 0)));
    EXPECT_TRUE(equal_bits(cuvec3_cross(cuvec3(1, 2, 3), cuvec3(4, 5, 6)), cuvec3(-3, 6, -3)));
    EXPECT_TRUE(equal_bits(cuvec3f_cross(cuvec3f(1, 0, 0), cuvec3f(0, 1, 0)), cuvec3f(0, 0, 1)));
    EXPECT_TRUE(equal_bits(cuvec3f_cross(cuvec3f(1, 2, 3), cuvec3f(4, 5, 6)), cuvec3f(-3, 6, -3)));
}

// The 4-component functions take non-const references; they must not change
// what they are given.
TEST(FloatingVectors, FourComponentFunctionsLeaveArgumentsAlone)
{
    // b has only a w component, so the projection is 8 / 4 * 2 = 4 in w; leaving out the fourth
    // component would give a different result.
    cuvec4 a(1, 2, 3, 4), b(0, 0, 0, 2);
    cuvec4f af(1, 2, 3, 4), bf(0, 0, 0, 2);
    cuvec4_dot(a, b);
    cuvec4_norm(a);
    cuvec4_normalize(a);
    EXPECT_TRUE(equal_bits(cuvec4_proj(a, b), cuvec4(0, 0, 0, 4)));
    cuvec4f_dot(af, bf);
    cuvec4f_norm(af);
    cuvec4f_normalize(af);
    EXPECT_TRUE(equal_bits(cuvec4f_proj(af, bf), cuvec4f(0, 0, 0, 4)));
    // Checked after all the calls, so a change made by any of them would show here.
    EXPECT_TRUE(equal_bits(a, cuvec4(1, 2, 3, 4)));
    EXPECT_TRUE(equal_bits(b, cuvec4(0, 0, 0, 2)));
    EXPECT_TRUE(equal_bits(af, cuvec4f(1, 2, 3, 4)));
    EXPECT_TRUE(equal_bits(bf, cuvec4f(0, 0, 0, 2)));
}

// The mesher's coordinate type.
TEST(Cuvec3f, EdgeCases)
{
    struct row {
        const char* what;
        cuvec3f got;
        cuvec3f want;
    };
    const float inf = INFINITY;
    // Unlike the integer vectors, float division by zero follows the usual rules: infinity with
    // the sign of the numerator, and NaN for 0 / 0. Negating a zero vector must give negative
    // zeros, which == could not tell from positive ones.
    const row rows[] = {
        {"normalize zero", cuvec3f_normalize(cuvec3f()), cuvec3f(0, 0, 0)},
        {"normalize (3, 0, 4)", cuvec3f_normalize(cuvec3f(3, 0, 4)), cuvec3f(0.6f, 0, 0.8f)},
        {"proj onto zero", cuvec3f_proj(cuvec3f(1, 2, 3), cuvec3f()), cuvec3f(0, 0, 0)},
        {"proj onto (0, 0, 5)", cuvec3f_proj(cuvec3f(1, 2, 3), cuvec3f(0, 0, 5)), cuvec3f(0, 0, 3)},
        {"negated default", -cuvec3f(), cuvec3f(-0.0f, -0.0f, -0.0f)},
        {"2 / (1, 2, 4)", 2.0f / cuvec3f(1, 2, 4), cuvec3f(2, 1, 0.5f)},
        {"(1, -1, 0) / 0", cuvec3f(1, -1, 0) / 0.0f, cuvec3f(inf, -inf, NAN)},
        {"(1, 2, 3) / (0, 1, 2)", cuvec3f(1, 2, 3) / cuvec3f(0, 1, 2), cuvec3f(inf, 2, 1.5f)},
        {"cross x y", cuvec3f_cross(cuvec3f(1, 0, 0), cuvec3f(0, 1, 0)), cuvec3f(0, 0, 1)},
    };
    for (const row& r : rows) {
        for (int k = 0; k < 3; ++k) {
            const float g = component(r.got, k), w = component(r.want, k);
            // NaN has many bit patterns and is not equal to itself, so only its being NaN is
            // checked.
            if (std::isnan(w))
                EXPECT_TRUE(std::isnan(g)) << r.what << ", component " << k;
            else
                EXPECT_TRUE(qorcu_test::same_bits(g, w)) << r.what << ", component " << k << ": " << g << " vs " << w;
        }
    }
    cuvec3f v(1, 2, 3);
    // Compares addresses: the fallback must refer to x itself, or a write through it would be
    // lost.
    for (int i : {5, -1, 0}) EXPECT_EQ(&v[i], &v.x);
    EXPECT_EQ(cuvec3f_dot(cuvec3f(1, 2, 3), cuvec3f(4, 5, 6)), 32.0f);
    // 4 + 9 + 36 = 49, so the root is exact.
    EXPECT_EQ(cuvec3f_norm(cuvec3f(2, 3, 6)), 7.0f);
}

// Device path against host path. On the host backend both run the same compiled
// function, so this checks the launch and copy path (arguments, layout, every
// element back); the maths is checked against independent values above.

template <typename V, typename G, bool Cross>
struct vector_sample {
    using S = typename V::scalar;
    struct input {
        V a;
        V b;
        S s;
    };
    // The output holds 11 vector results of n components and then 3 scalars: 25 numbers for n = 2,
    // 36 for n = 3 and 47 for n = 4.
    static constexpr int n = V::size;
    using output = values<S, 11 * n + 3>;
    // Works from its input alone, so that the direct call and the launched one have the same
    // starting point.
    QORCU_HD static output run(input const& in)
    {
        output o{};
        V a = in.a, b = in.b;
        // Chains the four compound operators on a copy, so a stays unchanged for the results
        // listed below. The last step divides by s, which the caller keeps from being zero.
        V c = a;
        c += b;
        c -= a * b;
        c *= in.s;
        c /= in.s;
        const V r[11] = {a + b,    a - b,    a * b, a / b,           a * in.s,     in.s * a,
                         a / in.s, in.s / a, -a,    G::normalize(a), G::proj(a, b)};
        // Result i starts at n * i. For n = 3 the negation is result 8, so its y component is at 3
        // * 8 + 1 = 25.
        for (int i = 0; i < 11; ++i)
            for (int k = 0; k < n; ++k) o.v[n * i + k] = r[i][k];
        o.v[11 * n] = G::dot(a, b);
        o.v[11 * n + 1] = G::norm(a);
        // Holds the cross product where Cross is set and otherwise the last component of the
        // compound chain. Both branches are compiled in either case, so every G needs a cross
        // member.
        o.v[11 * n + 2] = Cross ? G::cross(a, b) : c[n - 1];
        return o;
    }
};

// The named functions, callable on the device.
struct g2 {
    QORCU_HD static double dot(cuvec2 a, cuvec2 b) { return cuvec2_dot(a, b); }
    QORCU_HD static double norm(cuvec2 a) { return cuvec2_norm(a); }
    QORCU_HD static cuvec2 normalize(cuvec2 a) { return cuvec2_normalize(a); }
    QORCU_HD static cuvec2 proj(cuvec2 a, cuvec2 b) { return cuvec2_proj(a, b); }
    QORCU_HD static double cross(cuvec2 a, cuvec2 b) { return cuvec2_cross(a, b); }
};
struct g2f {
    QORCU_HD static float dot(cuvec2f a, cuvec2f b) { return cuvec2f_dot(a, b); }
    QORCU_HD static float norm(cuvec2f a) { return cuvec2f_norm(a); }
    QORCU_HD static cuvec2f normalize(cuvec2f a) { return cuvec2f_normalize(a); }
    QORCU_HD static cuvec2f proj(cuvec2f a, cuvec2f b) { return cuvec2f_proj(a, b); }
    QORCU_HD static float cross(cuvec2f a, cuvec2f b) { return cuvec2f_cross(a, b); }
};
struct g3 {
    QORCU_HD static double dot(cuvec3 a, cuvec3 b) { return cuvec3_dot(a, b); }
    QORCU_HD static double norm(cuvec3 a) { return cuvec3_norm(a); }
    QORCU_HD static cuvec3 normalize(cuvec3 a) { return cuvec3_normalize(a); }
    QORCU_HD static cuvec3 proj(cuvec3 a, cuvec3 b) { return cuvec3_proj(a, b); }
    // The sample has room for one number only, so a single component of the cross product stands
    // for it: z here, x in the float version.
    QORCU_HD static double cross(cuvec3 a, cuvec3 b) { return cuvec3_cross(a, b)[2]; }
};
struct g3f {
    QORCU_HD static float dot(cuvec3f a, cuvec3f b) { return cuvec3f_dot(a, b); }
    QORCU_HD static float norm(cuvec3f a) { return cuvec3f_norm(a); }
    QORCU_HD static cuvec3f normalize(cuvec3f a) { return cuvec3f_normalize(a); }
    QORCU_HD static cuvec3f proj(cuvec3f a, cuvec3f b) { return cuvec3f_proj(a, b); }
    QORCU_HD static float cross(cuvec3f a, cuvec3f b) { return cuvec3f_cross(a, b)[0]; }
};
struct g4 {
    QORCU_HD static double dot(cuvec4 a, cuvec4 b) { return cuvec4_dot(a, b); }
    QORCU_HD static double norm(cuvec4 a) { return cuvec4_norm(a); }
    QORCU_HD static cuvec4 normalize(cuvec4 a) { return cuvec4_normalize(a); }
    QORCU_HD static cuvec4 proj(cuvec4 a, cuvec4 b) { return cuvec4_proj(a, b); }
    // Needed only so that the sample compiles; with Cross false it is not called.
    QORCU_HD static double cross(cuvec4, cuvec4) { return 0; }
};
struct g4f {
    QORCU_HD static float dot(cuvec4f a, cuvec4f b) { return cuvec4f_dot(a, b); }
    QORCU_HD static float norm(cuvec4f a) { return cuvec4f_norm(a); }
    QORCU_HD static cuvec4f normalize(cuvec4f a) { return cuvec4f_normalize(a); }
    QORCU_HD static cuvec4f proj(cuvec4f a, cuvec4f b) { return cuvec4f_proj(a, b); }
    QORCU_HD static float cross(cuvec4f, cuvec4f) { return 0; }
};
// The integer vectors have no geometry: stand-ins that keep the sample uniform.
template <typename V>
struct gint {
    // Each function returns something simple made from components that every integer vector has,
    // so the slots of the sample are filled with values that depend on the input.
    QORCU_HD static int dot(V a, V b) { return (a * b)[0]; }
    QORCU_HD static int norm(V a) { return a[1]; }
    QORCU_HD static V normalize(V a) { return a; }
    QORCU_HD static V proj(V a, V b) { return a - b; }
    QORCU_HD static int cross(V, V) { return 0; }
};

// The tag argument picks the list for integers or for floating types. Two overloads keep INT_MAX
// and NaN out of each other's element type.
template <typename S>
std::vector<S> sample_numbers(std::true_type /*integral*/)
{
    return {7, -7, 3, 100, INT_MAX, INT_MIN, -1, 0, 2, 50, -3, 1};
}
template <typename S>
std::vector<S> sample_numbers(std::false_type /*integral*/)
{
    // Converted one by one from double, since a braced list of S would reject narrowing to float.
    // Negative zero, NaN and infinity are included, and 1e-30 squared becomes zero in float.
    const std::vector<double> v = {1.5, -0.25, 3, 1e-3, 0, -0.0, 7.75, 2e10, 0.1, 1e-30, std::nan(""), INFINITY};
    return std::vector<S>(v.begin(), v.end());
}

template <typename Op, typename V>
void expect_vector_sample_matches()
{
    using S = typename V::scalar;
    const std::vector<S> x = sample_numbers<S>(std::is_integral<S>());
    std::vector<typename Op::input> in;
    // Slides a window over the 12 numbers, giving 8 inputs for two components, 6 for three and 4
    // for four.
    for (std::size_t i = 0; i + 2 * V::size < x.size(); ++i) {
        typename Op::input e;
        for (int k = 0; k < V::size; ++k) {
            e.a[k] = x[i + k];
            // b starts one number after the end of a: with two components and i = 0, a takes
            // numbers 0 and 1, and b takes 3 and 4.
            e.b[k] = x[(i + V::size + k + 1) % x.size()];
        }
        e.s = x[(i + 5) % x.size()];
        // s divides in the sample, so zero is replaced, negative zero included since it compares
        // equal to 0.
        if (e.s == 0) e.s = 3;
        // Integer divisors in b are made non-zero as well. The floating types keep their zeros, so
        // infinities and NaN also travel through the launch and the copy back.
        if (std::is_integral<S>::value)
            for (int k = 0; k < V::size; ++k)
                if (e.b[k] == 0) e.b[k] = 2;
        in.push_back(e);
    }
    qorcu_test::expect_device_matches_host<Op>(in);
}

TEST(VectorsDevicePath, LaunchAndCopyPathKeepsHostResults)
{
    // The flag must match the helper: true for the floating vectors of two and three components,
    // whose cross is real, and false for the others, whose cross only returns 0.
    expect_vector_sample_matches<vector_sample<cuvec2, g2, true>, cuvec2>();
    expect_vector_sample_matches<vector_sample<cuvec2f, g2f, true>, cuvec2f>();
    expect_vector_sample_matches<vector_sample<cuvec2i, gint<cuvec2i>, false>, cuvec2i>();
    expect_vector_sample_matches<vector_sample<cuvec3, g3, true>, cuvec3>();
    expect_vector_sample_matches<vector_sample<cuvec3f, g3f, true>, cuvec3f>();
    expect_vector_sample_matches<vector_sample<cuvec3i, gint<cuvec3i>, false>, cuvec3i>();
    expect_vector_sample_matches<vector_sample<cuvec4, g4, false>, cuvec4>();
    expect_vector_sample_matches<vector_sample<cuvec4f, g4f, false>, cuvec4f>();
    expect_vector_sample_matches<vector_sample<cuvec4i, gint<cuvec4i>, false>, cuvec4i>();
}

} // namespace
