// Host-threaded random fills: the serial path, the threaded path's slices and
// per-worker states, the caller state advance, and thread failures.

#include "qorcuda/qorcu_cputhreading.hpp"
#include "qorcuda/qorcurandom1.hpp"
#include "qorcuda/qorcurandom1_hbuff.hpp"
#include "testsupport/stderr_capture.hpp"

#include "qorcuda/tests/xoroshiro_reference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

namespace qr = qorcuda::random;
namespace util = qorcuda::util;
using qr::xs64ss_state;

using qorcu_test::ref_next;

// Every call advances s, so callers must ask for the elements in index order.
float ref_randf(std::uint32_t s[2]) { return static_cast<float>(ref_next(s)) * 2.3283064e-10f; }

class HbuffRand : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The thread count, the forced creation failures and the global random state are shared by
        // the whole process; a leftover would change the plan or the results of later tests.
        util::clear_hardware_threads();
        qr::hbuff_fail_next_threads(0);
        qr::rand_seed(0u);
    }
};

TEST_F(HbuffRand, OneThreadIsTheSerialSequence)
{
    struct row {
        int hardware, N;
    };
    // The plan gives one thread up to 2047 elements, and always with 2 hardware threads.
    const row rows[] = {{16, 2047}, {16, 1}, {2, 100000}, {3, 50000}};
    for (const row& r : rows) {
        util::set_hardware_threads(r.hardware);
        // Pins the plan first, so that a later mismatch points to the fill. 2047 / 1024 is 1, and
        // hardware counts 2 and 3 leave at most one thread after subtracting 2.
        ASSERT_EQ(util::qorcpu_cputhreading_threadplan(r.N), 1);
        const xs64ss_state base(123u);
        xs64ss_state s = base;
        std::vector<float> buf(r.N, -1.0f);
        EXPECT_EQ(qr::hbuff_randf(buf.data(), r.N, &s), 1);
        // The serial path draws straight from the caller's state, with no increment or extra step
        // first. A buffer filled by one thread therefore differs from one filled by several, even
        // in its first element.
        std::uint32_t ref[2] = {base.s[0], base.s[1]};
        for (int j = 0; j < r.N; ++j) ASSERT_EQ(buf[j], ref_randf(ref)) << r.N << " " << j;
        // Advanced once per element.
        EXPECT_EQ(s.s[0], ref[0]);
        EXPECT_EQ(s.s[1], ref[1]);
    }
}

TEST_F(HbuffRand, SeveralThreadsFillTheirSlicesFromTheirOwnStates)
{
    struct row {
        int hardware, N, nthreads;
    };
    const row rows[] = {
        {16, 4096, 4},   // divisible
        {16, 5003, 4},   // the last worker takes the remainder
        {16, 100000, 8}, // capped at 8
        {5, 9000, 3},    // at most hardware - 2
    };
    for (const row& r : rows) {
        util::set_hardware_threads(r.hardware);
        ASSERT_EQ(util::qorcpu_cputhreading_threadplan(r.N), r.nthreads);
        const xs64ss_state base(2024u);
        xs64ss_state s = base;
        std::vector<float> buf(r.N, -1.0f);
        EXPECT_EQ(qr::hbuff_randf(buf.data(), r.N, &s), 1);
        // Integer division leaves the remainder to the last worker: 5003 / 4 = 1250, so worker 3
        // fills 3750 to 5002, which is 1253 elements.
        const int chunk = r.N / r.nthreads;
        for (int k = 0; k < r.nthreads; ++k) {
            // Worker k starts from the base with k added to its first word and stepped once;
            // worker 0 is stepped as well.
            std::uint32_t ref[2] = {base.s[0] + static_cast<unsigned int>(k), base.s[1]};
            ref_next(ref);
            const int begin = k * chunk;
            const int end = k == r.nthreads - 1 ? r.N : begin + chunk;
            for (int j = begin; j < end; ++j) ASSERT_EQ(buf[j], ref_randf(ref)) << r.N << " " << j;
        }
        // The caller state moves on once, by rand_state_increment(nthreads).
        std::uint32_t after[2] = {base.s[0] + static_cast<unsigned int>(r.nthreads), base.s[1]};
        ref_next(after);
        EXPECT_EQ(s.s[0], after[0]);
        EXPECT_EQ(s.s[1], after[1]);
    }
}

TEST_F(HbuffRand, EveryFillUsesItsGenerator)
{
    util::set_hardware_threads(16);
    const int N = 6001; // 5 threads
    const xs64ss_state base(17u);
    std::vector<float> nf(N);
    std::vector<double> d(N), nd(N);
    std::vector<int> in(N);
    xs64ss_state s = base;
    EXPECT_EQ(qr::hbuff_randnf(nf.data(), N, &s), 1);
    s = base;
    EXPECT_EQ(qr::hbuff_rand(d.data(), N, &s), 1);
    s = base;
    EXPECT_EQ(qr::hbuff_randn(nd.data(), N, &s), 1);
    s = base;
    EXPECT_EQ(qr::hbuff_randint(in.data(), N, 0, 10, &s), 1);
    // The chunk is 1200, and the fifth worker fills 4800 to 6000, one element more than the
    // others.
    const int n = 5, chunk = N / n;
    for (int k = 0; k < n; ++k) {
        // A separate state for each fill, since the generators may take different numbers of draws
        // per element.
        xs64ss_state g[4];
        for (auto& x : g) {
            x = base;
            qr::rand_state_increment(k, &x);
        }
        const int end = k == n - 1 ? N : (k + 1) * chunk;
        for (int j = k * chunk; j < end; ++j) {
            ASSERT_EQ(nf[j], qr::randnf(&g[0]));
            ASSERT_EQ(d[j], qr::rand(&g[1]));
            ASSERT_EQ(nd[j], qr::randn(&g[2]));
            ASSERT_EQ(in[j], qr::randint(0, 10, &g[3]));
            ASSERT_GE(in[j], 0);
            ASSERT_LT(in[j], 10);
        }
    }
}

TEST_F(HbuffRand, NullStateUsesTheGlobalState)
{
    util::set_hardware_threads(16);
    // 500 elements take the serial path and 50000 the threaded one, so the null state is tried on
    // both ways of advancing it.
    for (int N : {500, 50000}) {
        std::vector<double> a(N), b(N);
        qr::rand_seed(6u);
        xs64ss_state own(6u);
        qr::hbuff_rand(a.data(), N, nullptr);
        qr::hbuff_rand(b.data(), N, &own);
        EXPECT_EQ(a, b);
        EXPECT_EQ(qr::global_randstate.s[0], own.s[0]);
        EXPECT_EQ(qr::global_randstate.s[1], own.s[1]);
    }
}

TEST_F(HbuffRand, WorkerSliceRule)
{
    struct row {
        int k, n;
        long N, begin, end;
    };
    // A chunk is N / n but at least 1, and the end is cut at N. Ten elements over 4 workers give
    // worker 0 the range 0 to 2 and worker 3 the range 6 to 10. Three elements over 4 leave worker
    // 3 with the empty range 3 to 3; with no elements the end may lie before the begin.
    const row rows[] = {{0, 4, 10, 0, 2}, {3, 4, 10, 6, 10}, {2, 4, 3, 2, 3},
                        {3, 4, 3, 3, 3},  {0, 1, 7, 0, 7},   {1, 3, 0, 1, 0}};
    for (const row& r : rows) {
        // Both outputs start at -1, so one that is never written is noticed.
        long b = -1, e = -1;
        qr::rand_thread_slice(r.k, r.n, r.N, &b, &e);
        EXPECT_EQ(b, r.begin) << r.k << "/" << r.n << " of " << r.N;
        EXPECT_EQ(e, r.end) << r.k << "/" << r.n << " of " << r.N;
    }
}

TEST_F(HbuffRand, AThreadThatCannotBeCreatedLeavesItsSliceAndFails)
{
    util::set_hardware_threads(16);
    const int N = 4096; // 4 threads of 1024
    const xs64ss_state base(31u);
    xs64ss_state s = base;
    std::vector<float> buf(N, -1.0f);
    // The failure hits the first creation, so worker 0's slice keeps its -1 while the other
    // workers still run and the call reports -1.
    qr::hbuff_fail_next_threads(1);
    EXPECT_EQ(qr::hbuff_randf(buf.data(), N, &s), -1);
    for (int j = 0; j < 1024; ++j) ASSERT_EQ(buf[j], -1.0f);
    for (int k = 1; k < 4; ++k) {
        // The surviving workers keep the states of their own numbers; they do not move up to take
        // the place of the failed one.
        std::uint32_t ref[2] = {base.s[0] + static_cast<unsigned int>(k), base.s[1]};
        ref_next(ref);
        for (int j = k * 1024; j < (k + 1) * 1024; ++j) ASSERT_EQ(buf[j], ref_randf(ref));
    }
    // The caller state moves on by the planned 4 threads, not by the 3 that ran.
    std::uint32_t after[2] = {base.s[0] + 4u, base.s[1]};
    ref_next(after);
    EXPECT_EQ(s.s[0], after[0]);

    std::vector<int> ints(N, -1);
    // -1 lies outside the requested range of 0 to 2, so counting it counts unwritten elements: two
    // failed threads of 1024 leave 2048.
    qr::hbuff_fail_next_threads(2);
    EXPECT_EQ(qr::hbuff_randint(ints.data(), N, 0, 3, &s), -1);
    int untouched = 0;
    for (int v : ints) untouched += v == -1;
    EXPECT_EQ(untouched, 2048);
}

TEST_F(HbuffRand, NullBufferIsRefused)
{
    xs64ss_state s(1u);
    const xs64ss_state before = s;
    const std::string out = qorcu_test::captured_stderr([&] {
        EXPECT_EQ(qr::hbuff_randf(nullptr, 10, &s), -1);
        EXPECT_EQ(qr::hbuff_randint(nullptr, 5000, 0, 1, &s), -1);
        // An empty request succeeds even without a buffer and prints nothing, which is why the
        // captured text has two lines only.
        EXPECT_EQ(qr::hbuff_randn(nullptr, 0, &s), 1);
    });
    EXPECT_EQ(out, "hbuff_randf: buf=NULL\nhbuff_randint: buf=NULL\n");
    // Neither the refused calls nor the empty one moves the state, unlike a device fill of zero
    // elements, which does advance it.
    EXPECT_EQ(s.s[0], before.s[0]);
    EXPECT_EQ(s.s[1], before.s[1]);
}

} // namespace
