// Device random fills: per-thread states, element layout, grid size, caller
// state advance, failures; and the congruential device fills.

#include "testsupport/device_buffer.hpp"
#include "testsupport/device_fixture.hpp"
#include "qorcuda/qorcu_device.hpp"
#include "qorcuda/qorcurandlcg.hpp"
#include "qorcuda/qorcurandom1.hpp"
#include "qorcuda/qorcurandom1_dbuff.hpp"
#include "testsupport/stdout_capture.hpp"

#include "qorcuda/tests/xoroshiro_reference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

namespace qr = qorcuda::random;
namespace device = qorcuda::device;
using qr::xs64ss_state;

using qorcu_test::ref_next;

// The state of fill thread t: the base with t added to its first word, stepped once.
void ref_thread_state(const xs64ss_state& base, unsigned int t, std::uint32_t out[2])
{
    // The addition is unsigned and wraps modulo 2^32, so no base is too large for a thread number.
    out[0] = base.s[0] + t;
    out[1] = base.s[1];
    // The step is applied for t = 0 too, so thread 0 does not start from the base itself.
    ref_next(out);
}

template <typename T>
using dbuf = qorcu_test::device_buffer<T>;

class DbuffRand : public qorcu_test::device_fixture {
protected:
    void TearDown() override
    {
        // Tests here reseed and advance the global state; restoring seed 0 keeps that from
        // reaching later tests.
        qr::rand_seed(0u);
        device_fixture::TearDown();
    }
};

TEST_F(DbuffRand, ElementIIsDrawIOverTOfThreadIModT)
{
    // The block count follows N / 131072 + 1: 300000 / 131072 is 2, so 3 blocks of 128 threads
    // give 384 states.
    const int N = 300000; // 3 blocks, T = 384
    const int T = 384;
    const xs64ss_state base(42u);
    xs64ss_state caller = base;
    dbuf<float> d(N);
    EXPECT_EQ(qr::dbuff_randf(d.ptr, N, &caller), 1);
    const std::vector<float> h = d.to_host();
    for (int t = 0; t < T; ++t) {
        std::uint32_t s[2];
        // One state serves the whole walk of a thread: with T = 384, thread 5 fills elements 5,
        // 389, 773 and so on with its first, second and third draws.
        ref_thread_state(base, static_cast<unsigned int>(t), s);
        for (int i = t; i < N; i += T) {
            const float expected = static_cast<float>(ref_next(s)) * 2.3283064e-10f;
            ASSERT_EQ(h[i], expected) << "element " << i;
        }
    }
    // The caller state moves on by rand_state_increment(T).
    std::uint32_t after[2];
    // The advance depends on the thread count and not on how many numbers were drawn: 384 is added
    // to the first word, then the state is stepped once.
    ref_thread_state(base, static_cast<unsigned int>(T), after);
    EXPECT_EQ(caller.s[0], after[0]);
    EXPECT_EQ(caller.s[1], after[1]);
}

TEST_F(DbuffRand, BlockCountChangesAt131072)
{
    const xs64ss_state base(7u);
    dbuf<float> a(131072), b(131072), c(1000);
    xs64ss_state sa = base, sb = base, sc = base;
    qr::dbuff_randf(a.ptr, 131071, &sa); // 1 block, 128 states
    qr::dbuff_randf(b.ptr, 131072, &sb); // 2 blocks, 256 states
    qr::dbuff_randf(c.ptr, 1000, &sc);   // 1 block
    const std::vector<float> ha = a.to_host(), hb = b.to_host(), hc = c.to_host();
    // Same block count: equal on the common indices.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(ha[i], hc[i]) << i;
    // Threads 0..127 agree on their first draws; index 128 is thread 0's second draw with one block, thread 128's first with two.
    for (int i = 0; i < 128; ++i) ASSERT_EQ(ha[i], hb[i]) << i;
    // If both fills used the same number of threads, these two elements would be equal.
    EXPECT_NE(ha[128], hb[128]);
    std::uint32_t s1[2], s2[2];
    // The advance shows how many states a fill used: 131071 and 1000 elements both move the caller
    // by 128, while 131072 elements move it by 256.
    ref_thread_state(base, 128u, s1);
    ref_thread_state(base, 256u, s2);
    EXPECT_EQ(sa.s[0], s1[0]);
    EXPECT_EQ(sc.s[0], s1[0]);
    EXPECT_EQ(sb.s[0], s2[0]);
    EXPECT_EQ(sb.s[1], s2[1]);
}

TEST_F(DbuffRand, ZeroElementsWritesNothingButAdvancesTheState)
{
    const xs64ss_state base(3u);
    xs64ss_state caller = base;
    dbuf<float> d(4);
    // -1 cannot come out of the uniform fill, so an element that still holds it was not written.
    d.set({-1.0f, -1.0f, -1.0f, -1.0f});
    EXPECT_EQ(qr::dbuff_randf(d.ptr, 0, &caller), 1);
    for (float v : d.to_host()) EXPECT_EQ(v, -1.0f);
    std::uint32_t after[2];
    // Even an empty fill counts as one block of 128 threads, so the caller state moves as it does
    // for 1000 elements.
    ref_thread_state(base, 128u, after);
    EXPECT_EQ(caller.s[0], after[0]);
    EXPECT_EQ(caller.s[1], after[1]);
    // A negative count is taken as 0.
    xs64ss_state neg = base;
    EXPECT_EQ(qr::dbuff_randf(d.ptr, -5, &neg), 1);
    EXPECT_EQ(neg.s[0], after[0]);
}

TEST_F(DbuffRand, ReproducibleAndSuccessiveFillsDiffer)
{
    const int N = 5000;
    dbuf<double> a(N), b(N), c(N);
    // Equal seeds must give equal fills. The third fill reuses s1 after its first advance, so it
    // starts from other thread states and must not repeat a value at the same index.
    xs64ss_state s1(11u), s2(11u);
    qr::dbuff_rand(a.ptr, N, &s1);
    qr::dbuff_rand(b.ptr, N, &s2);
    qr::dbuff_rand(c.ptr, N, &s1);
    const std::vector<double> ha = a.to_host(), hb = b.to_host(), hc = c.to_host();
    EXPECT_EQ(ha, hb);
    int same = 0;
    for (int i = 0; i < N; ++i) same += ha[i] == hc[i];
    EXPECT_EQ(same, 0);
}

TEST_F(DbuffRand, EveryFillUsesItsGeneratorPerThread)
{
    const int N = 1000; // one block: element i is thread i % 128's draw i / 128
    const xs64ss_state base(99u);
    dbuf<float> f(N), nf(N);
    dbuf<double> d(N), nd(N);
    dbuf<int> in(N);
    xs64ss_state s = base;
    qr::dbuff_randf(f.ptr, N, &s);
    // Each fill advances the caller state, so it is reset to make all five start from the same
    // base.
    s = base;
    qr::dbuff_randnf(nf.ptr, N, &s);
    s = base;
    qr::dbuff_rand(d.ptr, N, &s);
    s = base;
    qr::dbuff_randn(nd.ptr, N, &s);
    s = base;
    qr::dbuff_randint(in.ptr, N, -5, 20, &s);
    const auto hf = f.to_host(), hnf = nf.to_host();
    const auto hin = in.to_host();
    const auto hd = d.to_host(), hnd = nd.to_host();
    for (int t = 0; t < 128; ++t) {
        // Each fill gets its own copy of the thread's state, because the generators may consume
        // different numbers of draws per element and a shared state would drift apart.
        xs64ss_state g[5];
        for (auto& x : g) {
            x = base;
            qr::rand_state_increment(t, &x);
        }
        // Going up in steps of 128 calls each generator in the order in which the thread filled
        // its elements; the comparison depends on that order.
        for (int i = t; i < N; i += 128) {
            ASSERT_EQ(hf[i], qr::randf(&g[0]));
            ASSERT_EQ(hnf[i], qr::randnf(&g[1]));
            ASSERT_EQ(hd[i], qr::rand(&g[2]));
            ASSERT_EQ(hnd[i], qr::randn(&g[3]));
            ASSERT_EQ(hin[i], qr::randint(-5, 20, &g[4]));
            // The integer range is half-open: -5 can occur, 20 cannot.
            ASSERT_GE(hin[i], -5);
            ASSERT_LT(hin[i], 20);
        }
    }
}

TEST_F(DbuffRand, NullStateUsesTheGlobalState)
{
    const int N = 2000;
    dbuf<float> a(N), b(N);
    // Seeding the global state with 5 and constructing a state from 5 must give the same words;
    // the fills and the final states are then compared on that basis.
    qr::rand_seed(5u);
    xs64ss_state own(5u);
    qr::dbuff_randf(a.ptr, N, nullptr);
    qr::dbuff_randf(b.ptr, N, &own);
    EXPECT_EQ(a.to_host(), b.to_host());
    EXPECT_EQ(qr::global_randstate.s[0], own.s[0]);
    EXPECT_EQ(qr::global_randstate.s[1], own.s[1]);
}

TEST_F(DbuffRand, ResultDoesNotDependOnTheWorkerCount)
{
    // 140000 elements need 2 blocks, so 256 fill threads are shared out among the workers. Each
    // draws from its own state into its own elements, so the scheduling must not show in the bits.
    const int N = 140000;
    dbuf<float> a(N), b(N);
    xs64ss_state s1(8u), s2(8u);
    device::set_host_workers(1);
    qr::dbuff_randnf(a.ptr, N, &s1);
    device::set_host_workers(qorcu_test::test_workers);
    qr::dbuff_randnf(b.ptr, N, &s2);
    const auto ha = a.to_host(), hb = b.to_host();
    EXPECT_EQ(std::memcmp(ha.data(), hb.data(), sizeof(float) * N), 0);
}

// --- congruential fills ---

// Exact reference of the dpr32 step: (25137 s + 1) mod 2^29 in 64-bit arithmetic.
int ref_dpr32(long s)
{
    const long m = 1l << 29;
    // The remainder takes the sign of the dividend, so m is added before the second reduction. For
    // s = -1: -25136 + 536870912 = 536845776.
    return static_cast<int>(((25137l * s + 1l) % m + m) % m);
}

std::vector<int> ref_thread_seeds(int seed, int count)
{
    std::vector<int> seeds;
    long s = seed;
    for (int i = 0; i < count; ++i) {
        // Each seed is derived from the one before plus its position, so the chain must be built
        // in order. Starting from 1, the first is 25137 * (1 + 0 + 1) + 1 = 50275.
        s = ref_dpr32(s + i + 1);
        seeds.push_back(static_cast<int>(s));
    }
    return seeds;
}

TEST_F(DbuffRand, Dpr32SeedsChainAndElementsFollowTheirThread)
{
    const int N = 10000, nblocks = 4, nthreads = 32, T = 128;
    dbuf<float> d(N);
    int seed = -77;
    qorcuda::dbuff_rand_dpr32(d.ptr, N, &seed, nblocks, nthreads);
    const std::vector<int> seeds = ref_thread_seeds(-77, T);
    // The caller gets back the last thread's starting seed, not a seed taken after the threads
    // have drawn.
    EXPECT_EQ(seed, seeds.back());
    const auto h = d.to_host();
    for (int t = 0; t < T; ++t) {
        // The seed is stepped before it is used, so a thread's first element comes from the
        // successor of its seed.
        long s = seeds[t];
        for (int i = t; i < N; i += T) {
            s = ref_dpr32(s);
            ASSERT_EQ(h[i], static_cast<float>(s) * 1.8626451e-9f) << i;
        }
    }
}

TEST_F(DbuffRand, Dpr32NormalAndNullSeed)
{
    const int N = 3000;
    dbuf<float> a(N), b(N), c(N);
    int one = 1;
    // A null seed stands for seed 1, so the first two fills must match bit for bit.
    qorcuda::dbuff_rand_dpr32n(a.ptr, N, nullptr, 8, 64);
    qorcuda::dbuff_rand_dpr32n(b.ptr, N, &one, 8, 64);
    qorcuda::dbuff_rand_dpr32(c.ptr, N, nullptr, 8, 64);
    const auto ha = a.to_host(), hb = b.to_host(), hc = c.to_host();
    EXPECT_EQ(std::memcmp(ha.data(), hb.data(), sizeof(float) * N), 0);
    const std::vector<int> seeds = ref_thread_seeds(1, 512);
    EXPECT_EQ(one, seeds.back());
    for (int t = 0; t < 512; ++t) {
        // The normal takes two seed steps per element and the uniform one, so each fill is
        // followed with its own copy of the thread's seed.
        int s = seeds[t];
        int u = seeds[t];
        // 3000 = 5 * 512 + 440, so threads 0 to 439 fill six elements and the others five.
        for (int i = t; i < N; i += 512) {
            ASSERT_EQ(hb[i], qorcuda::random::lcg::dpr32_randnf(&s)) << i;
            ASSERT_EQ(hc[i], qorcuda::random::lcg::dpr32_randf(&u)) << i;
        }
    }
}

} // namespace
