// The host stand-in must fail where a device would: bad pointers, ranges past
// the end, exhausted memory, impossible launches and other device ordinals.

#include "qorcuda/qorcu_device.hpp"
#include "qorcuda/backend/qorcu_device_standin.hpp"

#include "testsupport/test_workers.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace dev = qorcuda::device;
namespace standin = qorcuda::device::standin;

namespace {

class DeviceStandin : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin::reset();
        // Reading the error clears it, so one left pending on this thread by an earlier test
        // cannot be taken for this test's.
        dev::get_last_error();
        // The counts are taken as found, not assumed to be zero: reset does not free live blocks,
        // as the copy from d after a reset in InjectedCopyFailuresHitTheNextCopiesOnly shows.
        base_allocations_ = standin::live_allocations();
        base_bytes_ = standin::bytes_in_use();
    }
    void TearDown() override
    {
        standin::reset();
        EXPECT_EQ(standin::live_allocations(), base_allocations_);
        EXPECT_EQ(standin::bytes_in_use(), base_bytes_);
    }
    std::size_t base_allocations_ = 0;
    std::size_t base_bytes_ = 0;
};

TEST_F(DeviceStandin, AllocationIsTrackedAndReleased)
{
    float* p = nullptr;
    ASSERT_EQ(dev::malloc_n(&p, 100), dev::success);
    ASSERT_NE(p, nullptr);
    // 100 floats of 4 bytes make 400 bytes; the count grows by the requested size, with no
    // rounding.
    EXPECT_EQ(standin::bytes_in_use(), base_bytes_ + 400);
    EXPECT_TRUE(standin::is_device_range(p, 400));
    // p + 50 lies 200 bytes in, so 200 more bytes end exactly at the end of the block and 201
    // reach one byte past it.
    EXPECT_TRUE(standin::is_device_range(p + 50, 200));
    EXPECT_FALSE(standin::is_device_range(p + 50, 201));
    EXPECT_EQ(dev::free(p), dev::success);
    EXPECT_FALSE(standin::is_device_range(p, 4));
}

TEST_F(DeviceStandin, ZeroBytesSucceedsAndFreeOfNullIsFine)
{
    // Starts non-null so that the null check below proves malloc wrote the pointer.
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(dev::malloc(&p, 0), dev::success);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(dev::free(nullptr), dev::success);
    EXPECT_EQ(dev::get_last_error(), dev::success);
}

TEST_F(DeviceStandin, CopiesRoundTrip)
{
    std::vector<int> in{1, 2, 3, 4, 5}, out(5, 0);
    int* d = nullptr;
    ASSERT_EQ(dev::malloc_n(&d, 5), dev::success);
    EXPECT_EQ(dev::memcpy(d, in.data(), 5 * sizeof(int), dev::copy_host_to_device), dev::success);
    EXPECT_EQ(dev::memcpy(out.data(), d, 5 * sizeof(int), dev::copy_device_to_host), dev::success);
    EXPECT_EQ(out, in);
    dev::free(d);
}

// Each bad copy fails with invalid-argument, records it, and leaves the target untouched.
TEST_F(DeviceStandin, LargeCopiesInPiecesKeepEveryByteAndTheLaunchCount)
{
    // Copies of several megabytes go to the workers in pieces: every byte
    // lands, the last short piece too, from 1, 3 and all workers; an
    // overlapping copy still moves as memmove; no launch is counted.
    for (int workers : {1, 3, 0}) {
        dev::set_host_workers(workers);
        // The second size is 9437184 + 13 bytes, so it does not divide into equal round pieces and
        // the tail needs its own handling.
        for (std::size_t bytes : {std::size_t(4) << 20, (std::size_t(9) << 20) + 13}) {
            std::vector<unsigned char> host(bytes), back(bytes, 0);
            // Each byte is derived from its index, so data landing 4096 bytes off compares
            // unequal, which a constant fill would hide.
            for (std::size_t i = 0; i < bytes; ++i) host[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
            unsigned char* d = nullptr;
            // The extra 4096 bytes are room for the shifted copy below, which ends exactly at the
            // end of the block.
            ASSERT_EQ(dev::malloc_n(&d, bytes + 4096), dev::success);
            const unsigned long launches = dev::get_launch_progress().launches;
            ASSERT_EQ(dev::memcpy(d, host.data(), bytes, dev::copy_host_to_device), dev::success);
            ASSERT_EQ(dev::memcpy(back.data(), d, bytes, dev::copy_device_to_host), dev::success);
            EXPECT_EQ(std::memcmp(host.data(), back.data(), bytes), 0) << bytes << " bytes, " << workers << " workers";
            // Within one allocation, 4096 bytes on.
            ASSERT_EQ(dev::memcpy(d + 4096, d, bytes, dev::copy_host_to_device), dev::success);
            // Source and target overlap in all but 4096 bytes. A plain ascending copy would
            // overwrite source bytes before reading them and repeat the first 4096, so getting the
            // host data back from d + 4096 proves the overlap was handled.
            ASSERT_EQ(dev::memcpy(back.data(), d + 4096, bytes, dev::copy_device_to_host), dev::success);
            EXPECT_EQ(std::memcmp(host.data(), back.data(), bytes), 0) << "overlapping, " << bytes << " bytes";
            EXPECT_EQ(dev::get_launch_progress().launches, launches);
            EXPECT_EQ(dev::free(d), dev::success);
        }
    }
    dev::set_host_workers(0);
}

TEST_F(DeviceStandin, BadCopiesFailAndDoNothing)
{
    int* d = nullptr;
    ASSERT_EQ(dev::malloc_n(&d, 4), dev::success);
    // Target and source hold different values, so any byte written to host by a failing copy shows
    // up in the comparison.
    int host[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    int other[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    int* freed = nullptr;
    ASSERT_EQ(dev::malloc_n(&freed, 4), dev::success);
    // The stale address is kept for a case below. Nothing is allocated between here and its use,
    // so it cannot have been handed out again.
    dev::free(freed);

    struct bad_copy {
        const char* what;
        void* dst;
        const void* src;
        std::size_t bytes;
        int kind;
    };
    // d holds 4 ints, 16 bytes. Five ints need 20, and from d + 2 there are 8 bytes left where
    // three ints need 12.
    const bad_copy cases[] = {
        {"range past the end (to device)", d, other, 5 * sizeof(int), dev::copy_host_to_device},
        {"range past the end (from device)", host, d, 5 * sizeof(int), dev::copy_device_to_host},
        {"offset range past the end", d + 2, other, 3 * sizeof(int), dev::copy_host_to_device},
        {"host pointer as device destination", host, other, 4 * sizeof(int), dev::copy_host_to_device},
        {"host pointer as device source", host, other, 4 * sizeof(int), dev::copy_device_to_host},
        {"freed device pointer", freed, other, sizeof(int), dev::copy_host_to_device},
        {"null destination", nullptr, other, sizeof(int), dev::copy_device_to_host},
        {"unknown copy kind", d, other, sizeof(int), 7},
    };
    for (const bad_copy& c : cases) {
        SCOPED_TRACE(c.what);
        // The snapshot is taken afresh for each case, so a change is reported under the case that
        // caused it.
        int before[8];
        std::memcpy(before, host, sizeof host);
        EXPECT_EQ(dev::memcpy(c.dst, c.src, c.bytes, c.kind), dev::error_invalid_value);
        EXPECT_EQ(dev::get_last_error(), dev::error_invalid_value);
        EXPECT_EQ(dev::get_last_error(), dev::success) << "the last error is cleared when read";
        EXPECT_EQ(std::memcmp(before, host, sizeof host), 0);
    }
    dev::free(d);
}

TEST_F(DeviceStandin, FreeRejectsPointersThatAreNotAllocations)
{
    char* d = nullptr;
    ASSERT_EQ(dev::malloc_n(&d, 64), dev::success);
    int host = 0;
    EXPECT_EQ(dev::free(&host), dev::error_invalid_value);
    // The address lies inside a live block, but free accepts just the start that malloc returned.
    EXPECT_EQ(dev::free(d + 1), dev::error_invalid_value) << "interior pointer";
    // Neither refused free released the block, so it is still counted and can be freed properly
    // next.
    EXPECT_EQ(standin::live_allocations(), base_allocations_ + 1);
    EXPECT_EQ(dev::free(d), dev::success);
    EXPECT_EQ(dev::free(d), dev::error_invalid_value) << "double free";
    EXPECT_EQ(dev::get_last_error(), dev::error_invalid_value);
}

TEST_F(DeviceStandin, OversizedAllocationFailsAndLeavesPointerNull)
{
    // The limit covers bytes already in use, so adding the baseline leaves exactly 1000 for this
    // test: 600 + 600 is refused, 600 + 400 just fits.
    standin::set_capacity(base_bytes_ + 1000);
    char* a = nullptr;
    ASSERT_EQ(dev::malloc_n(&a, 600), dev::success);
    // A non-null start shows that a failed allocation overwrites the caller's pointer with null.
    char* b = reinterpret_cast<char*>(0x10);
    EXPECT_EQ(dev::malloc_n(&b, 600), dev::error_memory_allocation);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(dev::get_last_error(), dev::error_memory_allocation);
    ASSERT_EQ(dev::malloc_n(&b, 400), dev::success) << "what is free can still be had";
    dev::free(a);
    dev::free(b);
}

TEST_F(DeviceStandin, InjectedFailuresHitTheNextAllocationsOnly)
{
    // Each attempt uses up one injected failure, so the third request succeeds without a reset.
    standin::fail_next_allocations(2);
    int* p[3] = {nullptr, nullptr, nullptr};
    EXPECT_EQ(dev::malloc_n(&p[0], 1), dev::error_memory_allocation);
    EXPECT_EQ(dev::malloc_n(&p[1], 1), dev::error_memory_allocation);
    EXPECT_EQ(dev::malloc_n(&p[2], 1), dev::success);
    EXPECT_EQ(p[0], nullptr);
    EXPECT_EQ(p[1], nullptr);
    EXPECT_NE(p[2], nullptr);
    dev::free(p[2]);
}

TEST_F(DeviceStandin, OneDeviceWithOrdinalZero)
{
    // Not a valid ordinal, so reading 0 afterwards proves the call stored it.
    int ordinal = -5;
    EXPECT_EQ(dev::get_device(&ordinal), dev::success);
    EXPECT_EQ(ordinal, 0);
    EXPECT_EQ(dev::set_device(0), dev::success);
    for (int bad : {1, -1, 7}) {
        EXPECT_EQ(dev::set_device(bad), dev::error_invalid_device) << bad;
        EXPECT_EQ(dev::get_last_error(), dev::error_invalid_device);
    }
    EXPECT_EQ(dev::get_device(nullptr), dev::error_invalid_value);
    // Clears the error left by the null argument.
    dev::get_last_error();
}

TEST_F(DeviceStandin, LastErrorIsPerThreadAndPeekDoesNotClear)
{
    dev::set_device(3);
    EXPECT_EQ(dev::peek_last_error(), dev::error_invalid_device);
    int other_thread_error = -1;
    // The new thread sees success although an error is pending here. Joining at once makes its
    // result readable, and the checks below show that its read did not clear this thread's error.
    std::thread([&] { other_thread_error = dev::get_last_error(); }).join();
    EXPECT_EQ(other_thread_error, dev::success);
    EXPECT_EQ(dev::get_last_error(), dev::error_invalid_device);
    EXPECT_EQ(dev::get_last_error(), dev::success);
}

TEST_F(DeviceStandin, ErrorTextsAreDistinctSentences)
{
    const int codes[] = {dev::success, dev::error_invalid_value, dev::error_memory_allocation,
                         dev::error_invalid_configuration, dev::error_invalid_device};
    for (int a : codes)
        for (int b : codes)
            if (a != b) {
                EXPECT_STRNE(dev::error_string(a), dev::error_string(b));
            }
    EXPECT_STREQ(dev::error_string(dev::error_memory_allocation), "out of memory");
    // An unknown code must still give a text, since callers may print the result without checking
    // it.
    EXPECT_NE(dev::error_string(12345), nullptr);
}

TEST_F(DeviceStandin, InjectedCopyFailuresHitTheNextCopiesOnly)
{
    int* d = nullptr;
    ASSERT_EQ(dev::malloc_n(&d, 4), dev::success);
    const int in[4] = {1, 2, 3, 4};
    int out[4] = {0, 0, 0, 0};
    // The code given here is what each failing copy returns and records. One failure is spent in
    // each direction, so the count is shared by both kinds of copy.
    standin::fail_next_copies(2, dev::error_launch_failure);
    EXPECT_EQ(dev::memcpy(d, in, sizeof in, dev::copy_host_to_device), dev::error_launch_failure);
    EXPECT_EQ(dev::get_last_error(), dev::error_launch_failure);
    EXPECT_EQ(dev::memcpy(out, d, sizeof out, dev::copy_device_to_host), dev::error_launch_failure);
    EXPECT_EQ(dev::get_last_error(), dev::error_launch_failure);
    for (int v : out) EXPECT_EQ(v, 0); // a failed copy copies nothing
    EXPECT_EQ(dev::memcpy(d, in, sizeof in, dev::copy_host_to_device), dev::success);
    EXPECT_EQ(dev::memcpy(out, d, sizeof out, dev::copy_device_to_host), dev::success);
    EXPECT_EQ(std::memcmp(in, out, sizeof in), 0);
    // Leaves one failure armed. The copy after reset would use it up and fail if reset did not
    // disarm it, and it also needs d to be still allocated.
    standin::fail_next_copies(1);
    standin::reset();
    EXPECT_EQ(dev::memcpy(out, d, sizeof out, dev::copy_device_to_host), dev::success);
    dev::free(d);
}

TEST_F(DeviceStandin, SetLastErrorIsPendingUntilRead)
{
    standin::set_last_error(dev::error_unknown);
    EXPECT_EQ(dev::peek_last_error(), dev::error_unknown);
    EXPECT_EQ(dev::get_last_error(), dev::error_unknown);
    EXPECT_EQ(dev::get_last_error(), dev::success);
}

// Adds to the slot of its own thread index, so no two threads of a launch write the same int and
// no atomics are needed. Adding instead of setting lets a skipped or repeated thread show in the
// count.
QORCU_GLOBAL void mark_threads(int* out)
{
    const long t = qorcuda::qorcu_thread_index();
    out[t] = out[t] + 1;
}

// The pool of `workers` starting only `allowed` background threads.
struct pool_case {
    // The launching thread works too, so expected is the smaller of workers and allowed + 1: 6
    // with 2 gives 3, 4 with 0 gives 1, and 3 with 5 stays 3.
    int workers, allowed, expected;
};

TEST_F(DeviceStandin, APoolThatCannotStartItsThreadsRunsWithThoseItHas)
{
    const pool_case cases[] = {{6, 2, 3}, {4, 0, 1}, {3, 5, 3}};
    for (const pool_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.allowed << " threads allowed");
        // Both settings must precede the first launch, because that is when the pool starts its
        // threads and meets the limit.
        dev::set_host_workers(c.workers);
        standin::limit_worker_starts(c.allowed);
        std::vector<int> out(64 * 32, 0);
        // The capture spans both launches while the expected text holds a single message, so the
        // second launch must not repeat it.
        testing::internal::CaptureStderr();
        qorcuda::qorcu_launch(mark_threads, 64, 32, out.data());
        qorcuda::qorcu_launch(mark_threads, 64, 32, out.data());
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(dev::get_last_error(), dev::success);
        // Two launches add one each, so 2 in all 2048 slots means that the smaller pool still ran
        // every block once per launch.
        for (int v : out) ASSERT_EQ(v, 2);
        // Read after the launches, when the count has dropped from the number asked for to the
        // number that really runs.
        EXPECT_EQ(dev::host_workers(), c.expected);
        EXPECT_EQ(dev::host_parallel_threads(), c.expected);
        if (c.expected < c.workers)
            EXPECT_EQ(said, "host backend: started " + std::to_string(c.expected) + " of " + std::to_string(c.workers) +
                                " workers (no more threads could be started)\n");
        else
            EXPECT_EQ(said, "");
        standin::limit_worker_starts(-1);
    }
    // The worker count outlasts the test, so it is put back to the value the tests share.
    dev::set_host_workers(qorcu_test::test_workers);
}

} // namespace
