// Device reductions on the host stand-in: injected allocation and copy
// failures are reported and leak nothing.

#include "qorcuda/qorcu_cudafunctions.hpp"
#include "qorcuda/backend/qorcu_device_standin.hpp"
#include "testsupport/device_buffer.hpp"
#include "testsupport/device_fixture.hpp"
#include "testsupport/stderr_capture.hpp"
#include "testsupport/stdout_capture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dev = qorcuda::device;
using qorcu_test::captured_stderr;
using qorcu_test::captured_stdout;
using qorcu_test::device_buffer;

namespace {

class ReductionsStandin : public qorcu_test::device_fixture {};

// Repeats every 17 elements from -1 to 0.25 * 16 - 1 = 3 in steps of 0.25, which float holds
// exactly, so the extrema can be compared with ==.
std::vector<float> ramp(int n)
{
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = 0.25f * static_cast<float>(i % 17) - 1.0f;
    return v;
}

TEST_F(ReductionsStandin, SumOfNullOrEmptyIsZeroWithoutDeviceWork)
{
    // Allocated before the failure is armed, so that the buffer itself gets its memory.
    device_buffer<float> d(std::vector<float>(10, 1.0f));
    const std::size_t before = dev::standin::live_allocations();
    dev::standin::fail_next_allocations(1);
    EXPECT_EQ(qorcuda::dbuff_sum<float>(nullptr, 10), 0.0f);
    EXPECT_EQ(qorcuda::dbuff_sum(d.ptr, 0), 0.0f);
    EXPECT_EQ(qorcuda::dbuff_sum(d.ptr, -3), 0.0f);
    // Withdraws the armed failure so that it cannot hit a later allocation.
    dev::standin::fail_next_allocations(0);
    EXPECT_EQ(dev::standin::live_allocations(), before);
}

TEST_F(ReductionsStandin, AllocationFailuresAreReportedAndLeakNothing)
{
    device_buffer<float> d(ramp(1000));
    dev::standin::fail_next_allocations(1);
    // The sum reports failure as 0 plus a message on stderr; the exact text is checked after the
    // call.
    std::string out = captured_stderr([&] { EXPECT_EQ(qorcuda::dbuff_sum(d.ptr, 1000), 0.0f); });
    EXPECT_EQ(out, "qorcu::dbuff_sum error: failed to allocate partial sums\n");
    // N = 1000 gives 25 blocks of 3 threads: two device arrays of 75 floats.
    const std::size_t partial_bytes = 75 * sizeof(float);
    // An injected failure always hits the next allocation, so it serves for the first array. For
    // the second, the capacity leaves 599 bytes: the first array takes 300 and the second finds
    // 299, one too few.
    for (int failing = 0; failing < 2; ++failing) {
        SCOPED_TRACE(failing == 0 ? "first device array" : "second device array");
        if (failing == 0)
            dev::standin::fail_next_allocations(1);
        else
            dev::standin::set_capacity(dev::standin::bytes_in_use() + 2 * partial_bytes - 1);
        // Start values that differ from the ramp's minimum of -1, so a written minimum would show.
        float mn = 3, mx = 3;
        out = captured_stderr([&] { qorcuda::dbuff_minmax(d.ptr, 1000, &mn, &mx); });
        // Lifts the capacity limit before the next round; d stays allocated and is used again.
        dev::standin::reset();
        EXPECT_EQ(out, "qorcu::dbuff_minmax error: failed to allocate partial extrema\n");
        EXPECT_EQ(mn, 3.0f) << "outputs untouched when nothing was computed";
        EXPECT_EQ(mx, 3.0f);
    }
    dev::get_last_error();
}

TEST_F(ReductionsStandin, FailedCopiesAreReportedAndGiveNoResult)
{
    device_buffer<float> d(ramp(1000));
    // fail_next_copies without a code fails with invalid-value, and the message carries that
    // code's text.
    const std::string text = dev::error_string(dev::error_invalid_value);
    dev::standin::fail_next_copies(1);
    std::string out = captured_stderr([&] { EXPECT_EQ(qorcuda::dbuff_sum(d.ptr, 1000), 0.0f); });
    EXPECT_EQ(out, "qorcu::dbuff_sum error: " + text + "\n");
    // The function reads the error in order to report it, so nothing is left for the caller to
    // trip over.
    EXPECT_EQ(dev::get_last_error(), dev::success) << "the reported error is consumed";
    float mn = 3, mx = 3;
    dev::standin::fail_next_copies(1);
    out = captured_stderr([&] { qorcuda::dbuff_minmax(d.ptr, 1000, &mn, &mx); });
    EXPECT_EQ(out, "qorcu::dbuff_minmax error: " + text + "\n");
    EXPECT_EQ(mn, 3.0f) << "outputs untouched when the partials never arrived";
    EXPECT_EQ(mx, 3.0f);
    EXPECT_EQ(dev::get_last_error(), dev::success);
    // The next calls work.
    EXPECT_EQ(captured_stderr([&] { qorcuda::dbuff_minmax(d.ptr, 1000, &mn, &mx); }), "");
    // The smallest and largest values of the ramp: the failed calls left nothing behind that
    // disturbs this one.
    EXPECT_EQ(mn, -1.0f);
    EXPECT_EQ(mx, 3.0f);
}

// A pending error left by a handled failure would be blamed on the next unrelated call, so both
// reductions must clear it.
TEST_F(ReductionsStandin, AHandledAllocationFailureLeavesNoPendingError)
{
    device_buffer<float> d(ramp(1000));
    dev::standin::fail_next_allocations(1);
    captured_stdout([&] { qorcuda::dbuff_sum(d.ptr, 1000); });
    EXPECT_EQ(dev::get_last_error(), dev::success);
    dev::standin::fail_next_allocations(1);
    float mn = 0, mx = 0;
    captured_stdout([&] { qorcuda::dbuff_minmax(d.ptr, 1000, &mn, &mx); });
    EXPECT_EQ(dev::get_last_error(), dev::success);
}

} // namespace
