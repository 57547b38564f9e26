// The generic random API on xoroshiro64** states and the process-wide default state.

#include "qorcuda/qorcurandom1.hpp"

#include "qorcuda/tests/xoroshiro_reference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>

namespace {

using qorcuda::random::xs64ss_state;
namespace qr = qorcuda::random;

// Copied during dynamic initialisation of this translation unit, whose order
// relative to the library's is unspecified.
const xs64ss_state state_seen_at_static_init = qr::global_randstate;

using qorcu_test::ref_next;

// The argument must be odd, since even numbers have no inverse modulo 2^32. An odd a is its own
// inverse modulo 8, so the start is right in 3 bits and each step doubles that: 6, 12, 24, 48.
// Five steps are more than enough for 32 bits.
std::uint32_t inverse_odd(std::uint32_t a)
{
    std::uint32_t x = a; // Newton iteration for the inverse modulo 2^32
    for (int i = 0; i < 5; ++i) x *= 2u - a * x;
    return x;
}

// A state whose next xoroshiro64** output is `out` (the output depends on s[0] only).
xs64ss_state state_giving(std::uint32_t out)
{
    // The output is s[0] times a constant, rotated left by 5, times 5. These lines undo that in
    // reverse order: divide by 5 through its inverse, rotate right by 5, then remove the constant.
    // The nonzero s[1] matters for out = 0, where s[0] becomes 0 and an all-zero state would never
    // leave zero.
    const std::uint32_t x = out * inverse_odd(5u);
    const std::uint32_t y = (x >> 5) | (x << 27);
    return xs64ss_state(y * inverse_odd(0x9E3779BBu), 12345u);
}

class RandomApi : public ::testing::Test {
protected:
    // The default state is shared by the whole process, so it is put back to seed 0 after each
    // test and no test depends on the draws of another.
    void TearDown() override { qr::rand_seed(0u); }
};

TEST_F(RandomApi, GlobalStateIsSeededFromZeroBeforeMain)
{
    // As the initialisation order is unspecified, the copy is sure to hold these values only if
    // the library's state is constant-initialised rather than filled in by code at startup.
    EXPECT_EQ(state_seen_at_static_init.s[0], 0xd9c0799cu);
    EXPECT_EQ(state_seen_at_static_init.s[1], 0xaf362e10u);
}

TEST_F(RandomApi, NullStateUsesAndAdvancesTheGlobalState)
{
    qr::rand_seed(1u);
    const unsigned int expected[] = {3308818989u, 2919225448u, 1885241192u};
    for (unsigned int e : expected) EXPECT_EQ(qr::randui32(nullptr), e);
    // Three rand_next calls on an equal state must end where three null-state draws left the
    // global one, so both advance by one step per call.
    xs64ss_state copy(1u);
    for (int i = 0; i < 3; ++i) qr::rand_next(&copy);
    EXPECT_EQ(qr::global_randstate.s[0], copy.s[0]);
    EXPECT_EQ(qr::global_randstate.s[1], copy.s[1]);

    qr::rand_seed(1u);
    // This step uses up the first output, so the next draw gives the second value of the list
    // above.
    qr::rand_next(nullptr);
    EXPECT_EQ(qr::randui32(nullptr), 2919225448u);
}

TEST_F(RandomApi, ExplicitStateLeavesGlobalStateAlone)
{
    qr::rand_seed(5u);
    const xs64ss_state before = qr::global_randstate;
    xs64ss_state s(9u);
    qr::randf(&s);
    qr::randn(&s);
    qr::randint(0, 3, &s);
    EXPECT_EQ(qr::global_randstate.s[0], before.s[0]);
    EXPECT_EQ(qr::global_randstate.s[1], before.s[1]);
}

TEST_F(RandomApi, UniformsFollowTheOutputs)
{
    xs64ss_state s(77u);
    // The reference starts from the same two words and steps once per draw, so a draw that
    // consumed more or fewer outputs would spoil all later comparisons.
    std::uint32_t ref[2] = {s.s[0], s.s[1]};
    for (int i = 0; i < 1000; ++i) {
        const std::uint32_t r = ref_next(ref);
        if (i % 2 == 0) {
            EXPECT_EQ(qr::randf(&s), static_cast<float>(r) * 2.3283064e-10f);
        } else {
            EXPECT_EQ(qr::rand(&s), static_cast<double>(r) / 4294967296.0);
        }
    }
}

TEST_F(RandomApi, RandfReachesOneAndRandNever)
{
    struct row {
        std::uint32_t out;
        bool randf_is_one;
    };
    // A float holds 24 significant bits. 0xFFFFFF80 lies halfway between 0xFFFFFF00 and 2^32 and
    // rounds to the even one, 2^32, which scales to exactly 1. 0xFFFFFF7F rounds down and stays
    // below 1. A double holds all 32 bits exactly, so rand cannot reach 1.
    const row rows[] = {
        {0xFFFFFFFFu, true}, {0xFFFFFF80u, true}, {0xFFFFFF7Fu, false}, {0x80000000u, false}, {0u, false}};
    for (const row& r : rows) {
        xs64ss_state a = state_giving(r.out);
        xs64ss_state b = a;
        const float f = qr::randf(&a);
        const double d = qr::rand(&b);
        EXPECT_EQ(f == 1.0f, r.randf_is_one) << std::hex << r.out;
        EXPECT_LE(f, 1.0f);
        EXPECT_LT(d, 1.0) << std::hex << r.out;
        EXPECT_EQ(d, static_cast<double>(r.out) / 4294967296.0);
    }
}

TEST_F(RandomApi, RandintTakesBitsOneToSixteen)
{
    struct row {
        std::uint32_t out;
        int lo, hi, expected;
    };
    // For widths up to 65536, k is the output shifted right by one and cut to 16 bits: 0x14 gives
    // 10, and 10 % 7 = 3 on top of lo = 3 gives 6. A reversed range still counts upwards from lo,
    // so (5, 1) gives 5 + 3 = 8.
    const row rows[] = {
        {0x0001FFFEu, 0, 65536, 65535},     // k = 65535 in the widest 16-bit range
        {0xFFFE0001u, 0, 65536, 0},         // bits 0 and 17..31 do not count
        {0x00000014u, 3, 10, 3 + 10 % 7},   // k = 10
        {0x0001FFFEu, 5, 1, 5 + 65535 % 4}, // hi < lo: lo + (k mod |hi - lo|)
        {0x0000000Eu, -10, -20, -10 + 7},   // k = 7 with a width of -10
        {0x0000000Eu, 4, 4, 4},             // zero width gives lo
    };
    for (const row& r : rows) {
        xs64ss_state s = state_giving(r.out);
        EXPECT_EQ(qr::randint(r.lo, r.hi, &s), r.expected) << r.lo << " " << r.hi;
    }
}

TEST_F(RandomApi, RandintRanges)
{
    xs64ss_state s(3u);
    std::set<int> small;
    int widest = 0;
    for (int i = 0; i < 200000; ++i) {
        const int a = qr::randint(-3, 7, &s);
        ASSERT_GE(a, -3);
        ASSERT_LT(a, 7);
        small.insert(a);
        const int b = qr::randint(10, 10 + 1000000, &s);
        ASSERT_GE(b, 10);
        ASSERT_LT(b, 10 + 1000000);
        if (b > widest) widest = b;
        // The reversed bounds give 20 to 24, not 16 to 20.
        const int c = qr::randint(20, 15, &s);
        ASSERT_GE(c, 20);
        ASSERT_LT(c, 25);
    }
    EXPECT_EQ(small.size(), 10u);
    // The whole wide range is reached, not only its first 65536 values.
    EXPECT_GT(widest, 10 + 990000);
}

// Independent reference of a wide draw: whole outputs, those at or above the
// last multiple of the width rejected.
int ref_wide_randint(int lo, int hi, std::uint32_t ref[2])
{
    // The subtraction needs 64 bits, because INT32_MAX - INT32_MIN is 2^32 - 1.
    const std::int64_t width = static_cast<std::int64_t>(hi) - lo;
    const std::uint64_t w = static_cast<std::uint64_t>(width < 0 ? -width : width);
    // Dividing before multiplying gives the largest multiple of w not above 2^32. For w = 65537
    // that is 65535 * 65537 = 4294967295, so a single output value is rejected.
    const std::uint64_t limit = (std::uint64_t{1} << 32) / w * w;
    std::uint64_t r = ref_next(ref);
    while (r >= limit) r = ref_next(ref);
    // The sum is taken unsigned so that it wraps instead of overflowing: for lo = INT32_MIN and a
    // remainder of 2^31 it comes to 0.
    return static_cast<int>(static_cast<std::uint32_t>(lo) + static_cast<std::uint32_t>(r % w));
}

TEST_F(RandomApi, RandintWideRangesFollowTheReference)
{
    struct range {
        int lo, hi;
    };
    // 65537 is the first width that 16 bits cannot cover, and the full int range is the widest
    // one.
    const range ranges[] = {{0, 65537},           {10, 1000010},      {INT32_MIN, INT32_MAX},
                            {INT32_MIN, 1 << 30}, {100, -2000000000}, {-5, INT32_MAX}};
    for (const range& g : ranges) {
        SCOPED_TRACE(testing::Message() << "randint(" << g.lo << ", " << g.hi << ")");
        xs64ss_state s(0xC0FFEEu, 42u);
        std::uint32_t ref[2] = {s.s[0], s.s[1]};
        for (int i = 0; i < 2000; ++i) ASSERT_EQ(qr::randint(g.lo, g.hi, &s), ref_wide_randint(g.lo, g.hi, ref));
        // Equal end states show that the same number of outputs was rejected, not just that the
        // results agreed.
        EXPECT_EQ(s.s[0], ref[0]);
        EXPECT_EQ(s.s[1], ref[1]);
    }
}

TEST_F(RandomApi, RandintRejectsTheIncompleteLastCopyOfAWideRange)
{
    // Width 3 * 2^30: outputs from 3 * 2^30 up would favour the range's first
    // quarter, so such an output is dropped and the next one used.
    const int lo = INT32_MIN, hi = 1 << 30;
    // 0xF0000000 is above the limit 0xC0000000, so the draw must consume two outputs; the copies
    // next and after follow those two steps.
    xs64ss_state s = state_giving(0xF0000000u);
    xs64ss_state next = s;
    qr::randui32(&next);
    xs64ss_state after = next;
    const std::uint32_t second = qr::randui32(&after);
    EXPECT_EQ(qr::randint(lo, hi, &s), static_cast<int>(static_cast<std::uint32_t>(lo) + second % 3221225472u));
    EXPECT_EQ(s.s[0], after.s[0]);
    // An output just below the limit is taken as it is.
    xs64ss_state t = state_giving(3221225471u);
    // The output is the width minus 1, so it lands on the last value of the range.
    EXPECT_EQ(qr::randint(lo, hi, &t), hi - 1);
}

TEST_F(RandomApi, RandintWideRangesAreUnbiased)
{
    // A plain modulus of 32-bit outputs by 3 * 2^30 would put half of the
    // draws in the first third of the range.
    xs64ss_state s(9u);
    const int n = 300000;
    int first_third = 0;
    for (int i = 0; i < n; ++i)
        if (qr::randint(INT32_MIN, 1 << 30, &s) < INT32_MIN + (1 << 30)) ++first_third;
    // The standard error for 300000 draws is about 0.0009, so the tolerance is wide for chance but
    // far too tight for the biased share of one half.
    EXPECT_NEAR(static_cast<double>(first_third) / n, 1.0 / 3.0, 0.005);
}

TEST_F(RandomApi, RandintAtTheIntLimitsDoesNotOverflow)
{
    xs64ss_state s(11u);
    bool upper_half = false;
    for (int i = 0; i < 1000; ++i) {
        const int a = qr::randint(INT32_MIN, INT32_MAX, &s);
        EXPECT_GE(a, INT32_MIN);
        EXPECT_LT(a, INT32_MAX);
        if (a > 0) upper_half = true;
        // A width of 2 takes the 16-bit path, right below the upper int limit.
        const int b = qr::randint(INT32_MAX - 2, INT32_MAX, &s);
        EXPECT_GE(b, INT32_MAX - 2);
        EXPECT_LT(b, INT32_MAX);
    }
    EXPECT_TRUE(upper_half);
}

TEST_F(RandomApi, StateIncrementAddsThenSteps)
{
    xs64ss_state s(0xFFFFFFF0u, 5u);
    qr::rand_state_increment(0x20, &s); // s[0] wraps to 0x10
    // The addition is modulo 2^32 and carries nothing into s[1]; only the step that follows
    // changes that word.
    std::uint32_t ref[2] = {0x10u, 5u};
    ref_next(ref);
    EXPECT_EQ(s.s[0], ref[0]);
    EXPECT_EQ(s.s[1], ref[1]);

    qr::rand_seed(4u);
    xs64ss_state g(4u);
    // A negative increment works through the same wrap, -3 adding 2^32 - 3, and null applies it to
    // the global state.
    qr::rand_state_increment(-3, nullptr);
    qr::rand_state_increment(-3, &g);
    EXPECT_EQ(qr::global_randstate.s[0], g.s[0]);
    EXPECT_EQ(qr::global_randstate.s[1], g.s[1]);
}

TEST_F(RandomApi, StateIncrementGivesDistinctStates)
{
    const xs64ss_state base(8u);
    std::set<std::uint64_t> seen;
    for (int i = 0; i < 4096; ++i) {
        xs64ss_state s = base;
        qr::rand_state_increment(i, &s);
        // Both words are packed into one key. Increments below 2^32 give different s[0] values,
        // and the generator's step is reversible, so it cannot merge two states.
        seen.insert((std::uint64_t(s.s[0]) << 32) | s.s[1]);
    }
    EXPECT_EQ(seen.size(), 4096u);
}

TEST_F(RandomApi, NormalsAreBoxMullerCosineOfTwoUniformsInOrder)
{
    xs64ss_state s(21u);
    std::uint32_t ref[2] = {s.s[0], s.s[1]};
    for (int i = 0; i < 200; ++i) {
        // Each uniform is drawn in a statement of its own because the operands of one expression
        // may be evaluated in either order. The first goes into the logarithm, the second into the
        // cosine.
        const float u1 = static_cast<float>(ref_next(ref)) * 2.3283064e-10f;
        const float u2 = static_cast<float>(ref_next(ref)) * 2.3283064e-10f;
        EXPECT_EQ(qr::randnf(&s), std::sqrt(-2.0f * std::log(u1)) * std::cos(6.2831855f * u2));
        const double v1 = ref_next(ref) / 4294967296.0;
        const double v2 = ref_next(ref) / 4294967296.0;
        EXPECT_EQ(qr::randn(&s), std::sqrt(-2.0 * std::log(v1)) * std::cos(6.283185307179587 * v2));
    }
}

TEST_F(RandomApi, NormalsOfAZeroFirstUniformAreNotFinite)
{
    // An output of 0 makes the first uniform 0, so the logarithm is minus infinity and the root
    // plus infinity, which no cosine factor can bring back to a finite value.
    xs64ss_state a = state_giving(0u);
    EXPECT_FALSE(std::isfinite(qr::randnf(&a)));
    xs64ss_state b = state_giving(0u);
    EXPECT_FALSE(std::isfinite(qr::randn(&b)));
}

} // namespace
