// Constants and scalar helpers, on the host and through a kernel.

#include "qorcuda/qorcumath.hpp"
#include "testsupport/stdout_capture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace q = qorcuda;

namespace {

// Copying the bytes is the defined way to read a value's representation, and the size check keeps
// the copy within both objects.
template <typename To, typename From>
To bits(From v)
{
    static_assert(sizeof(To) == sizeof(From), "size");
    To out;
    std::memcpy(&out, &v, sizeof out);
    return out;
}

const double dnan = std::numeric_limits<double>::quiet_NaN();
const float fnan_ = std::numeric_limits<float>::quiet_NaN();

TEST(Constants, ValuesAndBitPatterns)
{
    EXPECT_EQ(q::qorcu_defnblocks, 256);
    EXPECT_EQ(q::qorcu_defnthreads, 512);
    EXPECT_EQ(q::qorcu_defcputhreads, 8);
    EXPECT_EQ(q::qorcu_success, 1);
    EXPECT_EQ(q::qorcu_meh, 0);
    EXPECT_EQ(q::qorcu_failure, -1);
    // A NaN equals nothing, itself included, so the constants are compared as bit patterns; this
    // also pins the sign and payload.
    EXPECT_EQ(bits<std::uint64_t>(q::nan), 0x7FF8000000000000ull);
    EXPECT_EQ(bits<std::uint32_t>(q::fnan), 0x7FC00000u);
    EXPECT_EQ(bits<std::uint64_t>(q::inf), 0x7FF0000000000000ull);
    EXPECT_EQ(bits<std::uint32_t>(q::finf), 0x7F800000u);
    EXPECT_EQ(bits<std::uint64_t>(q::pi), 0x400921FB54442D19ull);
    EXPECT_EQ(bits<std::uint32_t>(q::pif), 0x40490FDBu);
}

TEST(Abs, SignedZeroAndNaNPassThrough)
{
    EXPECT_EQ(q::dabs(-2.5), 2.5);
    // An equality check cannot tell -0 from +0, so the sign bit is read instead.
    EXPECT_TRUE(std::signbit(q::dabs(-0.0))) << "-0 is not below 0";
    EXPECT_TRUE(std::isnan(q::dabs(dnan)));
    EXPECT_EQ(q::fabs(-2.5f), 2.5f);
    EXPECT_TRUE(std::signbit(q::fabs(-0.0f)));
}

TEST(Mod, SignsForEveryForm)
{
    struct mod_case {
        long x, n, want;
    };
    // The truncated remainder gets n added once when it is negative. For (-7, 3) that is -1 + 3 =
    // 2, while (-6, 3) leaves 0 and stays there. With a negative modulus the result moves further
    // down: (-1, -3) gives -1 + -3 = -4.
    const mod_case cases[] = {{-1, 3, 2}, {7, 3, 1}, {-6, 3, 0}, {-1, -3, -4}, {6, 3, 0}, {-7, 3, 2}};
    for (const mod_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mod(" << c.x << ", " << c.n << ")");
        EXPECT_EQ(q::mod(static_cast<int>(c.x), static_cast<int>(c.n)), c.want);
        EXPECT_EQ(q::mod(c.x, c.n), c.want);
        EXPECT_EQ(q::mod(static_cast<double>(c.x), static_cast<double>(c.n)), static_cast<double>(c.want));
        EXPECT_EQ(q::mod(static_cast<float>(c.x), static_cast<float>(c.n)), static_cast<float>(c.want));
    }
    // The modulus 2^32 does not fit in 32 bits, so this holds only if the long form works in 64
    // bits throughout.
    EXPECT_EQ(q::mod(-1L, 4294967296L), 4294967295L);
    EXPECT_DOUBLE_EQ(q::mod(-0.5, 2.0), 1.5);
}

TEST(Mod, IntegerZeroModulusAndOverflowGiveZero)
{
    // In C++ a zero divisor is undefined for integers, and so is the most negative value taken
    // modulo -1. The helper has to catch both before it divides.
    EXPECT_EQ(q::mod(7, 0), 0);
    EXPECT_EQ(q::mod(INT32_MIN, 0), 0);
    EXPECT_EQ(q::mod(INT32_MIN, -1), 0);
    EXPECT_EQ(q::mod(5, -1), 0);
    EXPECT_EQ(q::mod(7L, 0L), 0L);
    EXPECT_EQ(q::mod(INT64_MIN, 0L), 0L);
    EXPECT_EQ(q::mod(INT64_MIN, -1L), 0L);
    // The step past a negative remainder wraps instead of overflowing.
    EXPECT_EQ(q::mod(-1, INT32_MIN), INT32_MAX);
    // The remainder is -1, and adding -2^63 passes the lower limit by one, which wraps to 2^63 -
    // 1.
    EXPECT_EQ(q::mod(-1L, INT64_MIN), INT64_MAX);
    EXPECT_EQ(q::mod(INT32_MIN, INT32_MIN), 0);
    // The truncated remainder is -2, and -2 + 3 = 1.
    EXPECT_EQ(q::mod(INT32_MIN, 3), 1);
}

TEST(Truediv, RoundingRuleTable)
{
    struct div_case {
        long a, b, want;
    };
    // This is not floor division. When exactly one operand is negative, the truncated quotient is
    // lowered by 1 even if the division is exact: -7 / 2 gives -3 - 1 = -4, but -6 / 3 gives -2 -
    // 1 = -3. Zero counts as not negative, so 0 / -3 gives -1. A zero divisor gives 0.
    const div_case cases[] = {{7, 2, 3},   {-7, 2, -4}, {7, -2, -4}, {-7, -2, 3}, {6, -3, -3},
                              {-6, 3, -3}, {0, -3, -1}, {5, 0, 0},   {0, 5, 0},   {-5, 0, 0}};
    for (const div_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "truediv(" << c.a << ", " << c.b << ")");
        EXPECT_EQ(q::truediv(static_cast<int>(c.a), static_cast<int>(c.b)), c.want);
        EXPECT_EQ(q::truediv(c.a, c.b), c.want);
    }
    // 64-bit operands beyond the 32-bit range, and the most negative values.
    EXPECT_EQ(q::truediv(-10000000000L, 3L), -3333333334L);
    // Both operands are negative, so nothing is subtracted, and the unrepresentable quotient 2^31
    // wraps back to the minimum.
    EXPECT_EQ(q::truediv(std::numeric_limits<int>::min(), -1), std::numeric_limits<int>::min());
    EXPECT_EQ(q::truediv(std::numeric_limits<int>::min(), 2), -1073741825);
}

TEST(MinMax, NaNAwareAndSignedZeros)
{
    // A NaN loses to a number in either position, so each order is tried; a NaN comes back only
    // when both arguments are NaN.
    EXPECT_EQ(q::min(dnan, 1.0), 1.0);
    EXPECT_EQ(q::min(1.0, dnan), 1.0);
    EXPECT_EQ(q::max(dnan, 1.0), 1.0);
    EXPECT_EQ(q::max(1.0, dnan), 1.0);
    EXPECT_TRUE(std::isnan(q::min(dnan, dnan)));
    EXPECT_EQ(q::min(fnan_, 2.0f), 2.0f);
    EXPECT_EQ(q::max(2.0f, fnan_), 2.0f);
    // The two zeros compare equal, so only the sign shows which argument was returned: the first
    // for min, the second for max.
    EXPECT_FALSE(std::signbit(q::min(0.0, -0.0))) << "min(+0, -0) is +0";
    EXPECT_TRUE(std::signbit(q::max(0.0, -0.0))) << "max(+0, -0) is -0";
    EXPECT_EQ(q::min(3.0f, -4.0f), -4.0f);
    EXPECT_EQ(q::max(3.0, -4.0), 3.0);
}

TEST(Arg, QuadrantsAndUnderflow)
{
    struct arg_case {
        double a, b, want;
    };
    const double p = q::pi;
    // The first argument acts as the sine part and the second as the cosine part, with negative
    // angles moved up by 2*pi: (-1, 1) gives -pi/4 + 2*pi. The square of 1e-200 underflows to 0,
    // so that point counts as the origin and gives 0, as does a NaN.
    const arg_case cases[] = {{0, 1, 0},     {1, 0, p / 2},          {0, -1, p},     {-1, 0, 3 * p / 2}, {0, 0, 0},
                              {1, 1, p / 4}, {-1, 1, 2 * p - p / 4}, {1e-200, 0, 0}, {dnan, 1, 0}};
    for (const arg_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "arg(" << c.a << ", " << c.b << ")");
        EXPECT_NEAR(q::arg(c.a, c.b), c.want, 1e-15);
        EXPECT_NEAR(q::argf(static_cast<float>(c.a), static_cast<float>(c.b)), c.want, 1e-6);
        const double r = q::arg(c.a, c.b);
        EXPECT_GE(r, 0.0);
        EXPECT_LT(r, 2 * p);
    }
    EXPECT_EQ(q::argf(1e-30f, 0.0f), 0.0) << "float squares underflow below about 2.6e-23";
    // Here the square, 1e-40, is still a nonzero subnormal float, so the angle comes out near
    // pi/2.
    EXPECT_GT(q::argf(1e-20f, 0.0f), 1.5);
    // The wrap adds the double 2*pi to the float angle.
    EXPECT_EQ(q::argf(-1.0f, 0.0f), static_cast<double>(::atan2f(-1.0f, 0.0f)) + 6.283185307179587);
}

TEST(Azel, OffAndOnTheAxis)
{
    struct azel_case {
        double x, y, z, az, el;
    };
    // Azimuth runs from +y towards +x, so (1, 0, 0) lies at pi/2. On the z axis it has no
    // direction and is given as 0, with the elevation at plus or minus pi/2.
    const azel_case cases[] = {{1, 0, 0, q::pi / 2, 0},
                               {0, 1, 1, 0, q::pi / 4},
                               {0, 0, 2, 0, 1.5707963267948968},
                               {0, 0, -2, 0, -1.5707963267948968},
                               {0, 0, 0, 0, 0}};
    for (const azel_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ", " << c.z << ")");
        // No valid angle is -9, so an output that is left unwritten fails the checks.
        double az = -9, el = -9;
        q::get_azel(c.x, c.y, c.z, az, el);
        EXPECT_NEAR(az, c.az, 1e-15);
        EXPECT_NEAR(el, c.el, 1e-15);
        double paz = -9, pel = -9;
        q::get_azel(c.x, c.y, c.z, &paz, &pel);
        EXPECT_EQ(paz, az);
        EXPECT_EQ(pel, el);
        float faz = -9, fel = -9;
        q::get_azelf(static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z), faz, fel);
        EXPECT_NEAR(faz, c.az, 1e-6);
        EXPECT_NEAR(fel, c.el, 1e-6);
    }
    double el = 0;
    // The pointer form accepts a null azimuth and still writes the elevation.
    q::get_azel(0, 0, 2, nullptr, &el);
    EXPECT_EQ(el, 1.5707963267948968);
    float faz, fel;
    q::get_azelf(0, 0, 3, faz, fel);
    EXPECT_EQ(fel, 1.5707964f);
}

TEST(SelfTest, PrintsPi)
{
    int result = 0;
    const std::string out = qorcu_test::captured_stdout([&] { result = q::test_qorcumath1(); });
    EXPECT_EQ(out, "pi = 3.1415926535897936\n");
    // The return value is the number of characters printed, 24 with the newline.
    EXPECT_EQ(result, static_cast<int>(out.size()));
}

// The helpers run inside a kernel and give the host's results.
QORCU_GLOBAL void helpers_kernel(double* out)
{
    // Four threads are launched but only index 0 stores, so each slot of out has a single writer.
    if (qorcuda::qorcu_thread_index() != 0) return;
    out[0] = q::mod(-1.0, 3.0);
    out[1] = q::truediv(-7, 2);
    out[2] = q::arg(-1.0, 0.0);
    const double not_a_number = q::nan;
    out[3] = q::min(not_a_number, 2.0);
    double az, el;
    q::get_azel(0.0, 1.0, 1.0, az, el);
    out[4] = el;
}

TEST(Device, HelpersGiveHostResults)
{
    double* d = nullptr;
    // A failed allocation ends the test here, before the kernel could write through d.
    ASSERT_EQ(q::device::malloc_n(&d, 5), q::device::success);
    q::qorcu_launch(helpers_kernel, 1, 4, d);
    double out[5];
    q::device::memcpy(out, d, sizeof out, q::device::copy_device_to_host);
    q::device::free(d);
    double az, el;
    q::get_azel(0.0, 1.0, 1.0, az, el);
    // The comparison is exact: mod(-1, 3) is 2, truediv(-7, 2) is -4, and the two angles are
    // computed by the same helpers on the host.
    const double want[5] = {2.0, -4.0, q::arg(-1.0, 0.0), 2.0, el};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], want[i]) << i;
}

} // namespace
