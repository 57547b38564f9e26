// Device buffer sum, min/max and fill, compared with plain host loops.

#include "qorcuda/qorcu_cudafunctions.hpp"
#include "testsupport/device_buffer.hpp"
#include "testsupport/device_fixture.hpp"
#include "testsupport/stderr_capture.hpp"
#include "testsupport/stdout_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace dev = qorcuda::device;
using qorcu_test::captured_stderr;
using qorcu_test::captured_stdout;

namespace {

using qorcu_test::device_buffer;

// A linear congruential generator with a fixed seed: the unsigned product wraps modulo 2^32, and a
// longer vector begins with the same values as a shorter one. The top 24 bits convert to float
// exactly, so results lie from -0.5 up to but not including 0.5. The mixed signs and magnitudes
// make a float sum sensitive to the order of addition.
std::vector<float> pseudo_random(int n)
{
    std::vector<float> v(n);
    unsigned s = 12345u;
    for (int i = 0; i < n; ++i) {
        s = s * 1664525u + 1013904223u;
        v[i] = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
    }
    return v;
}

// The sum in the order the device computes it: T strided partials, then in index order.
float strided_sum(const std::vector<float>& v, int T)
{
    // With T = 2 and five values, partial 0 is v0 + v2 + v4 and partial 1 is v1 + v3. Float
    // addition is not associative, so both the stride and the final index order have to match the
    // device.
    std::vector<float> partial(T, 0.0f);
    for (int t = 0; t < T; ++t)
        for (std::size_t i = t; i < v.size(); i += T) partial[t] = partial[t] + v[i];
    float s = 0.0f;
    for (float p : partial) s = s + p;
    return s;
}

class Reductions : public qorcu_test::device_fixture {};

// The launch shape decides the summation order, so matching the strided host
// sum bit for bit checks the shape: N <= 100 is one thread; above, 10 blocks
// of trunc(sqrtf(N / 10)) threads clamped to [1, 512].
TEST_F(Reductions, SumMatchesTheStridedHostOrderForEachShape)
{
    // threads is the total over all blocks. For n = 101, sqrt(10.1) truncates to 3, and 10 blocks
    // of 3 give 30. At 2621440 the root is exactly 512, the limit, so 3000000 also stays at 5120.
    struct shape_case {
        int n;
        int threads;
    };
    const shape_case cases[] = {{1, 1},      {7, 1},           {100, 1},        {101, 30},      {255, 50},
                                {1000, 100}, {65537, 80 * 10}, {2621440, 5120}, {3000000, 5120}};
    for (const shape_case& c : cases) {
        SCOPED_TRACE(c.n);
        const std::vector<float> v = pseudo_random(c.n);
        device_buffer<float> d(v);
        const float got = qorcuda::dbuff_sum(d.ptr, c.n);
        EXPECT_EQ(got, strided_sum(v, c.threads));
    }
}

// The expected value is 1000 * 1001 / 2 = 500500. Every partial sum is a whole number below 2^24,
// so float holds it exactly and the result does not depend on the launch shape. The int case
// checks the same sum for another element type.
TEST_F(Reductions, SumOfOneToThousandIsExact)
{
    std::vector<float> v(1000);
    for (int i = 0; i < 1000; ++i) v[i] = static_cast<float>(i + 1);
    device_buffer<float> d(v);
    EXPECT_EQ(qorcuda::dbuff_sum(d.ptr, 1000), 500500.0f);
    std::vector<int> vi(1000);
    for (int i = 0; i < 1000; ++i) vi[i] = i + 1;
    device_buffer<int> di(vi);
    EXPECT_EQ(qorcuda::dbuff_sum(di.ptr, 1000), 500500);
}

// Exact equality requires the partial sums to be combined in a fixed order, not in the order in
// which workers happen to finish.
TEST_F(Reductions, SumIsTheSameForAnyWorkerCount)
{
    const std::vector<float> v = pseudo_random(500000);
    device_buffer<float> d(v);
    dev::set_host_workers(1);
    const float one = qorcuda::dbuff_sum(d.ptr, 500000);
    dev::set_host_workers(qorcu_test::test_workers);
    EXPECT_EQ(qorcuda::dbuff_sum(d.ptr, 500000), one);
}

TEST_F(Reductions, MinMaxMatchesHostForShapeBoundaries)
{
    for (int n : {1, 25, 26, 2500, 2501, 1000000}) {
        SCOPED_TRACE(n);
        std::vector<float> v = pseudo_random(n);
        // Both planted values lie outside the generated range, so they must be the extremes. For n
        // = 1 the two indices are both 0 and the second write wins, which is why the maximum is
        // then -9.
        v[n / 2] = 9.0f;
        v[n - 1] = -9.0f;
        device_buffer<float> d(v);
        float mn = 0, mx = 0;
        qorcuda::dbuff_minmax(d.ptr, n, &mn, &mx);
        EXPECT_EQ(mx, n == 1 ? -9.0f : 9.0f);
        EXPECT_EQ(mn, -9.0f);
    }
}

// With 25 blocks of trunc(sqrtf(N / 100)) threads, thread t owns elements t, t + T, ...
// An extreme placed where only the last thread looks is found only if T is right.
TEST_F(Reductions, MinMaxCoversEveryThreadSlot)
{
    // T follows from 25 blocks of sqrt(1000000 / 100) = 100 threads. Both T - 1 = 2499 and n - 1 =
    // 999999 belong to thread 2499, as its first and last elements.
    const int n = 1000000, T = 2500;
    std::vector<float> v(n, 0.0f);
    v[T - 1] = 5.0f;
    v[n - 1] = -5.0f;
    device_buffer<float> d(v);
    float mn = 0, mx = 0;
    qorcuda::dbuff_minmax(d.ptr, n, &mn, &mx);
    EXPECT_EQ(mx, 5.0f);
    EXPECT_EQ(mn, -5.0f);
}

// An ordered comparison with NaN is false, so such elements replace neither extreme. The first
// element is a real number here; a leading NaN is not covered.
TEST_F(Reductions, MinMaxNaNAfterTheFirstElementChangesNothing)
{
    const float q = std::numeric_limits<float>::quiet_NaN();
    device_buffer<float> d(std::vector<float>{2.0f, q, -1.0f, q, 3.0f});
    float mn = 0, mx = 0;
    qorcuda::dbuff_minmax(d.ptr, 5, &mn, &mx);
    EXPECT_EQ(mn, -1.0f);
    EXPECT_EQ(mx, 3.0f);
}

TEST_F(Reductions, MinMaxOutputsMayBeNullAndEmptyGivesZeros)
{
    device_buffer<float> d(std::vector<float>{4.0f, -2.0f, 8.0f});
    float mx = 0;
    // The element type is spelled out because it cannot be deduced from nullptr.
    qorcuda::dbuff_minmax<float>(d.ptr, 3, nullptr, &mx);
    EXPECT_EQ(mx, 8.0f);
    float mn = 0;
    qorcuda::dbuff_minmax<float>(d.ptr, 3, &mn, nullptr);
    EXPECT_EQ(mn, -2.0f);
    // Starting from 7 shows that the zeros are really written, both for an empty range and for a
    // null buffer.
    float a = 7, b = 7;
    qorcuda::dbuff_minmax(d.ptr, 0, &a, &b);
    EXPECT_EQ(a, 0.0f);
    EXPECT_EQ(b, 0.0f);
    a = b = 7;
    qorcuda::dbuff_minmax<float>(nullptr, 3, &a, &b);
    EXPECT_EQ(a, 0.0f);
    EXPECT_EQ(b, 0.0f);
}

// Three extra elements of -1 guard the end of the range. A launch shape of 7 and 33 gives 231
// threads, so the sizes cover fewer elements than threads as well as counts that 231 does not
// divide.
TEST_F(Reductions, SetAllFillsExactlyTheRange)
{
    for (int n : {1, 5, 1000, 100003}) {
        std::vector<float> v(n + 3, -1.0f);
        device_buffer<float> d(v);
        qorcuda::dbuff_setall(d.ptr, n, 2.5f, 7, 33);
        const std::vector<float> out = d.to_host();
        for (int i = 0; i < n; ++i) ASSERT_EQ(out[i], 2.5f) << i;
        for (int i = n; i < n + 3; ++i) ASSERT_EQ(out[i], -1.0f) << "past N";
    }
}

// The shape 0, 0 would be an error if launched, so a clean error state shows that the size and
// pointer checks come first.
TEST_F(Reductions, SetAllWithNothingToDoLaunchesNothing)
{
    device_buffer<float> d(std::vector<float>(4, 1.0f));
    const std::string out = captured_stdout([&] {
        qorcuda::dbuff_setall(d.ptr, 0, 9.0f, 0, 0);
        qorcuda::dbuff_setall<float>(nullptr, 4, 9.0f, 0, 0);
    });
    EXPECT_EQ(out, "") << "an impossible shape is never launched when there is nothing to do";
    EXPECT_EQ(dev::get_last_error(), dev::success);
    EXPECT_EQ(d.to_host(), std::vector<float>(4, 1.0f));
}

// The refused launch is reported on stderr with its error text, and no element is changed.
TEST_F(Reductions, SetAllReportsABadLaunchShape)
{
    device_buffer<float> d(std::vector<float>(4, 1.0f));
    const std::string out = captured_stderr([&] { qorcuda::dbuff_setall(d.ptr, 4, 9.0f, 1, 2000); });
    EXPECT_EQ(out,
              std::string("qorcu::dbuff_setall error: ") + dev::error_string(dev::error_invalid_configuration) + "\n");
    EXPECT_EQ(d.to_host(), std::vector<float>(4, 1.0f));
}

TEST(ErrorTrap, ReportsOnceThenIsQuiet)
{
    // This drops any error an earlier test left pending, so the first trap has nothing to report.
    dev::get_last_error();
    EXPECT_EQ(captured_stderr([] { EXPECT_FALSE(qorcuda::cuda_errortrap("label")); }), "");
    // Selecting a device that does not exist leaves an invalid-device error pending. The next trap
    // prints and clears it, so the one after that returns false and stays silent.
    dev::set_device(4);
    EXPECT_EQ(captured_stderr([] { EXPECT_TRUE(qorcuda::cuda_errortrap("after set")); }),
              std::string("after set :") + dev::error_string(dev::error_invalid_device) + "\n");
    EXPECT_EQ(captured_stderr([] { EXPECT_FALSE(qorcuda::cuda_errortrap("again")); }), "");
}

} // namespace
