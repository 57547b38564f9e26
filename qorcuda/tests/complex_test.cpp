/*
 * Checks the complex number types cucomp128 and cucomp64 against hand-worked values, identities
 * and the real functions of the standard library. The typed tests run the same body for both
 * types: a table of rows is filled with computed and expected results, and a loop then compares
 * them, either through same, for results that must be exact, or through near, within an absolute
 * tolerance. The last part feeds one list of inputs to complex_sample, whose run function packs
 * the results of the operators and functions into a flat array, so that a device launch can be
 * compared with a host call element by element.
 */
#include "qorcuda/qorcu_comp128.hpp"
#include "qorcuda/qorcu_comp64.hpp"
#include "qorcuda/qorcumath.hpp"

#include "qorcuda/tests/device_path.hpp"
#include "testsupport/stdout_capture.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

using qorcu_test::values;
using qorcuda::cmp::cucomp128;
using qorcuda::cmp::cucomp64;

namespace {

// Arrays of these values are copied to the device and back as raw memory, which needs a trivially
// copyable type. The size check also rules out padding: 16 bytes for two 8-byte doubles.
static_assert(sizeof(cucomp128) == 2 * sizeof(double) && std::is_trivially_copyable<cucomp128>::value &&
                  std::is_standard_layout<cucomp128>::value,
              "cucomp128 is two doubles");
static_assert(sizeof(cucomp64) == 2 * sizeof(float) && std::is_trivially_copyable<cucomp64>::value &&
                  std::is_standard_layout<cucomp64>::value,
              "cucomp64 is two floats");

// Compares part by part. A NaN is handled first because it is unequal even to itself and has many
// bit patterns, so any NaN satisfies an expected NaN. Other parts go through same_bits without a
// tolerance.
template <typename Z>
::testing::AssertionResult same(Z const& got, Z const& want)
{
    const bool re = std::isnan(want.re) ? std::isnan(got.re) : qorcu_test::same_bits(got.re, want.re);
    const bool im = std::isnan(want.im) ? std::isnan(got.im) : qorcu_test::same_bits(got.im, want.im);
    if (re && im) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.re << ", " << got.im << "), expected (" << want.re << ", "
                                         << want.im << ")";
}

// The tolerance is absolute and applies to each part separately, so callers scale it for large
// results. A NaN part fails, since its comparison is false, and so do two equal infinities,
// because inf - inf is NaN; expected infinities therefore have to go through same.
template <typename Z>
::testing::AssertionResult near(Z const& got, Z const& want, double tol)
{
    if (std::fabs(double(got.re) - double(want.re)) <= tol && std::fabs(double(got.im) - double(want.im)) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.re << ", " << got.im << "), expected (" << want.re << ", "
                                         << want.im << ")";
}

// Near 1 a double has a spacing of about 2.2e-16 and a float about 1.2e-7, so the tolerances are
// roughly 5 and 8 units there. In the typed tests the base class depends on the type parameter,
// which is why they must write this->tol().
template <typename Z>
class ComplexFamily : public ::testing::Test {
protected:
    // A tolerance of a few units in the last place of the part type.
    static double tol() { return std::is_same<Z, cucomp128>::value ? 1e-15 : 1e-6; }
};
using complex_types = ::testing::Types<cucomp128, cucomp64>;
TYPED_TEST_SUITE(ComplexFamily, complex_types);

TYPED_TEST(ComplexFamily, Arithmetic)
{
    using Z = TypeParam;
    using R = typename Z::real_type;
    struct row {
        const char* what;
        Z got;
        Z want;
    };
    // The pair is conjugate, so the product is real: (1, 1) * (1, -1) = 1 + 1 = 2. The quotient is
    // (1, 1) * (1, 1) / 2 = (0, 2) / 2 = (0, 1).
    const Z a(1, 1), b(1, -1);
    // The operands are small integers, so the expected parts are exact in float as well as double.
    // For example (3, 2) * (1, 4) has real part 3 - 8 = -5 and imaginary part 12 + 2 = 14.
    // Negating zero must give negative zero in both parts. Division by a real zero works on each
    // part, so (1, 0) / 0 gives 1/0 = infinity and 0/0 = NaN, while division by a complex zero
    // gives NaN in both.
    const row rows[] = {
        {"(1, 1) + (1, -1)", a + b, Z(2, 0)},
        {"(1, 1) - (1, -1)", a - b, Z(0, 2)},
        {"(1, 1) * (1, -1)", a * b, Z(2, 0)},
        {"(1, 1) / (1, -1)", a / b, Z(0, 1)},
        {"(3, 2) * (1, 4)", Z(3, 2) * Z(1, 4), Z(-5, 14)},
        {"(-5, 14) / (1, 4)", Z(-5, 14) / Z(1, 4), Z(3, 2)},
        {"(1, 2) + 3", Z(1, 2) + R(3), Z(4, 2)},
        {"(1, 2) - 3", Z(1, 2) - R(3), Z(-2, 2)},
        {"(1, 2) * 3", Z(1, 2) * R(3), Z(3, 6)},
        {"(3, 6) / 3", Z(3, 6) / R(3), Z(1, 2)},
        {"3 + (1, 2)", R(3) + Z(1, 2), Z(4, 2)},
        {"1 - (2, 3)", R(1) - Z(2, 3), Z(-1, -3)},
        {"3 * (1, 2)", R(3) * Z(1, 2), Z(3, 6)},
        {"2 / (1, 1)", R(2) / Z(1, 1), Z(1, -1)},
        {"-(0, 0)", -Z(), Z(-R(0), -R(0))},
        {"-(1, -2)", -Z(1, -2), Z(-1, 2)},
        {"(1, 1) / (0, 0)", a / Z(), Z(NAN, NAN)},
        {"(1, 0) / 0", Z(1, 0) / R(0), Z(INFINITY, NAN)},
        {"conj (1, 2)", Z(1, 2).conj(), Z(1, -2)},
        {"free conj (1, 2)", conj(Z(1, 2)), Z(1, -2)},
    };
    for (const row& r : rows) EXPECT_TRUE(same(r.got, r.want)) << r.what;
}

TYPED_TEST(ComplexFamily, ConstructionAssignmentAndCompoundForms)
{
    using Z = TypeParam;
    using R = typename Z::real_type;
    EXPECT_TRUE(same(Z(), Z(0, 0)));
    EXPECT_TRUE(same(Z(R(2.5)), Z(2.5, 0)));
    Z z(7, 8);
    // Assigning a real must also clear the imaginary part: z held (7, 8), so a leftover 8 would
    // show in the next check. The address comparison proves that the assignment returns z itself
    // and not a copy.
    EXPECT_EQ(&(z = R(3)), &z);
    EXPECT_TRUE(same(z, Z(3, 0)));

    struct row {
        const char* what;
        Z got;
        Z want;
    };
    // Each row below changes its left operand while the table is being built, so every row needs a
    // variable of its own.
    Z z1(1, 1), z2(1, 1), z3(1, 1), z4(1, 1), z5(1, 1), z6(1, 1), z7(1, 1), z8(1, 1), z9(1, 2);
    // The member got holds a copy of the value after the operation. In z *= z the new real part is
    // 1 - 1 = 0; if it were stored before the imaginary part is computed, that part would come out
    // as 0 instead of 2.
    const row rows[] = {
        {"(1, 1) += 2", z1 += R(2), Z(3, 1)},
        {"(1, 1) -= 2", z2 -= R(2), Z(-1, 1)},
        {"(1, 1) *= 2", z3 *= R(2), Z(2, 2)},
        {"(1, 1) /= 2", z4 /= R(2), Z(0.5, 0.5)},
        {"(1, 1) += (1, 2)", z5 += Z(1, 2), Z(2, 3)},
        {"(1, 1) -= (1, 2)", z6 -= Z(1, 2), Z(0, -1)},
        // Product and quotient of a number with itself: computed from a copy.
        {"z *= z for (1, 1)", z7 *= z7, Z(0, 2)},
        {"z /= z for (1, 1)", z8 /= z8, Z(1, 0)},
        {"(1, 2) *= (3, 4)", z9 *= Z(3, 4), Z(-5, 10)},
    };
    for (const row& r : rows) EXPECT_TRUE(same(r.got, r.want)) << r.what;
    // Compound forms must return their left operand by reference. Adding zero and dividing by one
    // keep z1 at the (3, 1) left by the table.
    EXPECT_EQ(&(z1 += Z()), &z1);
    EXPECT_EQ(&(z1 /= R(1)), &z1);

    Z w(5, 6);
    const Z& cw = w;
    EXPECT_EQ(&w[0], &w.re);
    // Index 0 selects the real part and any other index the imaginary part, negative ones
    // included, so no index reaches outside the object.
    for (int i : {1, 5, -1}) EXPECT_EQ(&w[i], &w.im);
    EXPECT_EQ(&cw[5], &w.im);
    int i = 0;
    // The non-const operator yields a reference, so this write must land in w.re and replace the
    // 5.
    w[i] = 9;
    EXPECT_EQ(w.re, 9);
}

// Lexicographic, real part first; a NaN real part is never equal or ordered,
// a NaN imaginary part matters only when the real parts are equal.
TYPED_TEST(ComplexFamily, OrderingWithNaNParts)
{
    using Z = TypeParam;
    const double nan = std::nan("");
    struct row {
        Z z;
        Z w;
        bool eq, ne, lt, gt, le, ge;
    };
    // Rows 8 and 9 have a NaN imaginary part but different real parts, so the order is still
    // decided: (1, nan) < (2, 0). In rows 10 and 11 the real parts tie, the NaN is consulted, and
    // != is the one comparison that holds. Row 4 shows that zeros of opposite sign count as equal.
    const row rows[] = {
        {Z(1, 2), Z(1, 1), false, true, false, true, false, true},
        {Z(2, -5), Z(1, 9), false, true, false, true, false, true},
        {Z(1, 1), Z(1, 1), true, false, false, false, true, true},
        {Z(1, 9), Z(2, -5), false, true, true, false, true, false},
        {Z(-0.0, 0), Z(0, -0.0), true, false, false, false, true, true},
        {Z(nan, 0), Z(nan, 0), false, true, false, false, false, false},
        {Z(nan, 0), Z(1, 0), false, true, false, false, false, false},
        {Z(1, 0), Z(nan, 5), false, true, false, false, false, false},
        {Z(1, nan), Z(2, 0), false, true, true, false, true, false},
        {Z(3, nan), Z(2, 0), false, true, false, true, false, true},
        {Z(1, nan), Z(1, 0), false, true, false, false, false, false},
        {Z(1, 0), Z(1, nan), false, true, false, false, false, false},
    };
    for (std::size_t k = 0; k < sizeof rows / sizeof rows[0]; ++k) {
        const row& r = rows[k];
        // The six operators are checked one by one because NaN breaks the usual shortcuts: in row
        // 5 both < and >= are false, so neither may be written as the negation of the other.
        EXPECT_EQ(r.z == r.w, r.eq) << "row " << k << " ==";
        EXPECT_EQ(r.z != r.w, r.ne) << "row " << k << " !=";
        EXPECT_EQ(r.z < r.w, r.lt) << "row " << k << " <";
        EXPECT_EQ(r.z > r.w, r.gt) << "row " << k << " >";
        EXPECT_EQ(r.z <= r.w, r.le) << "row " << k << " <=";
        EXPECT_EQ(r.z >= r.w, r.ge) << "row " << k << " >=";
    }
}

TYPED_TEST(ComplexFamily, Classification)
{
    using Z = TypeParam;
    using R = typename Z::real_type;
    // The square of this value overflows to infinity, so a test of isinf based on the squared
    // magnitude would wrongly report the last row as infinite.
    const R big = std::numeric_limits<R>::max();
    // Squaring either value underflows to zero, 1e-200 in double and 1e-40 in float, so iszero has
    // to look at the parts and not at the squared magnitude.
    const R tiny = std::is_same<R, double>::value ? R(1e-200) : R(1e-40);
    const R nan = std::numeric_limits<R>::quiet_NaN(), inf = std::numeric_limits<R>::infinity();
    struct row {
        const char* what;
        Z z;
        bool isnan, isinf, isreal, isimag, iszero;
    };
    // A number is real when its imaginary part equals zero and imaginary when its real part does,
    // whatever the other part holds. Zero is thus both, negative zeros included, and (nan, 0) is
    // still real.
    const row rows[] = {
        {"(tiny, 0)", Z(tiny, 0), false, false, true, false, false},
        {"(0, 0)", Z(0, 0), false, false, true, true, true},
        {"(-0, -0)", Z(-R(0), -R(0)), false, false, true, true, true},
        {"(0, 3)", Z(0, 3), false, false, false, true, false},
        {"(inf, 0)", Z(inf, 0), false, true, true, false, false},
        {"(0, -inf)", Z(0, -inf), false, true, false, true, false},
        {"(nan, 0)", Z(nan, 0), true, false, true, false, false},
        {"(1, nan)", Z(1, nan), true, false, false, false, false},
        {"(largest, -largest)", Z(big, -big), false, false, false, false, false},
    };
    for (const row& r : rows) {
        EXPECT_EQ(r.z.isnan(), r.isnan) << r.what;
        EXPECT_EQ(r.z.isinf(), r.isinf) << r.what;
        EXPECT_EQ(r.z.isreal(), r.isreal) << r.what;
        EXPECT_EQ(r.z.isimag(), r.isimag) << r.what;
        EXPECT_EQ(r.z.iszero(), r.iszero) << r.what;
    }
}

// The argument is atan2(im, re) in [0, 2 pi), zero for zero.
TYPED_TEST(ComplexFamily, ArgumentAndMagnitude)
{
    using Z = TypeParam;
    const double p = qorcuda::pi;
    struct row {
        Z z;
        double arg;
        double abs;
    };
    // Below the real axis atan2 returns a negative angle, and 2 pi is added to it: (-1, -1) gives
    // -3 pi / 4 + 2 pi = 5 pi / 4. The 3-4-5 triples give a magnitude of 5.
    const row rows[] = {
        {Z(1, 0), 0, 1},          {Z(1, 1), p / 4, std::sqrt(2.0)},
        {Z(0, 2), p / 2, 2},      {Z(-3, 4), std::atan2(4.0, -3.0), 5},
        {Z(-1, 0), p, 1},         {Z(-1, -1), 5 * p / 4, std::sqrt(2.0)},
        {Z(0, -1), 3 * p / 2, 1}, {Z(3, -4), 2 * p + std::atan2(-4.0, 3.0), 5},
        {Z(0, 0), 0, 0},
    };
    for (const row& r : rows) {
        // One tolerance serves both types. Float values between 4 and 8 are about 4.8e-7 apart, so
        // 1e-6 leaves two steps for the largest angles here.
        EXPECT_NEAR(r.z.arg(), r.arg, 1e-6) << r.z.re << ", " << r.z.im;
        EXPECT_NEAR(arg(r.z), r.arg, 1e-6) << r.z.re << ", " << r.z.im;
        EXPECT_NEAR(r.z.abs(), r.abs, 1e-6);
        EXPECT_NEAR(r.z.mag(), r.abs, 1e-6);
        EXPECT_NEAR(abs(r.z), r.abs, 1e-6);
        EXPECT_EQ(real(r.z), r.z.re);
        EXPECT_EQ(imag(r.z), r.z.im);
    }
    EXPECT_EQ(Z(3, 4).abs(), 5);
}

// exp(log z) returns z in every quadrant, on the axes too.
TYPED_TEST(ComplexFamily, ExpOfLogIsIdentity)
{
    using Z = TypeParam;
    // The choice of range for the argument does not matter to the round trip, because exp has
    // period 2 pi in the imaginary part: log(0, -1) is (0, 3 pi / 2), and exp takes it back to (0,
    // -1).
    for (const Z z : {Z(2, 1), Z(-2, 1), Z(-2, -1), Z(2, -1), Z(0.5, 3), Z(-3, 0.25), Z(1, 0), Z(0, 1), Z(-1, 0),
                      Z(0, -1), Z(-0.001, -700), Z(1e3, 1e-3)}) {
        const Z back = exp(log(z));
        // An absolute error in the logarithm becomes a relative error after exp, so the tolerance
        // grows with the magnitude. For (-0.001, -700) in double it is 8 * 1e-15 * 700 = 5.6e-12.
        const double scale = std::max(1.0, double(z.abs()));
        EXPECT_TRUE(near(back, z, 8 * this->tol() * scale)) << z.re << ", " << z.im;
    }
    EXPECT_TRUE(same(log(Z()), Z(-INFINITY, 0)));
    EXPECT_TRUE(near(log(Z(-1, 0)), Z(0, qorcuda::pi), this->tol()));
    EXPECT_TRUE(near(exp(Z(0, qorcuda::pi)), Z(-1, 0), this->tol()));
}

// exp(i pi) is -1 with an imaginary part of sin(pi): about 1.22e-16 for the
// double nearest pi, -3.2e-16 for the library's pi, one ulp above it.
TEST(Complex, ExpOfIPi)
{
    const cucomp128 e = exp(cucomp128(0, M_PI));
    EXPECT_EQ(e.re, -1.0);
    // The expected value is itself near 1e-16, so the usual 1e-15 tolerance would accept zero or
    // the wrong sign. M_PI lies just below pi, which makes the sine positive; the library's pi
    // lies above it, which makes it negative. The two results differ by 4.44e-16, the spacing of
    // doubles near pi.
    EXPECT_NEAR(e.im, 1.2246467991473532e-16, 1e-30);
    const cucomp128 ep = exp(cucomp128(0, qorcuda::pi));
    EXPECT_EQ(ep.re, -1.0);
    EXPECT_NEAR(ep.im, -3.216245299353273e-16, 1e-30);
}

TYPED_TEST(ComplexFamily, PowAndCsgn)
{
    using Z = TypeParam;
    struct row {
        const char* what;
        Z got;
        Z want;
    };
    // A zero base gives zero whatever the exponent, even for exponent 0, a negative exponent or
    // NaN, and callers used to std::pow giving 1 for pow(0, 0) must allow for that. For nonzero
    // input csgn is z / |z|, as in (3, 4) / 5 = (0.6, 0.8); for zero of either sign it is positive
    // zero.
    const row exact[] = {
        {"pow(0, 0)", pow(Z(), Z()), Z(0, 0)},
        {"pow(0, (2, 3))", pow(Z(), Z(2, 3)), Z(0, 0)},
        {"pow(0, (-1, 0))", pow(Z(), Z(-1, 0)), Z(0, 0)},
        {"pow(-0, nan)", pow(Z(-0.0, -0.0), Z(NAN, 0)), Z(0, 0)},
        {"csgn(0)", csgn(Z()), Z(0, 0)},
        {"csgn(-0, -0)", csgn(Z(-0.0, -0.0)), Z(0, 0)},
        {"csgn(3, 4)", csgn(Z(3, 4)), Z(0.6, 0.8)},
        {"csgn(-2, 0)", csgn(Z(-2, 0)), Z(-1, 0)},
        {"csgn(0, 5)", csgn(Z(0, 5)), Z(0, 1)},
    };
    for (const row& r : exact) EXPECT_TRUE(same(r.got, r.want)) << r.what;
    const double t = 8 * this->tol();
    // These rows follow exp(w * log z) with the argument in [0, 2 pi). For pow(-i, 2) the angle 3
    // pi / 2 doubles to 3 pi, which is -1. For pow(i, i) the exponent is i * i * pi / 2 = -pi / 2,
    // giving the real number 0.2079. A nonzero base to the power 0 gives 1.
    const row close[] = {
        {"pow(2, 3)", pow(Z(2, 0), Z(3, 0)), Z(8, 0)},
        {"pow(i, 2)", pow(Z(0, 1), Z(2, 0)), Z(-1, 0)},
        {"pow(-1, 0.5)", pow(Z(-1, 0), Z(0.5, 0)), Z(0, 1)},
        {"pow(-i, 2)", pow(Z(0, -1), Z(2, 0)), Z(-1, 0)},
        {"pow(i, i)", pow(Z(0, 1), Z(0, 1)), Z(std::exp(-qorcuda::pi / 2), 0)},
        {"pow((1, 1), 2)", pow(Z(1, 1), Z(2, 0)), Z(0, 2)},
        {"pow((-2, -2), 0)", pow(Z(-2, -2), Z(0, 0)), Z(1, 0)},
    };
    for (const row& r : close) EXPECT_TRUE(near(r.got, r.want, t)) << r.what;
}

// On the real axis the complex functions agree with the real ones.
TYPED_TEST(ComplexFamily, RealArgumentsAgreeWithRealFunctions)
{
    using Z = TypeParam;
    using R = typename Z::real_type;
    const double t = 4 * this->tol();
    for (double x : {0.0, 0.3, -0.3, 1.0, -2.5, 3.0, 10.0, -0.001}) {
        // The reference is computed from the rounded value xr, not from x, since 0.3 as a float
        // differs from 0.3 as a double and that difference would otherwise count as an error of
        // the function.
        const R xr = R(x);
        struct row {
            const char* what;
            Z got;
            double want;
        };
        const row rows[] = {
            {"sin", sin(Z(xr, 0)), std::sin(double(xr))},    {"cos", cos(Z(xr, 0)), std::cos(double(xr))},
            {"tan", tan(Z(xr, 0)), std::tan(double(xr))},    {"exp", exp(Z(xr, 0)), std::exp(double(xr))},
            {"sinh", sinh(Z(xr, 0)), std::sinh(double(xr))}, {"cosh", cosh(Z(xr, 0)), std::cosh(double(xr))},
            {"tanh", tanh(Z(xr, 0)), std::tanh(double(xr))},
        };
        for (const row& r : rows) {
            // The tolerance is absolute for results up to 1 and relative above that. At x = 10 exp
            // is about 22026, where a fixed tolerance would be finer than the type can represent.
            const double scale = std::max(1.0, std::fabs(r.want));
            EXPECT_NEAR(r.got.re, r.want, t * scale) << r.what << "(" << x << ")";
            EXPECT_NEAR(r.got.im, 0.0, t * scale) << r.what << "(" << x << ")";
        }
    }
    // Off the axis, identities of the complex functions.
    for (const Z z : {Z(0.5, 0.7), Z(-1.2, 0.3), Z(2, -1.5)}) {
        const Z s = sin(z), c = cos(z);
        EXPECT_TRUE(near(s * s + c * c, Z(1, 0), 4 * t)) << z.re << ", " << z.im;
        // The wider tolerance covers cancellation: for z = (2, -1.5) both squares have a magnitude
        // of about 13, yet their difference is 1, so their rounding errors weigh more in the
        // result.
        EXPECT_TRUE(near(cosh(z) * cosh(z) - sinh(z) * sinh(z), Z(1, 0), 8 * t));
        EXPECT_TRUE(near(tan(z) * c, s, 4 * t));
        EXPECT_TRUE(near(tanh(z) * cosh(z), sinh(z), 4 * t));
    }
    // On the imaginary axis sin(iy) = i sinh(y) and cos(iy) = cosh(y), which would expose a
    // swapped part or a wrong sign.
    EXPECT_TRUE(near(sin(Z(0, 1)), Z(0, std::sinh(1.0)), t));
    EXPECT_TRUE(near(cos(Z(0, 1)), Z(std::cosh(1.0), 0), t));
}

TEST(ComplexSelfTests, PrintTheWorkedExample)
{
    // The whole output is compared as one string, so wording, line order and the four decimals are
    // all part of the expectation. Sizes are printed in bits, and the closing 0.2500 pi is the
    // argument pi / 4 of (1, 1).
    EXPECT_EQ(qorcu_test::captured_stdout([] { qorcuda::cmp::test_cucomp128_1(); }), "sizeof float=32\n"
                                                                                     "sizeof double=64\n"
                                                                                     "sizeof complex=128\n"
                                                                                     "sizeof cucomp128=128\n"
                                                                                     "a=1.0000 + 1.0000i\n"
                                                                                     "b=1.0000 + -1.0000i\n"
                                                                                     "c=a+b: c=2.0000 + 0.0000i\n"
                                                                                     "c=a-b: c=0.0000 + 2.0000i\n"
                                                                                     "c=a*b: c=2.0000 + 0.0000i\n"
                                                                                     "c=a/b: c=0.0000 + 1.0000i\n"
                                                                                     "abs(a)=1.4142\n"
                                                                                     "abs(a)=0.2500 pi\n");
    EXPECT_EQ(qorcu_test::captured_stdout([] { qorcuda::cmp::test_cucomp64_1(); }), "sizeof float=32\n"
                                                                                    "sizeof double=64\n"
                                                                                    "sizeof complex64=64\n"
                                                                                    "a=1.0000 + 1.0000i\n"
                                                                                    "b=1.0000 + -1.0000i\n"
                                                                                    "c=a+b: c=2.0000 + 0.0000i\n"
                                                                                    "c=a-b: c=0.0000 + 2.0000i\n"
                                                                                    "c=a*b: c=2.0000 + 0.0000i\n"
                                                                                    "c=a/b: c=0.0000 + 1.0000i\n"
                                                                                    "abs(a)=1.4142\n"
                                                                                    "abs(a)=0.2500 pi\n");
}

// Device path against host path. On the host backend both run the same compiled
// function, so this checks the launch and copy path (arguments, layout, every
// element back); the maths is checked against independent values above.

template <typename Z>
struct complex_sample {
    using R = typename Z::real_type;
    struct input {
        Z a;
        Z b;
        R x;
    };
    using output = values<R, 2 * 30 + 10>;
    // The output has 70 slots: 30 complex results with two parts each, then 10 scalars. Adding a
    // result means changing the array size, the loop bound and the size in output together, or n
    // runs past the end of o.v.
    QORCU_HD static output run(input const& in)
    {
        const Z a = in.a, b = in.b;
        const R x = in.x;
        // This chain passes through the compound operators, each using the result of the one
        // before. In exact arithmetic with nonzero a and x it leads back to a: the first two steps
        // give b, adding x and subtracting b leaves x, scaling by x and back changes nothing, and
        // the last two steps give a.
        Z c = a;
        c *= b;
        c /= a;
        c += x;
        c -= b;
        c *= x;
        c /= x;
        c += a;
        c -= x;
        const Z r[30] = {a + b,   a - b,   a * b,   a / b,     a + x,   a - x,  a * x,   a / x,  x + a,  x - a,
                         x * a,   x / a,   -a,      a.conj(),  exp(a),  sin(a), cos(a),  tan(a), log(a), cosh(a),
                         sinh(a), tanh(a), csgn(a), pow(a, b), conj(b), Z(x),   Z(x, x), c,      log(b), pow(b, a)};
        output o{};
        int n = 0;
        for (int i = 0; i < 30; ++i) {
            // Result i fills slots 2i and 2i + 1, real part first, so a mismatch at slot 29 points
            // to the imaginary part of r[14], exp(a).
            o.v[n++] = r[i][0];
            o.v[n++] = r[i][1];
        }
        o.v[n++] = a.arg();
        o.v[n++] = a.abs();
        o.v[n++] = a.mag();
        o.v[n++] = arg(b);
        o.v[n++] = abs(b);
        o.v[n++] = real(a) + imag(b);
        // Packs the six comparisons into one small integer, which float holds exactly. Equal
        // operands give 1 + 16 + 32 = 49, a < b gives 2 + 4 + 16 = 22, and a NaN real part leaves
        // just the 2.
        o.v[n++] = R((a == b) + 2 * (a != b) + 4 * (a < b) + 8 * (a > b) + 16 * (a <= b) + 32 * (a >= b));
        // Packs the five classifications in the same way; zero gives 4 + 8 + 16 = 28.
        o.v[n++] = R(a.isnan() + 2 * a.isinf() + 4 * a.isreal() + 8 * a.isimag() + 16 * a.iszero());
        o.v[n++] = R(b.isnan() + 2 * b.isinf() + 4 * b.isreal() + 8 * b.isimag() + 16 * b.iszero());
        o.v[n++] = x;
        return o;
    }
};

template <typename Z>
void expect_complex_sample_matches()
{
    using R = typename Z::real_type;
    const double p[] = {1.5, -0.25, 3, 1e-3, 0, -0.0, 7.75, -2, 0.1, 1e-30, 2, -4, 0.5};
    const int np = sizeof p / sizeof p[0];
    std::vector<typename complex_sample<Z>::input> in;
    // The offsets pair different entries of p, wrapping round at 13. For i = 0 this gives a =
    // (1.5, 1e-3), b = (-0.25, -2) and x = -0.0, so divisions by a signed zero occur as well.
    for (int i = 0; i < np; ++i)
        in.push_back({Z(R(p[i]), R(p[(i + 3) % np])), Z(R(p[(i + 1) % np]), R(p[(i + 7) % np])), R(p[(i + 5) % np])});
    // With both operands zero, the quotients become NaN and the logarithms negative infinity, so
    // the copy path carries non-finite values too.
    in.push_back({Z(), Z(), R(0)});
    in.push_back({Z(R(NAN), R(1)), Z(R(INFINITY), R(0)), R(2)});
    qorcu_test::expect_device_matches_host<complex_sample<Z>>(in);
}

TEST(ComplexDevicePath, LaunchAndCopyPathKeepsHostResults)
{
    // Both precisions are run because the part type changes the size of the input and output
    // elements, and with it the layout being copied.
    expect_complex_sample_matches<cucomp128>();
    expect_complex_sample_matches<cucomp64>();
}

} // namespace
