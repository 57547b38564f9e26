// The one hardware thread count: the CPUs the process may use, or what a test fixed.
#include "qorbase/hardware_threads.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <thread>

namespace {

TEST(HardwareThreads, FixedCountsHoldUntilCleared)
{
    const int platform = qor::usable_cpus();
    EXPECT_EQ(qor::hardware_threads(), platform);
    const struct {
        // A fixed 0 is reported as 0 and does not fall back to the platform's count; -3 is stored
        // as 0.
        int set, seen;
    } cases[] = {{12, 12}, {0, 0}, {1, 1}, {-3, 0}};
    for (auto const& c : cases) {
        qor::set_hardware_threads(c.set);
        EXPECT_EQ(qor::hardware_threads(), c.seen) << c.set;
    }
    // The fixed count is shared by the whole process and would otherwise carry over into later
    // tests.
    qor::clear_hardware_threads();
    EXPECT_EQ(qor::hardware_threads(), platform);
}

TEST(HardwareThreads, UsableCpusFollowTheAffinityMask)
{
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const int allowed = CPU_COUNT(&all);
    // Only an upper bound, as a control group's quota may lower the count further.
    EXPECT_LE(qor::usable_cpus(), allowed);
    EXPECT_LE(qor::usable_cpus(), static_cast<int>(std::thread::hardware_concurrency()));
    // The first CPUs of the mask, one and then two of them.
    for (int want : {1, 2}) {
        // A machine or container that allows one CPU skips the step with two.
        if (want > allowed) break;
        cpu_set_t some;
        CPU_ZERO(&some);
        int taken = 0;
        // Picks from the CPUs already allowed, which need not begin at CPU 0.
        for (int c = 0; c < CPU_SETSIZE && taken < want; ++c)
            if (CPU_ISSET(c, &all)) {
                CPU_SET(c, &some);
                ++taken;
            }
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        EXPECT_EQ(qor::usable_cpus(), want);
        EXPECT_EQ(qor::hardware_threads(), want);
    }
    // Puts the thread's original mask back, so that later tests do not run on the narrowed one.
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(qor::hardware_threads(), qor::usable_cpus());
}

} // namespace
