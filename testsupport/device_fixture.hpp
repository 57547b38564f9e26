#pragma once
// Base fixture for tests that use device memory. On the host backend each test
// starts from the stand-in's defaults and must end with no device memory left
// in use, and kernels run on the bounded test worker count; on the cuda backend it only clears the last error around the test.

#include "qorcuda/qorcu_device.hpp"
#include "qorcuda/backend/qorcu_device_standin.hpp"
#include "testsupport/test_workers.hpp"

#include <gtest/gtest.h>

#include <cstddef>

namespace qorcu_test {

class device_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace standin = qorcuda::device::standin;
        if constexpr (qorcuda::device::runs_on_host()) {
            standin::reset();
            bytes0_ = standin::bytes_in_use();
            allocs0_ = standin::live_allocations();
        }
        qorcuda::device::get_last_error();
    }
    void TearDown() override
    {
        namespace standin = qorcuda::device::standin;
        if constexpr (qorcuda::device::runs_on_host()) {
            standin::reset();
            qorcuda::device::set_host_workers(test_workers);
            EXPECT_EQ(standin::bytes_in_use(), bytes0_) << "device bytes leaked";
            EXPECT_EQ(standin::live_allocations(), allocs0_) << "device allocations leaked";
        }
        qorcuda::device::get_last_error();
    }
    std::size_t bytes0_ = 0;
    std::size_t allocs0_ = 0;
};

} // namespace qorcu_test
