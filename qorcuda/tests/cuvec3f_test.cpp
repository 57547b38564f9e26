// The single-precision 3-vector.

#include "qorcuda/cuvec3f.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

using qorcuda::cuvec3f;

namespace {

// Compares with ==, so operands must give exactly representable or identically rounded results. A
// negative zero passes as 0 and a NaN fails even against NaN, so tests about signs or NaN use
// signbit and isnan instead.
void expect_vec(const cuvec3f& v, float x, float y, float z)
{
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.z, z);
}

TEST(Cuvec3f, LayoutIsThreeContiguousFloats)
{
    static_assert(sizeof(cuvec3f) == 3 * sizeof(float), "no padding");
    static_assert(std::is_trivially_copyable<cuvec3f>::value, "copied byte for byte to the device");
    expect_vec(cuvec3f(), 0, 0, 0);
}

TEST(Cuvec3f, IndexFallsBackToX)
{
    // Indices 0, 1 and 2 select x, y and z; anything else, negative included, selects x.
    cuvec3f v(1, 2, 3);
    const int indices[] = {0, 1, 2, 3, 5, -1};
    const float want[] = {1, 2, 3, 1, 1, 1};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(v[indices[k]], want[k]) << indices[k];
    // Both out-of-range writes land on x: it becomes 9, then 9 + 1 = 10, and the const overload
    // reads the same 10 through index 7.
    v[5] = 9;
    v[-1] += 1;
    EXPECT_EQ(v.x, 10);
    const cuvec3f& c = v;
    EXPECT_EQ(c[7], 10);
}

TEST(Cuvec3f, ArithmeticIsComponentWise)
{
    // Each component of b is twice that of a and the values are powers of two, so the quotients
    // are exactly 0.5 and no tolerance is needed.
    const cuvec3f a(1, 2, 4), b(2, 4, 8);
    expect_vec(a + b, 3, 6, 12);
    expect_vec(a - b, -1, -2, -4);
    expect_vec(a * b, 2, 8, 32);
    expect_vec(a / b, 0.5f, 0.5f, 0.5f);
    expect_vec(a * 2.0f, 2, 4, 8);
    expect_vec(2.0f * a, 2, 4, 8);
    expect_vec(a / 2.0f, 0.5f, 1, 2);
    expect_vec(2.0f / a, 2, 1, 0.5f);
    cuvec3f c = a;
    c += b;
    expect_vec(c, 3, 6, 12);
    c -= a;
    expect_vec(c, 2, 4, 8);
    c *= 0.5f;
    expect_vec(c, 1, 2, 4);
    c /= 4.0f;
    expect_vec(c, 0.25f, 0.5f, 1);
}

TEST(Cuvec3f, DivisionByZeroFollowsIeee)
{
    // The sign of a zero divisor survives: 1 / 0 gives +infinity, 1 / -0.0 gives -infinity, and 0
    // / 0 gives NaN. A division that special-cased zero would fail here.
    const cuvec3f r = 1.0f / cuvec3f(0, -0.0f, 1);
    EXPECT_EQ(r.x, std::numeric_limits<float>::infinity());
    EXPECT_EQ(r.y, -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan((cuvec3f(0, 0, 0) / 0.0f).x));
}

TEST(Cuvec3f, NegationFlipsSignBits)
{
    // expect_vec cannot tell -0.0 from 0, so the signs are read directly. Computing 0 - v instead
    // of flipping the sign would give +0 and fail.
    const cuvec3f n = -cuvec3f();
    EXPECT_TRUE(std::signbit(n.x) && std::signbit(n.y) && std::signbit(n.z));
    expect_vec(-cuvec3f(1, -2, 3), -1, 2, -3);
}

TEST(Cuvec3f, DotCrossNorm)
{
    // 1 * 4 + 2 * -5 + 3 * 6 = 12; the cross products below also pin the operand order, since
    // swapping the axes flips the sign of z.
    EXPECT_EQ(qorcuda::cuvec3f_dot(cuvec3f(1, 2, 3), cuvec3f(4, -5, 6)), 12.0f);
    expect_vec(qorcuda::cuvec3f_cross(cuvec3f(1, 0, 0), cuvec3f(0, 1, 0)), 0, 0, 1);
    expect_vec(qorcuda::cuvec3f_cross(cuvec3f(0, 1, 0), cuvec3f(1, 0, 0)), 0, 0, -1);
    expect_vec(qorcuda::cuvec3f_cross(cuvec3f(1, 2, 3), cuvec3f(4, 5, 6)), -3, 6, -3);
    EXPECT_EQ(qorcuda::cuvec3f_norm(cuvec3f(3, 0, 4)), 5.0f);
    // The sum is (x^2 + y^2) + z^2: with these values the other order rounds differently.
    const cuvec3f v(1.0f, 1e-4f, 1e-4f);
    const float want = std::sqrt((1.0f * 1.0f + 1e-4f * 1e-4f) + 1e-4f * 1e-4f);
    EXPECT_EQ(qorcuda::cuvec3f_norm(v), want);
}

TEST(Cuvec3f, NormalizeAndProject)
{
    // A zero vector has no direction and comes back as zero rather than 0 / 0.
    expect_vec(qorcuda::cuvec3f_normalize(cuvec3f(0, 0, 0)), 0, 0, 0);
    expect_vec(qorcuda::cuvec3f_normalize(cuvec3f(3, 0, 4)), 0.6f, 0, 0.8f);
    const float q = std::numeric_limits<float>::quiet_NaN();
    // One NaN component makes the norm NaN, and the result is expected to be the zero vector, not
    // a vector of NaN.
    expect_vec(qorcuda::cuvec3f_normalize(cuvec3f(q, 1, 1)), 0, 0, 0);
    expect_vec(qorcuda::cuvec3f_proj(cuvec3f(1, 2, 3), cuvec3f(0, 0, 0)), 0, 0, 0);
    // The dot product is 15 and the squared length of the second vector 25, so the projection is
    // 0.6 * 5 = 3 along z. The zero target above must not divide by its zero length.
    expect_vec(qorcuda::cuvec3f_proj(cuvec3f(1, 2, 3), cuvec3f(0, 0, 5)), 0, 0, 3);
}

QORCU_GLOBAL void vector_kernel(cuvec3f a, cuvec3f b, cuvec3f* out)
{
    // Restricts the writes to one thread, so a launch with more threads would still store each of
    // the four results once.
    if (qorcuda::qorcu_thread_index() != 0) return;
    out[0] = qorcuda::cuvec3f_cross(a, b);
    out[1] = qorcuda::cuvec3f_normalize(a);
    out[2] = qorcuda::cuvec3f_proj(a, b);
    out[3] = cuvec3f(qorcuda::cuvec3f_dot(a, b), qorcuda::cuvec3f_norm(b), 0);
}

// On the host backend the kernel runs the same compiled functions as the host:
// this checks the launch and copy path; the maths is checked against
// independent values above.
TEST(Cuvec3f, LaunchAndCopyPathKeepsHostResults)
{
    const cuvec3f a(0.3f, -1.7f, 2.9f), b(-4.1f, 0.2f, 1.3f);
    cuvec3f* d = nullptr;
    // Stops the test when the allocation fails, so the kernel is never launched on the null
    // pointer.
    ASSERT_EQ(qorcuda::device::malloc_n(&d, 4), qorcuda::device::success);
    qorcuda::qorcu_launch(vector_kernel, 1, 1, a, b, d);
    cuvec3f out[4];
    qorcuda::device::memcpy(out, d, sizeof out, qorcuda::device::copy_device_to_host);
    qorcuda::device::free(d);
    const cuvec3f want[4] = {qorcuda::cuvec3f_cross(a, b), qorcuda::cuvec3f_normalize(a), qorcuda::cuvec3f_proj(a, b),
                             cuvec3f(qorcuda::cuvec3f_dot(a, b), qorcuda::cuvec3f_norm(b), 0)};
    for (int i = 0; i < 4; ++i) expect_vec(out[i], want[i].x, want[i].y, want[i].z);
}

} // namespace
