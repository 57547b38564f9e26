/*
 * Checks the square matrices of sizes 2, 3 and 4 in double and single precision against
 * hand-computed values and plain loops, then compares kernel runs with host runs. Elements are
 * given by rows but stored by columns, position i + N j, and most checks depend on that. The
 * templated helpers build matrices straight from storage and compare them in storage order, so a
 * fault in the element constructor cannot hide itself. In the last part one record collects the
 * results of many operations for a sample input, and the shared device helper compares these
 * records bit for bit.
 */
#include "qorcuda/cuvec2.hpp"
#include "qorcuda/cuvec2f.hpp"
#include "qorcuda/cuvec3.hpp"
#include "qorcuda/cuvec3f.hpp"
#include "qorcuda/cuvec4.hpp"
#include "qorcuda/cuvec4f.hpp"
#include "qorcuda/qorcumath.hpp"

#include "qorcuda/tests/device_path.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <initializer_list>
#include <type_traits>
#include <vector>

using namespace qorcuda;
using qorcu_test::values;

namespace {

// Holds when the elements are packed without padding, the type can be copied byte for byte, and
// its vector type has the same scalar and size. The copies to and from kernels rely on the first
// two.
template <typename M, typename S, int N>
constexpr bool plain_matrix()
{
    return sizeof(M) == N * N * sizeof(S) && std::is_trivially_copyable<M>::value &&
           std::is_standard_layout<M>::value && std::is_same<typename M::vector, cuvec<S, N>>::value;
}
static_assert(plain_matrix<cumat2, double, 2>(), "cumat2");
static_assert(plain_matrix<cumat2f, float, 2>(), "cumat2f");
static_assert(plain_matrix<cumat3, double, 3>(), "cumat3");
static_assert(plain_matrix<cumat3f, float, 3>(), "cumat3f");
static_assert(plain_matrix<cumat4, double, 4>(), "cumat4");
static_assert(plain_matrix<cumat4f, float, 4>(), "cumat4f");

// A matrix from its elements written out by rows, built through the storage
// pointer constructor (not the element constructor under test).
template <typename M>
M from_rows(std::initializer_list<double> rows)
{
    using S = typename M::scalar;
    // The list must hold exactly N * N values, since each one fills one place of the local array.
    constexpr int N = M::size;
    S stored[N * N];
    int k = 0;
    for (double e : rows) {
        // k counts along the rows, so k / N is the row and k % N the column. For N = 3, k = 5 is
        // row 1, column 2, stored at 1 + 3 * 2 = 7.
        stored[(k / N) + N * (k % N)] = static_cast<S>(e);
        ++k;
    }
    return M(stored);
}

template <typename M>
M scaled_identity(double s)
{
    // Relies on the default constructor giving zeros; only the diagonal is written.
    M r;
    for (int i = 0; i < M::size; ++i) r(i, i) = static_cast<typename M::scalar>(s);
    return r;
}

template <typename M>
::testing::AssertionResult all_elements(M const& m, double want)
{
    for (int k = 0; k < M::size * M::size; ++k) {
        const double e = m.m[k];
        // A NaN never equals itself, so a wanted NaN is tested with isnan. Infinity does compare
        // equal, which lets the singular cases use this helper.
        if (!(std::isnan(want) ? std::isnan(e) : e == want))
            return ::testing::AssertionFailure() << "element " << k << " is " << e;
    }
    return ::testing::AssertionSuccess();
}

// The comparison is written as a negated <=, so a NaN on either side fails instead of slipping
// through. Equal infinities fail too, because their difference is NaN; all_elements is for those.
// A tolerance of 0 demands equal values but accepts -0.0 for 0.
template <typename M>
::testing::AssertionResult near_matrix(M const& got, M const& want, double tol)
{
    for (int k = 0; k < M::size * M::size; ++k)
        if (!(std::fabs(double(got.m[k]) - double(want.m[k])) <= tol))
            return ::testing::AssertionFailure()
                   << "storage position " << k << " is " << got.m[k] << ", expected " << want.m[k];
    return ::testing::AssertionSuccess();
}

// The same NaN-rejecting comparison for vectors; k stays inside the vector, so index fallback
// plays no part.
template <typename V>
::testing::AssertionResult near_vector(V const& got, V const& want, double tol)
{
    for (int k = 0; k < V::size; ++k)
        if (!(std::fabs(double(got[k]) - double(want[k])) <= tol))
            return ::testing::AssertionFailure() << "component " << k << " is " << got[k] << ", expected " << want[k];
    return ::testing::AssertionSuccess();
}

// Widens the elements to double in storage order, so one table can hold float and double matrices.
template <typename M>
std::vector<double> storage(M const& a)
{
    return std::vector<double>(a.m, a.m + M::size * M::size);
}

TEST(Matrices, ElementConstructorTakesRowsAndStoresColumns)
{
    struct row {
        const char* what;
        std::vector<double> stored;
        std::vector<double> want;
    };
    const cumat2 m2(1, 2, 3, 4);
    const cumat3f m3f(1, 2, 3, 4, 5, 6, 7, 8, 9);
    const cumat4 m4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    const double p[4] = {1, 2, 3, 4};
    // The pointer constructor takes the values as they lie in storage and does not reorder them,
    // unlike the element constructor; a null pointer gives zeros.
    const row rows[] = {
        {"cumat2(1..4)", storage(m2), {1, 3, 2, 4}},
        {"cumat3f(1..9)", storage(m3f), {1, 4, 7, 2, 5, 8, 3, 6, 9}},
        {"cumat4(1..16)", storage(m4), {1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16}},
        {"cumat2(pointer)", storage(cumat2(p)), {1, 2, 3, 4}},
        {"cumat2(nullptr)", storage(cumat2(nullptr)), {0, 0, 0, 0}},
        {"cumat4f()", storage(cumat4f()), std::vector<double>(16, 0.0)},
    };
    for (const row& r : rows) EXPECT_EQ(r.stored, r.want) << r.what;
    // Row 0, column 1 holds 2 at position 0 + 3 * 1 = 3, while position 1 is row 1, column 0 and
    // holds 4.
    EXPECT_EQ(m3f(0, 1), 2.0f);
    EXPECT_EQ(m3f[1], 4.0f);
    EXPECT_EQ(m3f.data(), &m3f.m[0]);
}

// operator[] takes storage positions; (i, j) and at take position i + N j,
// so only a combined position outside the matrix falls back to position 0.
TEST(Matrices, IndexingFallsBackToPositionZero)
{
    struct row {
        int size;
        int i; // -1000 marks operator[] with index j
        int j;
        int position;
    };
    const int sq = -1000;
    // For size 3, (3, 0) is position 3, which is element (0, 1), and (-1, 1) is position 2;
    // neither falls back. (0, 3) is position 9, outside the matrix, and yields element 0.
    const row rows[] = {
        {3, sq, 9, 0},      {3, sq, -1, 0},     {3, sq, 8, 8},  {2, sq, -1, 0},      {2, sq, 4, 0},
        {2, sq, 3, 3},      {4, sq, 15, 15},    {4, sq, 16, 0}, {4, sq, INT_MIN, 0}, {3, 3, 0, 3},
        {3, 0, 3, 0},       {3, -1, 1, 2},      {3, 2, 2, 8},   {3, 1, -1, 0},       {3, INT_MAX, INT_MAX, 0},
        {3, INT_MIN, 0, 0}, {3, 0, INT_MAX, 0}, {2, 1, 1, 3},   {2, 2, 0, 2},        {4, 4, 3, 0},
        {4, 3, 3, 15},      {4, -4, 1, 0},
    };
    auto check = [](auto m, const row& r) {
        using M = decltype(m);
        // Each element holds 100 plus its position, so the value read tells which position was
        // reached. The matrix is passed by value, so every row starts afresh.
        for (int k = 0; k < M::size * M::size; ++k) m.m[k] = 100 + k;
        const M& cm = m;
        if (r.i == sq) {
            EXPECT_EQ(cm[r.j], 100 + r.position) << "[" << r.j << "] of size " << r.size;
            m[r.j] = -1;
        } else {
            EXPECT_EQ(cm(r.i, r.j), 100 + r.position) << "(" << r.i << ", " << r.j << ")";
            EXPECT_EQ(cm.at(r.i, r.j), 100 + r.position) << "at " << r.i << ", " << r.j;
            // The two accessors write different values, so the -1 checked at the end must come
            // from operator() and not from at.
            m.at(r.i, r.j) = -2;
            EXPECT_EQ(m.m[r.position], -2);
            m(r.i, r.j) = -1;
        }
        EXPECT_EQ(m.m[r.position], -1) << "write through, size " << r.size;
    };
    for (const row& r : rows) {
        if (r.size == 2) {
            check(cumat2(), r);
            check(cumat2f(), r);
        } else if (r.size == 3) {
            check(cumat3(), r);
            check(cumat3f(), r);
        } else {
            check(cumat4(), r);
            check(cumat4f(), r);
        }
    }
}

template <typename M>
class MatrixFamily : public ::testing::Test {};
using all_matrices = ::testing::Types<cumat2, cumat2f, cumat3, cumat3f, cumat4, cumat4f>;
TYPED_TEST_SUITE(MatrixFamily, all_matrices);

// Integer-valued operands, so every result is exact and a plain loop is the
// reference.
TYPED_TEST(MatrixFamily, ProductsAndElementWiseOperations)
{
    using M = TypeParam;
    using S = typename M::scalar;
    using V = typename M::vector;
    constexpr int N = M::size;
    M a, b;
    V v;
    for (int i = 0; i < N; ++i) {
        // The vector is 2, 3 and so on, a counts up from 1, and b cycles through -2 to 2. Sums of
        // such products are small integers, exact in float as well.
        v[i] = S(i + 2);
        for (int j = 0; j < N; ++j) {
            a(i, j) = S(i * N + j + 1);
            b(i, j) = S((i + 2 * j) % 5 - 2);
        }
    }
    M ab = a * b;
    // *= changes its left operand, so it works on a copy and a stays usable as the reference.
    M a_times = a;
    EXPECT_EQ(&(a_times *= b), &a_times);
    // The two products differ unless the matrix is symmetric. For size 2, a has rows (1, 2) and
    // (3, 4) and v is (2, 3): a * v is (8, 18), v * a is (11, 16).
    const V av = a * v, va = v * a;
    const M at = a.transpose();
    for (int i = 0; i < N; ++i) {
        // The references use element access and double sums only, independent of the operators
        // being tested.
        double col = 0, row = 0;
        for (int k = 0; k < N; ++k) {
            col += double(a(i, k)) * double(v[k]);
            row += double(v[k]) * double(a(k, i));
        }
        EXPECT_EQ(av[i], col) << "matrix times column, component " << i;
        EXPECT_EQ(va[i], row) << "row times matrix, component " << i;
        for (int j = 0; j < N; ++j) {
            double p = 0;
            for (int k = 0; k < N; ++k) p += double(a(i, k)) * double(b(k, j));
            EXPECT_EQ(ab(i, j), p) << "product (" << i << ", " << j << ")";
            EXPECT_EQ(a_times(i, j), p) << "*= keeps *this on the left";
            EXPECT_EQ(at(i, j), a(j, i));
            EXPECT_EQ((a + b)(i, j), a(i, j) + b(i, j));
            EXPECT_EQ((a - b)(i, j), a(i, j) - b(i, j));
            EXPECT_EQ((a * S(3))(i, j), a(i, j) * 3);
            EXPECT_EQ((S(3) * a)(i, j), a(i, j) * 3);
            // Dividing by 4 is exact in binary, so equality holds here too.
            EXPECT_EQ((a / S(4))(i, j), a(i, j) / 4);
        }
    }
    // Adding and removing b, then doubling and halving, must lead back to a exactly. Each operator
    // must also return the object itself so that calls can be chained.
    M c = a;
    EXPECT_EQ(&(c += b), &c);
    EXPECT_EQ(&(c -= b), &c);
    EXPECT_EQ(&(c *= S(2)), &c);
    EXPECT_EQ(&(c /= S(2)), &c);
    EXPECT_TRUE(near_matrix(c, a, 0));
    // Negation flips sign bits: the zero matrix becomes negative zeros.
    const M nz = -M();
    // An ordinary comparison takes -0.0 for 0, so only the sign bit shows that negation did not
    // subtract from zero.
    for (int k = 0; k < N * N; ++k) EXPECT_TRUE(std::signbit(nz.m[k]));
}

TEST(Matrices, Determinants)
{
    struct row {
        const char* what;
        double got;
        double want;
    };
    // By the first row, the matrix with determinant 18 gives 2 * (3 * 4 - 2 * 1) + 1 * (1 * 1 - 3
    // * 1) = 20 - 2. The cyclic order of four rows takes three swaps, hence -1; a wrong cofactor
    // sign would show there.
    const row rows[] = {
        {"cumat2 (1, 2), (3, 4)", cumat2(1, 2, 3, 4).det(), -2},
        {"cumat2f (1, 2), (3, 4)", cumat2f(1, 2, 3, 4).det(), -2},
        {"cumat3 1..9", from_rows<cumat3>({1, 2, 3, 4, 5, 6, 7, 8, 9}).det(), 0},
        {"cumat3f 1..9", from_rows<cumat3f>({1, 2, 3, 4, 5, 6, 7, 8, 9}).det(), 0},
        {"cumat3 (2,0,1),(1,3,2),(1,1,4)", cumat3(2, 0, 1, 1, 3, 2, 1, 1, 4).det(), 18},
        {"cumat3f (2,0,1),(1,3,2),(1,1,4)", cumat3f(2, 0, 1, 1, 3, 2, 1, 1, 4).det(), 18},
        {"cumat3 transposed", cumat3(2, 0, 1, 1, 3, 2, 1, 1, 4).transpose().det(), 18},
        {"cumat4 general", cumat4(1, 2, 3, 4, 5, 6, 7, 8, 2, 6, 4, 8, 3, 1, 1, 2).det(), 72},
        {"cumat4f general", cumat4f(1, 2, 3, 4, 5, 6, 7, 8, 2, 6, 4, 8, 3, 1, 1, 2).det(), 72},
        {"cumat4 rows 0 and 1 swapped", cumat4(0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1).det(), -1},
        {"cumat4 cyclic rows (odd)", cumat4(0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0).det(), -1},
        {"cumat4 diag(2, 3, 4, 5)", cumat4(2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 5).det(), 120},
    };
    for (const row& r : rows) EXPECT_EQ(r.got, r.want) << r.what;
    // 0.01 and 0.001 are not exact in binary, so these two need a tolerance, kept far below the
    // determinant itself.
    EXPECT_NEAR(scaled_identity<cumat4>(0.01).det(), 1e-8, 1e-22);
    EXPECT_NEAR(scaled_identity<cumat3>(0.001).det(), 1e-9, 1e-23);
}

TEST(Matrices, InversesAndSingularResults)
{
    const double inf = INFINITY, nan = std::nan("");
    // Singular: every element +infinity.
    EXPECT_TRUE(all_elements(cumat2(1, 2, 2, 4).inverse(), inf));
    EXPECT_TRUE(all_elements(cumat2f(1, 2, 2, 4).inverse(), inf));
    EXPECT_TRUE(all_elements(cumat3(1, 2, 3, 4, 5, 6, 7, 8, 9).inverse(), inf));
    EXPECT_TRUE(all_elements(cumat3f(1, 2, 3, 4, 5, 6, 7, 8, 9).inverse(), inf));
    // The determinant is 0.01^4 = 1e-8, below the size 4 threshold of 1e-7, so this matrix counts
    // as singular although it has an inverse. Sizes 2 and 3 have no such limit in these cases: the
    // 3 x 3 below with determinant 1e-9 is inverted.
    EXPECT_TRUE(all_elements(scaled_identity<cumat4>(0.01).inverse(), inf));
    EXPECT_TRUE(all_elements(scaled_identity<cumat4f>(0.01).inverse(), inf));
    // The 4 x 4 threshold is inclusive and compared in double: the float
    // nearest 1e-7 lies just above it.
    cumat4 d4 = scaled_identity<cumat4>(1);
    // The other diagonal elements are 1, so this element is the determinant itself.
    d4(3, 3) = 1e-7;
    EXPECT_TRUE(all_elements(d4.inverse(), inf));
    // The threshold applies to the magnitude, so a small negative determinant counts as singular
    // too.
    d4(3, 3) = -1e-7;
    EXPECT_TRUE(all_elements(d4.inverse(), inf));
    // Just above the threshold the inverse is computed normally: 1 / 2e-7 = 5e6.
    d4(3, 3) = 2e-7;
    EXPECT_NEAR(d4.inverse()(3, 3), 5e6, 1e-3);
    cumat4f d4f = scaled_identity<cumat4f>(1);
    d4f(3, 3) = 1e-7f;
    EXPECT_NEAR(d4f.inverse()(3, 3), 1e7, 2.0);
    // A NaN determinant: NaN for sizes 2 and 3, +infinity for size 4.
    EXPECT_TRUE(all_elements(cumat2(nan, 0, 0, 1).inverse(), nan));
    EXPECT_TRUE(all_elements(cumat3f(1, 0, 0, 0, nan, 0, 0, 0, 1).inverse(), nan));
    cumat4 n4 = scaled_identity<cumat4>(1);
    // An off-diagonal NaN is enough to make the determinant NaN. Callers that look for singular 4
    // x 4 matrices by testing for infinity catch this case as well.
    n4(1, 2) = nan;
    EXPECT_TRUE(all_elements(n4.inverse(), inf));

    // Invertible.
    EXPECT_TRUE(near_matrix(scaled_identity<cumat3>(0.001).inverse(), scaled_identity<cumat3>(1000), 1e-10));
    EXPECT_TRUE(near_matrix(scaled_identity<cumat3f>(0.001).inverse(), scaled_identity<cumat3f>(1000), 1e-3));
    // The determinant is 4 * 6 - 7 * 2 = 10, and the inverse is (6, -7), (-2, 4) divided by it.
    EXPECT_TRUE(near_matrix(cumat2(4, 7, 2, 6).inverse(), cumat2(0.6, -0.7, -0.2, 0.4), 1e-15));
    EXPECT_TRUE(near_matrix(cumat2f(4, 7, 2, 6).inverse(), cumat2f(0.6, -0.7, -0.2, 0.4), 1e-7));
    const cumat3 a3(2, 0, 1, 1, 3, 2, 1, 1, 4);
    // The adjugate divided by the determinant 18; its first element is 3 * 4 - 2 * 1 = 10. The
    // matrix is not symmetric, so a missing transposition would show.
    EXPECT_TRUE(near_matrix(a3.inverse(), cumat3(10, 1, -3, -2, 7, -3, -2, -2, 6) / 18.0, 1e-15));
    EXPECT_TRUE(near_matrix(a3 * a3.inverse(), cumat3_eye(), 1e-15));
    const cumat3f a3f(2, 0, 1, 1, 3, 2, 1, 1, 4);
    EXPECT_TRUE(near_matrix(a3f * a3f.inverse(), cumat3f_eye(), 1e-6));
    const cumat4 a4(1, 2, 3, 4, 5, 6, 7, 8, 2, 6, 4, 8, 3, 1, 1, 2);
    // The inverse is tried on both sides, with a tolerance that allows for rounding in the inverse
    // and in the product.
    EXPECT_TRUE(near_matrix(a4 * a4.inverse(), scaled_identity<cumat4>(1), 1e-14));
    EXPECT_TRUE(near_matrix(a4.inverse() * a4, scaled_identity<cumat4>(1), 1e-14));
    const cumat4f a4f(1, 2, 3, 4, 5, 6, 7, 8, 2, 6, 4, 8, 3, 1, 1, 2);
    EXPECT_TRUE(near_matrix(a4f * a4f.inverse(), scaled_identity<cumat4f>(1), 1e-5));
}

// Column vectors turn counter-clockwise in 2-D; about an axis, column vectors
// turn by -a and row vectors by +a. Trigonometry is single precision.
TEST(Matrices, RotationDirections)
{
    // Tolerances near 1e-7 are used in this test even for double matrices, because the sine and
    // cosine carry single-precision error.
    const double hp = pi / 2;
    EXPECT_TRUE(near_vector(cumat2_rot_from_angle(hp) * cuvec2(1, 0), cuvec2(0, 1), 1e-7));
    EXPECT_TRUE(near_vector(cumat2_rot_from_angle(hp) * cuvec2(0, 1), cuvec2(-1, 0), 1e-7));
    EXPECT_TRUE(near_vector(cumat2_rot_from_angle(pi / 6) * cuvec2(1, 0), cuvec2(0.8660254037844386, 0.5), 1e-7));
    EXPECT_TRUE(near_vector(cumat2f_rot_from_angle(float(hp)) * cuvec2f(1, 0), cuvec2f(0, 1), 1e-7));
    EXPECT_TRUE(near_vector(cumat2f_rot_from_angle(-float(hp)) * cuvec2f(1, 0), cuvec2f(0, -1), 1e-7));
    // cos of the float nearest pi/2, not of the double.
    EXPECT_NEAR(cumat2_rot_from_angle(hp)(0, 0), -4.371139e-8, 1e-13);

    struct row {
        const char* what;
        cuvec3 axis;
        double angle;
        cuvec3 in;
        cuvec3 column; // R * in
        cuvec3 rowv;   // in * R
    };
    const row rows[] = {
        {"z axis, x", {0, 0, 1}, hp, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}},
        {"unnormalised z axis, x", {0, 0, 5}, hp, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}},
        {"x axis, y", {1, 0, 0}, hp, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}},
        {"y axis, z", {0, 1, 0}, hp, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}},
        {"z axis, -pi/2", {0, 0, 1}, -hp, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}},
        {"zero axis: identity", {0, 0, 0}, 1.0, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}},
        {"any axis, angle 0", {1, 2, 3}, 0.0, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}},
        {"axis is fixed", {1, 1, 1}, 0.7, {2, 2, 2}, {2, 2, 2}, {2, 2, 2}},
    };
    for (const row& r : rows) {
        // Axes are passed as they stand in the table, so the function must normalise them itself
        // and treat a zero axis as no rotation.
        const cumat3 R = rotmat_from_axisangle(r.axis, r.angle);
        EXPECT_TRUE(near_vector(R * r.in, r.column, 1e-6)) << r.what;
        EXPECT_TRUE(near_vector(r.in * R, r.rowv, 1e-6)) << r.what;
        // A rotation times its transpose is the identity. This fails if an axis of length 5 was
        // not normalised, whatever the input vector.
        EXPECT_TRUE(near_matrix(R * R.transpose(), cumat3_eye(), 1e-6)) << r.what;
        const cumat3f Rf =
            rotmat_from_axisangle(cuvec3f(float(r.axis.x), float(r.axis.y), float(r.axis.z)), float(r.angle));
        const cuvec3f vf(float(r.in.x), float(r.in.y), float(r.in.z));
        // Converting the float results to double vectors lets both precisions share the expected
        // columns of the table.
        const cuvec3f cf = Rf * vf, rf = vf * Rf;
        EXPECT_TRUE(near_vector(cuvec3(cf.x, cf.y, cf.z), r.column, 1e-6)) << r.what << " (float)";
        EXPECT_TRUE(near_vector(cuvec3(rf.x, rf.y, rf.z), r.rowv, 1e-6)) << r.what << " (float)";
    }
    EXPECT_TRUE(
        near_matrix(rotmat_from_axisangle(cuvec3f(0, 0, 1), float(hp)), cumat3f(0, 1, 0, -1, 0, 0, 0, 0, 1), 1e-7));
    // A determinant of +1 rules out a reflection, which would pass the transpose check as well.
    EXPECT_NEAR(rotmat_from_axisangle(cuvec3(0, 0, 1), hp).det(), 1.0, 1e-7);
}

TEST(Matrices, HodgeDualBothWays)
{
    // The vector (x, y, z) becomes the antisymmetric matrix with rows (0, z, -y), (-z, 0, x) and
    // (y, -x, 0).
    EXPECT_TRUE(near_matrix(hodge_dual(cuvec3(1, 2, 3)), cumat3(0, 3, -2, -3, 0, 1, 2, -1, 0), 0));
    EXPECT_TRUE(near_matrix(hodge_dual(cuvec3f(1, 2, 3)), cumat3f(0, 3, -2, -3, 0, 1, 2, -1, 0), 0));
    for (const cuvec3& v : {cuvec3(1, 2, 3), cuvec3(-0.5, 7, 1e-3), cuvec3(0, 0, 0)}) {
        // The inner call takes a vector and returns a matrix; the outer call picks the overload
        // that turns the matrix back into a vector.
        EXPECT_TRUE(near_vector(hodge_dual(hodge_dual(v)), v, 0));
        const cuvec3f vf(float(v.x), float(v.y), float(v.z));
        EXPECT_TRUE(near_vector(hodge_dual(hodge_dual(vf)), vf, 0));
        const cuvec3 w(4, -5, 6);
        // The matrix acts as a cross product with v on the right. For v = (1, 2, 3) both sides are
        // (-27, -6, 13); the opposite sign convention would negate one of them.
        EXPECT_TRUE(near_vector(hodge_dual(v) * w, cuvec3_cross(w, v), 1e-14));
    }
    // On an antisymmetric matrix the round trip returns it; otherwise the
    // vector of its antisymmetric part.
    const cumat3 A(0, 4, -2, -4, 0, 9, 2, -9, 0);
    EXPECT_TRUE(near_matrix(hodge_dual(hodge_dual(A)), A, 0));
    // Each component is half the difference of two mirrored elements: x = (6 - 8) / 2 = -1, y = (7
    // - 3) / 2 = 2, z = (2 - 4) / 2 = -1.
    EXPECT_TRUE(near_vector(hodge_dual(cumat3(1, 2, 3, 4, 5, 6, 7, 8, 9)), cuvec3(-1, 2, -1), 0));
    EXPECT_TRUE(near_vector(hodge_dual(cumat3f(1, 2, 3, 4, 5, 6, 7, 8, 9)), cuvec3f(-1, 2, -1), 0));
    EXPECT_TRUE(near_matrix(cumat3_eye(), cumat3(1, 0, 0, 0, 1, 0, 0, 0, 1), 0));
    EXPECT_TRUE(all_elements(cumat3f_zeros(), 0));
}

// Device path against host path. On the host backend both run the same compiled
// function, so this checks the launch and copy path (arguments, layout, every
// element back); the maths is checked against independent values above.

// Per-size extras by their own names: rotations for sizes 2 and 3.
template <typename M>
struct extras {
    // Sizes without a rotation return the zero matrix, so the sample keeps the same number of
    // results for every size.
    QORCU_HD static M rotation(typename M::vector const&, typename M::scalar const&) { return M(); }
};
template <>
struct extras<cumat2> {
    // The vector is ignored, since a rotation in the plane needs only the angle; it is there to
    // keep the signature common.
    QORCU_HD static cumat2 rotation(cuvec2 const&, double const& a) { return cumat2_rot_from_angle(a); }
};
template <>
struct extras<cumat2f> {
    QORCU_HD static cumat2f rotation(cuvec2f const&, float const& a) { return cumat2f_rot_from_angle(a); }
};
template <>
struct extras<cumat3> {
    QORCU_HD static cumat3 rotation(cuvec3 const& v, double const& a)
    {
        // The sum runs three functions in the kernel while using one result matrix, so a
        // difference in one of them shows up in the sum.
        return rotmat_from_axisangle(v, a) + hodge_dual(v) + cumat3_eye();
    }
};
template <>
struct extras<cumat3f> {
    QORCU_HD static cumat3f rotation(cuvec3f const& v, float const& a)
    {
        return rotmat_from_axisangle(v, a) + hodge_dual(v) + cumat3f_eye();
    }
};

template <typename M>
struct matrix_sample {
    using S = typename M::scalar;
    using V = typename M::vector;
    static constexpr int N = M::size;
    struct input {
        M a;
        M b;
        V v;
        S s;
    };
    using output = values<S, 11 * N * N + 2 * N + 1>;
    // Packs 11 matrices, the two matrix-vector products and the determinant into one flat record.
    // For size 2 that is 11 * 4 + 2 * 2 + 1 = 49 values. A change to the list of results must
    // change the count in the output type as well.
    QORCU_HD static output run(input const& in)
    {
        output o{};
        // Runs all five compound operators in sequence on a copy, since the input is const and is
        // needed unchanged below.
        M c = in.a;
        c *= in.b;
        c += in.a;
        c -= in.b;
        c *= in.s;
        c /= in.s;
        const M r[11] = {in.a * in.b,
                         in.a + in.b,
                         in.a - in.b,
                         in.a * in.s,
                         in.s * in.a,
                         in.a / in.s,
                         -in.a,
                         in.a.transpose(),
                         in.a.inverse(),
                         c,
                         extras<M>::rotation(in.v, in.s)};
        int n = 0;
        for (int i = 0; i < 11; ++i)
            for (int k = 0; k < N * N; ++k) o.v[n++] = r[i][k];
        const V av = in.a * in.v, va = in.v * in.a;
        for (int k = 0; k < N; ++k) {
            // The components of the two products alternate: column product first, row product
            // second.
            o.v[n++] = av[k];
            o.v[n++] = va[k];
        }
        // n has reached 11 * N * N + 2 * N, the last place of the record.
        o.v[n] = in.a.det();
        return o;
    }
};

template <typename M>
void expect_matrix_sample_matches()
{
    using S = typename M::scalar;
    constexpr int N = M::size;
    // The values mix signs, both zeros and very different magnitudes. There are 13 of them, a
    // prime number, so the steps of 1, 2 and 5 used below visit all of them before repeating.
    const double x[] = {1.5, -0.25, 3, 1e-3, 0, -0.0, 7.75, 2e10, 0.1, 1e-30, 2, -4, 0.5};
    const int nx = sizeof x / sizeof x[0];
    std::vector<typename matrix_sample<M>::input> in;
    for (int i = 0; i < 6; ++i) {
        typename matrix_sample<M>::input e;
        for (int k = 0; k < N * N; ++k) {
            e.a.m[k] = S(x[(i + k) % nx]);
            e.b.m[k] = S(x[(3 * i + 2 * k + 1) % nx]);
        }
        for (int k = 0; k < N; ++k) e.v[k] = S(x[(i + 5 * k) % nx]);
        // Input 2 gets the scalar 0 and input 3 gets -0.0, so divisions yield infinities and NaN.
        // The bitwise comparison in the device helper can handle those, whereas == could not.
        e.s = S(x[(i + 2) % nx]);
        in.push_back(e);
    }
    // Singular, identity and NaN inputs.
    in.push_back(in[0]);
    // The extra inputs keep the other operands of input 0 and replace or alter only a. The zero
    // matrix is singular for every size; the 0.01 identity is singular only for size 4.
    in.back().a = M();
    in.push_back(in[0]);
    in.back().a = scaled_identity<M>(0.01);
    in.push_back(in[0]);
    in.back().a.m[1] = S(std::nan(""));
    // Nine inputs go through a kernel of 6 threads, so threads 0, 1 and 2 each handle a second
    // input.
    qorcu_test::expect_device_matches_host<matrix_sample<M>>(in);
}

TEST(MatricesDevicePath, LaunchAndCopyPathKeepsHostResults)
{
    expect_matrix_sample_matches<cumat2>();
    expect_matrix_sample_matches<cumat2f>();
    expect_matrix_sample_matches<cumat3>();
    expect_matrix_sample_matches<cumat3f>();
    expect_matrix_sample_matches<cumat4>();
    expect_matrix_sample_matches<cumat4f>();
}

} // namespace
