#pragma once
// The worker count the test programs run kernels with: bounded, so that tests
// run side by side (ctest -j) do not each start a pool of every hardware
// thread. testsupport/test_workers.cpp sets it before the first test.

namespace qorcu_test {

constexpr int test_workers = 4;

} // namespace qorcu_test
