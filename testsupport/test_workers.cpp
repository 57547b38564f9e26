// Sets the bounded worker count before the first test of the program.

#include "qorcuda/qorcu_device.hpp"
#include "testsupport/test_workers.hpp"

#include <gtest/gtest.h>

namespace {

class bounded_workers : public ::testing::Environment {
public:
    void SetUp() override { qorcuda::device::set_host_workers(qorcu_test::test_workers); }
};

const ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new bounded_workers);

} // namespace
