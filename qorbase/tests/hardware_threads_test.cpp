// The one hardware thread count: the platform's, or what a test fixed.
#include "qorbase/hardware_threads.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(HardwareThreads, FixedCountsHoldUntilCleared)
{
    const int platform = static_cast<int>(std::thread::hardware_concurrency());
    EXPECT_EQ(qor::hardware_threads(), platform);
    const struct {
        int set, seen;
    } cases[] = {{12, 12}, {0, 0}, {1, 1}, {-3, 0}};
    for (auto const& c : cases) {
        qor::set_hardware_threads(c.set);
        EXPECT_EQ(qor::hardware_threads(), c.seen) << c.set;
    }
    qor::clear_hardware_threads();
    EXPECT_EQ(qor::hardware_threads(), platform);
}

} // namespace
