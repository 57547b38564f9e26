// Device random fills on the host stand-in: failed allocations, copies and
// launches are reported, return -1 and leave buffers and states as the
// failure found them.

#include "qorcuda/qorcu_device.hpp"
#include "qorcuda/backend/qorcu_device_standin.hpp"
#include "qorcuda/qorcurandom1.hpp"
#include "qorcuda/qorcurandom1_dbuff.hpp"
#include "testsupport/device_buffer.hpp"
#include "testsupport/device_fixture.hpp"
#include "testsupport/stderr_capture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace qr = qorcuda::random;
namespace device = qorcuda::device;
namespace standin = qorcuda::device::standin;
using qr::xs64ss_state;

template <typename T>
using dbuf = qorcu_test::device_buffer<T>;

class DbuffRandStandin : public qorcu_test::device_fixture {
protected:
    void TearDown() override
    {
        // Reseeds with a fixed value after each test, so that a seed set in one does not carry
        // over into the next.
        qr::rand_seed(0u);
        device_fixture::TearDown();
    }
};

TEST_F(DbuffRandStandin, FailuresAreReportedAndLaunchNothing)
{
    dbuf<float> d(10);
    d.set(std::vector<float>(10, -1.0f));
    // An untouched twin of the state, to show that a failed fill does not advance the generator.
    const xs64ss_state base(1u);
    xs64ss_state s = base;
    std::string out = qorcu_test::captured_stderr([&] {
        standin::fail_next_allocations(1);
        EXPECT_EQ(qr::dbuff_randf(d.ptr, 10, &s), -1);
    });
    EXPECT_EQ(out, "dbuff_randf: cuda error out of memory\n");
    EXPECT_EQ(s.s[0], base.s[0]);
    EXPECT_EQ(s.s[1], base.s[1]);
    for (float v : d.to_host()) EXPECT_EQ(v, -1.0f);
    // The fill consumes the error it reports, so nothing is left pending for the caller.
    EXPECT_EQ(device::get_last_error(), device::success);

    out = qorcu_test::captured_stderr([&] {
        EXPECT_EQ(qr::dbuff_randint(nullptr, 10, 0, 5, &s), -1);
        // A count of 0 is checked ahead of the null buffer: it returns 1 and prints nothing, while
        // the same null buffer with 10 elements is an error.
        EXPECT_EQ(qr::dbuff_randn(nullptr, 0, &s), 1);
    });
    EXPECT_EQ(out, "dbuff_randint: buf=NULL\n");
}

TEST_F(DbuffRandStandin, Dpr32IgnoresEmptyRequestsAndReportsLaunchErrors)
{
    dbuf<float> d(8);
    d.set(std::vector<float>(8, -1.0f));
    int seed = 5;
    // A null buffer, a count of 0 and a negative count are passed over in silence, and the seed
    // stays at 5.
    qorcuda::dbuff_rand_dpr32(nullptr, 8, &seed, 1, 1);
    qorcuda::dbuff_rand_dpr32(d.ptr, 0, &seed, 1, 1);
    qorcuda::dbuff_rand_dpr32n(d.ptr, -3, &seed, 1, 1);
    EXPECT_EQ(seed, 5);
    long lseed = 9;
    qorcuda::dbuff_rand_dpr64(d.ptr, 8, &lseed, 1, 1);
    EXPECT_EQ(lseed, 9);
    for (float v : d.to_host()) EXPECT_EQ(v, -1.0f);

    const std::string out = qorcu_test::captured_stderr([&] {
        // Three failures in a row: a launch of 1 by 2048 and one of 0 by 16 are refused as
        // configurations, and the third fails at its allocation. The messages carry the dpr32 name
        // for dpr32n too.
        qorcuda::dbuff_rand_dpr32(d.ptr, 8, &seed, 1, 2048);
        qorcuda::dbuff_rand_dpr32n(d.ptr, 8, &seed, 0, 16);
        standin::fail_next_allocations(1);
        qorcuda::dbuff_rand_dpr32(d.ptr, 8, &seed, 1, 4);
    });
    EXPECT_EQ(out, "qorcu::dbuff_rand_dpr32 error: invalid launch configuration\n"
                   "qorcu::dbuff_rand_dpr32 error: invalid launch configuration\n"
                   "qorcu::dbuff_rand_dpr32 error: out of memory\n");
    for (float v : d.to_host()) EXPECT_EQ(v, -1.0f);
}

// Each xoroshiro fill, run on a buffer of 10 elements preset to -1.
struct fill_case {
    const char* name;
    // One signature for fills of different element types: each entry uses the buffer of its own
    // type and ignores the others. Lambdas without captures convert to this plain function
    // pointer.
    int (*fill)(dbuf<float>& f, dbuf<double>& d, dbuf<int>& i, xs64ss_state* s);
};
const fill_case fills[] = {
    {"dbuff_randf",
     [](dbuf<float>& f, dbuf<double>&, dbuf<int>&, xs64ss_state* s) { return qr::dbuff_randf(f.ptr, 10, s); }},
    {"dbuff_randnf",
     [](dbuf<float>& f, dbuf<double>&, dbuf<int>&, xs64ss_state* s) { return qr::dbuff_randnf(f.ptr, 10, s); }},
    {"dbuff_rand",
     [](dbuf<float>&, dbuf<double>& d, dbuf<int>&, xs64ss_state* s) { return qr::dbuff_rand(d.ptr, 10, s); }},
    {"dbuff_randn",
     [](dbuf<float>&, dbuf<double>& d, dbuf<int>&, xs64ss_state* s) { return qr::dbuff_randn(d.ptr, 10, s); }},
    {"dbuff_randint",
     [](dbuf<float>&, dbuf<double>&, dbuf<int>& i, xs64ss_state* s) { return qr::dbuff_randint(i.ptr, 10, 0, 9, s); }},
};

TEST_F(DbuffRandStandin, FailedCopiesAndLaunchesReturnMinusOne)
{
    for (const fill_case& c : fills) {
        SCOPED_TRACE(c.name);
        dbuf<float> f(10);
        dbuf<double> d(10);
        dbuf<int> i(10);
        f.set(std::vector<float>(10, -1.0f));
        d.set(std::vector<double>(10, -1.0));
        i.set(std::vector<int>(10, -1));
        // Created anew for each fill, so that no case depends on how far an earlier one moved the
        // generator.
        xs64ss_state s(3u);
        // The per-thread states never reach the device: nothing is launched.
        standin::fail_next_copies(1);
        std::string out = qorcu_test::captured_stderr([&] { EXPECT_EQ(c.fill(f, d, i, &s), -1); });
        // The message names dbuff_randf whichever fill was called, so the expected text does not
        // use c.name.
        EXPECT_EQ(out,
                  std::string("dbuff_randf: cuda error ") + device::error_string(device::error_invalid_value) + "\n");
        EXPECT_EQ(device::get_last_error(), device::success);
        // Checking the three buffers, not just the one the fill targets, also catches a write to
        // the wrong one.
        EXPECT_EQ(f.to_host(), std::vector<float>(10, -1.0f));
        EXPECT_EQ(d.to_host(), std::vector<double>(10, -1.0));
        EXPECT_EQ(i.to_host(), std::vector<int>(10, -1));
        // An error found at the launch's check.
        standin::set_last_error(device::error_launch_failure);
        out = qorcu_test::captured_stderr([&] { EXPECT_EQ(c.fill(f, d, i, &s), -1); });
        EXPECT_EQ(out,
                  std::string("dbuff_randf: cuda error ") + device::error_string(device::error_launch_failure) + "\n");
        EXPECT_EQ(device::get_last_error(), device::success);
        // And the next fill works.
        out = qorcu_test::captured_stderr([&] { EXPECT_EQ(c.fill(f, d, i, &s), 1); });
        // After both failures the same state and buffers still work, so no error or injected
        // failure has lingered.
        EXPECT_EQ(out, "");
    }
}

TEST_F(DbuffRandStandin, Dpr32ReturnsOneOrMinusOne)
{
    dbuf<float> d(8);
    d.set(std::vector<float>(8, -1.0f));
    int seed = 5;
    int results[6] = {};
    const std::string out = qorcu_test::captured_stderr([&] {
        // Each slot takes one outcome in order: an ignored null buffer, a refused configuration, a
        // failed allocation, a failed copy, a planted launch error and finally a normal fill. Each
        // injection covers one failure, so it has to stand directly before the call it is meant
        // for.
        results[0] = qorcuda::dbuff_rand_dpr32(nullptr, 8, &seed, 1, 1);
        results[1] = qorcuda::dbuff_rand_dpr32n(d.ptr, 8, &seed, 0, 16);
        standin::fail_next_allocations(1);
        results[2] = qorcuda::dbuff_rand_dpr32(d.ptr, 8, &seed, 1, 4);
        standin::fail_next_copies(1);
        results[3] = qorcuda::dbuff_rand_dpr32n(d.ptr, 8, &seed, 1, 4);
        standin::set_last_error(device::error_launch_failure);
        results[4] = qorcuda::dbuff_rand_dpr32(d.ptr, 8, &seed, 1, 4);
        results[5] = qorcuda::dbuff_rand_dpr32(d.ptr, 8, &seed, 2, 4);
    });
    // The ignored request counts as success, the same 1 that the completed fill returns.
    const int expected[6] = {1, -1, -1, -1, -1, 1};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(results[k], expected[k]) << k;
    // Four messages for the four middle calls; the ignored request and the successful fill print
    // nothing.
    EXPECT_EQ(out, std::string("qorcu::dbuff_rand_dpr32 error: invalid launch configuration\n"
                               "qorcu::dbuff_rand_dpr32 error: out of memory\n"
                               "qorcu::dbuff_rand_dpr32 error: ") +
                       device::error_string(device::error_invalid_value) +
                       "\nqorcu::dbuff_rand_dpr32 error: " + device::error_string(device::error_launch_failure) + "\n");
    EXPECT_EQ(device::get_last_error(), device::success);
    // The elements were preset to -1, a value these fills do not produce, so one still at -1 was
    // skipped.
    for (float v : d.to_host()) EXPECT_NE(v, -1.0f) << "the last fill wrote every element";
}

} // namespace
