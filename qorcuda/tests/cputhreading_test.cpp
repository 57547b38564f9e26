// Host thread plan and the stopwatch.

#include "qorcuda/qorcu_cputhreading.hpp"
#include "qorcuda/qorcu_util.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace util = qorcuda::util;

namespace {

class ThreadPlan : public ::testing::Test {
protected:
    void TearDown() override { util::clear_hardware_threads(); }
};

TEST_F(ThreadPlan, FollowsSizeAndHardware)
{
    struct plan_case {
        int hw, n, want;
    };
    const plan_case cases[] = {{16, 1024, 1}, {16, 1025, 1},   {16, 4096, 4},    {16, 1000000, 8}, {8, 2048, 2},
                               {2, 2048, 1},  {4, 1 << 20, 2}, {4, 3000, 2},     {1, 1 << 20, 1},  {0, 1 << 20, 1},
                               {16, 0, 1},    {16, -5, 1},     {100, 1 << 30, 8}};
    for (const plan_case& c : cases) {
        util::set_hardware_threads(c.hw);
        EXPECT_EQ(util::qorcpu_cputhreading_threadplan(c.n), c.want) << "hw " << c.hw << ", n " << c.n;
    }
}

TEST_F(ThreadPlan, SeesTheOneCountQorstringSeesToo)
{
    // The seam is qorbase's: fixing it there fixes what qorcuda's plan sees.
    qor::set_hardware_threads(4);
    EXPECT_EQ(util::hardware_threads(), 4);
    EXPECT_EQ(util::qorcpu_cputhreading_threadplan(1 << 20), 2);
    util::set_hardware_threads(12);
    EXPECT_EQ(qor::hardware_threads(), 12);
    util::clear_hardware_threads();
    EXPECT_EQ(qor::hardware_threads(), qor::usable_cpus());
}

TEST(TimeMsec, IsAWallClockInMilliseconds)
{
    const double t0 = util::time_msec();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const double t1 = util::time_msec();
    // A processor-time clock would barely move while sleeping.
    EXPECT_GE(t1 - t0, 25.0);
    EXPECT_LT(t1 - t0, 10000.0);
}

TEST(TimeMsec, CountsFromProgramStartSoFloatKeepsResolution)
{
    // Callers narrow readings to float; near the start of a run that must not cost milliseconds.
    const double t = util::time_msec();
    EXPECT_GE(t, 0.0);
    EXPECT_LT(t, 3.6e6) << "a test process is younger than an hour";
}

} // namespace
