// Kernel launches on the host worker pool.

#include "qorcuda/qorcu_device.hpp"
#include "qorbase/hardware_threads.hpp"

#include "testsupport/test_workers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace dev = qorcuda::device;
using qorcuda::qorcu_launch;

namespace {

// Each thread writes just the slots at its own index, so the blocks may run in any order or at
// once without locking.
QORCU_GLOBAL void write_coords(long* out, int* blockof)
{
    const long t = qorcuda::qorcu_thread_index();
    out[t] = qorcuda::qorcu_thread_count();
    blockof[t] = static_cast<int>(qorcuda::qorcu_block_index());
}

// Very uneven per-thread work, with a result that depends only on t.
QORCU_GLOBAL void uneven_work(int n, float* out)
{
    const long t = qorcuda::qorcu_thread_index();
    const long T = qorcuda::qorcu_thread_count();
    // Thread t takes elements t, t + T, t + 2T and so on, so each element has one writer. In the
    // 13 by 64 launch below T is 832, and thread 0 computes 0, 832, 1664 and onwards.
    for (long i = t; i < n; i += T) {
        float s = 0.0f;
        // The loop length runs from 0 to 96 * 50 = 4800 steps depending on i. One thread adds the
        // terms in a fixed order, so float rounding cannot vary with scheduling.
        for (long k = 0; k < (i % 97) * 50; ++k) s += std::sin(static_cast<float>(k + i));
        out[i] = s;
    }
}

// Increments instead of setting, so a skipped thread leaves 0 and a repeated one leaves 2.
QORCU_GLOBAL void count_calls(int* calls) { calls[qorcuda::qorcu_thread_index()] += 1; }

// A by-value argument is each thread's own copy.
QORCU_GLOBAL void modify_own_copy(int v, int* out)
{
    // If v were shared, the additions of different threads would pile up and the results would
    // depend on their order.
    v += static_cast<int>(qorcuda::qorcu_thread_index());
    out[qorcuda::qorcu_thread_index()] = v;
}

class Launch : public ::testing::Test {
protected:
    // Several tests change the worker count, which outlasts them, so it is put back after each
    // one.
    void TearDown() override { dev::set_host_workers(qorcu_test::test_workers); }
};

TEST_F(Launch, EveryThreadRunsOnceWithItsCoordinates)
{
    // An odd shape, 231 threads in all, exposes mixed-up block and thread counts: index 32 is the
    // last of block 0 and index 33 the first of block 1.
    const int nblocks = 7, nthreads = 33, T = nblocks * nthreads;
    std::vector<long> counts(T, -1);
    std::vector<int> blocks(T, -1), calls(T, 0);
    qorcu_launch(write_coords, nblocks, nthreads, counts.data(), blocks.data());
    qorcu_launch(count_calls, nblocks, nthreads, calls.data());
    EXPECT_EQ(dev::get_last_error(), dev::success);
    for (int t = 0; t < T; ++t) {
        EXPECT_EQ(counts[t], T);
        EXPECT_EQ(blocks[t], t / nthreads);
        EXPECT_EQ(calls[t], 1);
    }
}

TEST_F(Launch, ImpossibleShapesRunNothing)
{
    // Zero and negative values in either place, and 1025 threads, one more than the limit that is
    // accepted below.
    const int shapes[][2] = {{0, 1}, {1, 0}, {-1, 8}, {4, -2}, {1, 1025}};
    for (const auto& s : shapes) {
        // Larger than any shape in the list, so a launch that ran by mistake would be caught by
        // the zero check instead of writing past the end.
        std::vector<int> calls(4096, 0);
        qorcu_launch(count_calls, s[0], s[1], calls.data());
        EXPECT_EQ(dev::get_last_error(), dev::error_invalid_configuration) << s[0] << "x" << s[1];
        for (int c : calls) ASSERT_EQ(c, 0);
    }
    std::vector<int> calls(1024, 0);
    qorcu_launch(count_calls, 1, 1024, calls.data());
    EXPECT_EQ(dev::get_last_error(), dev::success) << "1024 threads per block is allowed";
}

TEST_F(Launch, ArgumentsArePassedByValue)
{
    std::vector<int> out(64, 0);
    qorcu_launch(modify_own_copy, 2, 32, 100, out.data());
    for (int t = 0; t < 64; ++t) EXPECT_EQ(out[t], 100 + t);
}

TEST_F(Launch, ResultIsIdenticalForAnyWorkerCount)
{
    const int n = 20000;
    // The launch shape stays the same in each run and just the number of workers differs, so any
    // difference in the output comes from scheduling.
    auto run = [&](int workers) {
        dev::set_host_workers(workers);
        std::vector<float> out(n, -1.0f);
        qorcu_launch(uneven_work, 13, 64, n, out.data());
        return out;
    };
    const std::vector<float> one = run(1);
    EXPECT_EQ(dev::host_workers(), 1);
    for (int w : {2, 3, qor::usable_cpus()}) {
        const std::vector<float> many = run(w);
        EXPECT_EQ(dev::host_workers(), w);
        // Compares bits, which is stricter than float equality: 0.0 and -0.0 would count as
        // different.
        ASSERT_EQ(0, std::memcmp(one.data(), many.data(), n * sizeof(float))) << w << " workers";
    }
}

TEST_F(Launch, WorkerCountZeroMeansOnePerUsableCpu)
{
    dev::set_host_workers(0);
    EXPECT_EQ(dev::host_workers(), qor::usable_cpus());
}

TEST_F(Launch, ProgressCountsLaunchesAndFinishedBlocks)
{
    std::vector<int> calls(5 * 16, 0);
    // The launch count runs on across tests, so it is checked as a difference, while the block
    // numbers describe the latest launch.
    const dev::launch_progress before = dev::get_launch_progress();
    qorcu_launch(count_calls, 5, 16, calls.data());
    const dev::launch_progress after = dev::get_launch_progress();
    EXPECT_EQ(after.launches, before.launches + 1);
    EXPECT_EQ(after.blocks_total, 5);
    EXPECT_EQ(after.blocks_done, 5);
    qorcu_launch(count_calls, 0, 16, calls.data());
    // Clears the error of the refused launch so that it does not stay pending for later tests.
    dev::get_last_error();
    EXPECT_EQ(dev::get_launch_progress().launches, after.launches) << "a refused launch never started";
}

TEST_F(Launch, EndHookRunsOnTheLaunchingThreadAfterEveryBlock)
{
    struct observed {
        std::thread::id thread;
        int blocks_done = -1;
        int calls = 0;
    } seen;
    // The hook is a plain function pointer, so the lambda captures nothing and reaches its state
    // through the pointer passed beside it.
    dev::set_launch_end_hook(
        [](void* p) {
            auto* o = static_cast<observed*>(p);
            o->thread = std::this_thread::get_id();
            // Read inside the hook, so 6 here proves that all blocks had finished before the hook
            // was called, not merely by the time the launch returned.
            o->blocks_done = dev::get_launch_progress().blocks_done;
            ++o->calls;
        },
        &seen);
    std::vector<int> calls(6 * 32, 0);
    qorcu_launch(count_calls, 6, 32, calls.data());
    // Must come before seen goes out of scope, as the hook holds its address. The next launch then
    // checks that the call count stays at 1.
    dev::set_launch_end_hook(nullptr, nullptr);
    qorcu_launch(count_calls, 6, 32, calls.data());
    EXPECT_EQ(seen.calls, 1) << "removed hooks are not called";
    EXPECT_EQ(seen.thread, std::this_thread::get_id());
    EXPECT_EQ(seen.blocks_done, 6);
}

TEST_F(Launch, LaunchesFromSeveralHostThreadsRunEveryBlockOnce)
{
    // Each host thread has its own 4 * 128 = 512 slots, so after 20 launches each slot must read
    // 20; blocks lost or mixed up between launches would change that.
    std::vector<std::vector<int>> calls(4, std::vector<int>(512, 0));
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            for (int r = 0; r < 20; ++r) qorcu_launch(count_calls, 4, 128, calls[i].data());
        });
    for (auto& t : threads) t.join();
    for (const auto& c : calls)
        for (int v : c) ASSERT_EQ(v, 20);
}

// A launch runs while another from a second thread is still in progress:
// the first one's block waits for the second one's, which could not start if
// launches took turns (the wait is bounded, so a failure does not hang).
TEST_F(Launch, ALaunchRunsWhileAnotherIsInProgress)
{
    dev::set_host_workers(3);
    // The two flags polled across threads are atomic. first_saw_second can be a plain bool because
    // it is read after the join.
    struct flags {
        std::atomic<bool> first_started{false};
        std::atomic<bool> second_ran{false};
        bool first_saw_second = false;
    } f;
    std::thread first([&f] {
        dev::host_parallel(
            1,
            [](void* p, int) {
                auto* g = static_cast<flags*>(p);
                g->first_started = true;
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (!g->second_ran && std::chrono::steady_clock::now() < until) std::this_thread::yield();
                // The wait ends either by the flag or by the deadline, so the flag is read again
                // to record which it was.
                g->first_saw_second = g->second_ran;
            },
            &f);
    });
    while (!f.first_started) std::this_thread::yield();
    // Begins once the first block is known to be running. All four calls store the same value, so
    // their order does not matter.
    dev::host_parallel(
        4, [](void* p, int) { static_cast<flags*>(p)->second_ran = true; }, &f);
    // The join must precede the check, and it also keeps f alive until the first thread has
    // finished with it.
    first.join();
    EXPECT_TRUE(f.first_saw_second);
}

} // namespace
