// SplitMix and xoroshiro generators against values derived independently from
// the published reference algorithms, and the jump against the 2^64-th power
// of the generator's GF(2) transition matrix.

#include "qorcuda/qorcu_device.hpp"
#include "qorcuda/qorcusplitmix.hpp"
#include "qorcuda/qorxoroshiro.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

using namespace qorcuda::random::xoroshiro;

TEST(SplitMix, Splitmix64MatchesPublishedSequenceForSeed1234567)
{
    // The long expected values and the sum below rely on unsigned long being 64 bits wide.
    unsigned long s = 1234567ul;
    const unsigned long expected[] = {6457827717110365317ul, 3203168211198807973ul, 9817491932198370423ul,
                                      4593380528125082431ul, 16408922859458223821ul};
    for (unsigned long e : expected) EXPECT_EQ(splitmix64_nextint(&s), e);
    // The state advances by the plain increment once per call and the mixing touches only the
    // returned value, so five calls leave the seed plus five increments, modulo 2^64.
    EXPECT_EQ(s, 1234567ul + 5ul * 0x9E3779B97F4A7C15ul);
}

TEST(SplitMix, Splitmix64NextOnlyAddsTheIncrement)
{
    // All ones is -1 modulo 2^64, so the sum is the increment less one: a final 7C15 becomes 7C14.
    unsigned long s = 0xFFFFFFFFFFFFFFFFul;
    splitmix64_next(&s);
    EXPECT_EQ(s, 0x9E3779B97F4A7C14ul); // wraps
}

TEST(SplitMix, Splitmix32FromZero)
{
    unsigned int s = 0u;
    const unsigned int expected[] = {0x64625032u, 0xd9c0799cu, 0xaf362e10u, 0x7fa88912u};
    for (unsigned int e : expected) EXPECT_EQ(splitmix32_next(&s), e);
    EXPECT_EQ(s, 4u * 0x9E3779B9u);
}

TEST(Xoroshiro64, ConstructorsAndSeeding)
{
    const xs64ss_state zero;
    EXPECT_EQ(zero.s[0], 0u);
    EXPECT_EQ(zero.s[1], 0u);
    const xs64ss_state ab(7u, 9u);
    EXPECT_EQ(ab.s[0], 7u);
    EXPECT_EQ(ab.s[1], 9u);

    struct row {
        unsigned int seed, s0, s1;
    };
    // For seed 0 the two words are the second and third values of the Splitmix32FromZero test; the
    // first one, 0x64625032, does not enter the state.
    const row rows[] = {{0u, 0xd9c0799cu, 0xaf362e10u},
                        {1u, 0x14e498f0u, 0xd20ea1fdu},
                        {2u, 0xaac14680u, 0xf8100972u},
                        {0xDEADBEEFu, 0x1220ef43u, 0x65ff1ee2u}};
    for (const row& r : rows) {
        const xs64ss_state s(r.seed);
        EXPECT_EQ(s.s[0], r.s0) << r.seed;
        EXPECT_EQ(s.s[1], r.s1) << r.seed;
    }
    // Seeding is a constant expression: the process-wide state needs no dynamic initialisation.
    constexpr xs64ss_state at_compile_time(0u);
    static_assert(at_compile_time.s[0] == 0xd9c0799cu, "seeded at compile time");
}

TEST(Xoroshiro64, SequencesFromSeeds)
{
    struct row {
        unsigned int seed;
        std::array<unsigned int, 10> out;
    };
    const row rows[] = {{0u,
                         {4273641670u, 937223375u, 2149736408u, 2125988915u, 2210752428u, 2536896367u, 1604120509u,
                          134020496u, 134929853u, 2345110888u}},
                        {1u,
                         {3308818989u, 2919225448u, 1885241192u, 3139914966u, 3594440599u, 2067271137u, 763742545u,
                          1994272829u, 276568264u, 444967413u}},
                        {0xDEADBEEFu,
                         {1451661050u, 71059589u, 917974605u, 1265167733u, 1707133061u, 2822712055u, 1949637461u,
                          3992900524u, 3456313585u, 565332278u}}};
    for (const row& r : rows) {
        // In the reference step the output is computed from s[0] before the state moves, so the
        // first value checks s[0] alone and the later ones check the update of both words.
        xs64ss_state s(r.seed);
        for (unsigned int e : r.out) EXPECT_EQ(xs64ss_next(&s), e) << r.seed;
    }
}

TEST(Xoroshiro128, ConstructorsAndSeeding)
{
    const xs128pp_state zero;
    EXPECT_EQ(zero.s[0], 0ul);
    EXPECT_EQ(zero.s[1], 0ul);
    const xs128pp_state ab(3ul, 4ul);
    EXPECT_EQ(ab.s[0], 3ul);
    EXPECT_EQ(ab.s[1], 4ul);
    const xs128pp_state s0(0ul);
    // These are the second and third SplitMix64 outputs for seed 0, so the 64-bit seeding also
    // leaves out the first output.
    EXPECT_EQ(s0.s[0], 0x6e789e6aa1b965f4ul);
    EXPECT_EQ(s0.s[1], 0x06c45d188009454ful);
    const xs128pp_state s1(1ul);
    EXPECT_EQ(s1.s[0], 0xbeeb8da1658eec67ul);
    EXPECT_EQ(s1.s[1], 0xf893a2eefb32555eul);
}

TEST(Xoroshiro128, SequencesFromStates)
{
    xs128pp_state a(0ul);
    const unsigned long ea[] = {0x753cfb8321c2ab43ul, 0xf77373150cfdc669ul, 0x7bfb97aedec6f296ul,
                                0xb1ea5305648f7ed0ul, 0xdda86e4404f48b5bul, 0x56355ff08b4c6245ul};
    for (unsigned long e : ea) EXPECT_EQ(xs128pp_next(&a), e);

    // Small words make the step traceable by hand. The first output is 1 + 2 = 3. Then s1 becomes
    // 1 ^ 2 = 3, the new s[0] is 2^24 ^ 3 ^ (3 << 16) = 0x1030003, the new s[1] is 3 << 37 =
    // 0x6000000000, and their sum is the second value, 0x6001030003.
    xs128pp_state b(1ul, 2ul);
    const unsigned long eb[] = {
        0x3ul, 0x6001030003ul, 0x20c102c302000c03ul, 0x810180670d23ad61ul, 0x26d13a4941333a42ul, 0x538a501c02f58b2eul};
    for (unsigned long e : eb) EXPECT_EQ(xs128pp_next(&b), e);
}

TEST(Xoroshiro128, RotlRotates)
{
    // Bit 63 must come back as bit 0 while bit 0 moves to bit 1, which gives 3; a plain shift
    // would give 2.
    EXPECT_EQ(xs128pp_rotl(0x8000000000000001ul, 1), 0x3ul);
    EXPECT_EQ(xs128pp_rotl(0x0123456789abcdeful, 24), 0x6789abcdef012345ul);
    EXPECT_EQ(xs128pp_rotl(1ul, 63), 0x8000000000000000ul);
}

TEST(Xoroshiro, ZeroStateStaysZero)
{
    // Zero is a fixed point: the step uses only XOR, shifts and rotations, which map 0 to 0, and
    // the outputs are then 0 too. A generator left unseeded therefore returns zeros for good.
    xs64ss_state a;
    xs128pp_state b;
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(xs64ss_next(&a), 0u);
        EXPECT_EQ(xs128pp_next(&b), 0ul);
    }
    xs128pp_jump(&b);
    EXPECT_EQ(b.s[0], 0ul);
    EXPECT_EQ(b.s[1], 0ul);
    EXPECT_EQ(a.s[0] | a.s[1], 0u);
}

TEST(Xoroshiro, GlobalStatesZeroUntilSeeded)
{
    // These checks must run before anything else seeds the process-wide states, so a test that
    // does so has to restore them, as this one does at its end.
    EXPECT_EQ(xs64ss_globalstate.s[0] | xs64ss_globalstate.s[1], 0u);
    EXPECT_EQ(xs128pp_globalstate.s[0] | xs128pp_globalstate.s[1], 0ul);

    xs64ss_seed(2u);
    xs128pp_seed(1ul);
    EXPECT_EQ(xs64ss_globalstate.s[0], 0xaac14680u);
    EXPECT_EQ(xs64ss_globalstate.s[1], 0xf8100972u);
    EXPECT_EQ(xs128pp_globalstate.s[0], 0xbeeb8da1658eec67ul);
    EXPECT_EQ(xs128pp_globalstate.s[1], 0xf893a2eefb32555eul);

    // Back to zero, so that the first two checks also hold when the tests are repeated in the same
    // process.
    xs64ss_globalstate = xs64ss_state();
    xs128pp_globalstate = xs128pp_state();
}

// --- the jump as a power of the GF(2) transition matrix ---

// A 128-bit vector: bit j of the state is bit j of s[0] for j < 64, else bit j - 64 of s[1].
struct bits128 {
    std::uint64_t w[2];
};

// A 128 x 128 matrix over GF(2), held by columns.
struct gf2matrix {
    std::array<bits128, 128> col;
};

// Matrix times vector over GF(2): the product is the XOR of the columns whose bit is set in v. Bit
// j = 70, for instance, is bit 6 of w[1].
bits128 apply(const gf2matrix& m, const bits128& v)
{
    bits128 r{{0, 0}};
    for (int j = 0; j < 128; ++j) {
        if ((v.w[j / 64] >> (j % 64)) & 1u) {
            r.w[0] ^= m.col[j].w[0];
            r.w[1] ^= m.col[j].w[1];
        }
    }
    return r;
}

gf2matrix multiply(const gf2matrix& a, const gf2matrix& b)
{
    gf2matrix r;
    // Column j of a product is a applied to column j of b. The result is built in r, so a and b
    // may be the same matrix, as in the squarings below.
    for (int j = 0; j < 128; ++j) r.col[j] = apply(a, b.col[j]);
    return r;
}

// The state transition written out from the reference algorithm, not from the code under test.
bits128 reference_step(bits128 v)
{
    auto rotl = [](std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); };
    const std::uint64_t s0 = v.w[0];
    std::uint64_t s1 = v.w[1];
    s1 ^= s0;
    return bits128{{rotl(s0, 24) ^ s1 ^ (s1 << 16), rotl(s1, 37)}};
}

gf2matrix transition_matrix()
{
    gf2matrix m;
    for (int j = 0; j < 128; ++j) {
        bits128 e{{0, 0}};
        e.w[j / 64] = std::uint64_t(1) << (j % 64);
        // The step is linear over GF(2), so its images of the 128 unit vectors, taken as columns,
        // describe it completely.
        m.col[j] = reference_step(e);
    }
    return m;
}

TEST(Xoroshiro128, TransitionMatrixPowersMatchRepeatedSteps)
{
    // Checks the matrix method itself: M^(2^10) equals 1024 steps.
    gf2matrix p = transition_matrix();
    // Each pass squares p and doubles the exponent: 1, 2, 4, up to 1024 after ten passes.
    for (int i = 0; i < 10; ++i) p = multiply(p, p);
    xs128pp_state s(0x0123456789abcdeful, 0xfedcba9876543210ul);
    const bits128 predicted = apply(p, bits128{{s.s[0], s.s[1]}});
    for (int i = 0; i < 1024; ++i) xs128pp_next(&s);
    EXPECT_EQ(s.s[0], predicted.w[0]);
    EXPECT_EQ(s.s[1], predicted.w[1]);
}

TEST(Xoroshiro128, JumpEqualsTwoToThe64Steps)
{
    gf2matrix p = transition_matrix();
    // 64 squarings reach M^(2^64), a distance that could not be stepped through one call at a
    // time.
    for (int i = 0; i < 64; ++i) p = multiply(p, p);
    const xs128pp_state starts[] = {xs128pp_state(1ul, 2ul), xs128pp_state(0ul),
                                    xs128pp_state(0xdeadbeefcafef00dul, 0x1ul)};
    // s is a copy, as the jump changes it in place; the prediction has to be taken first.
    for (xs128pp_state s : starts) {
        const bits128 predicted = apply(p, bits128{{s.s[0], s.s[1]}});
        xs128pp_jump(&s);
        EXPECT_EQ(s.s[0], predicted.w[0]);
        EXPECT_EQ(s.s[1], predicted.w[1]);
    }
}

// --- host and device agree ---

QORCU_GLOBAL void seed_states_kf(unsigned int* out, int n)
{
    const long t = qorcuda::qorcu_thread_index();
    // The launch starts 3 * 128 = 384 threads for n = 300, so threads 300 to 383 must leave before
    // they write past the 4 * n words.
    if (t >= n) return;
    const xs64ss_state s(static_cast<unsigned int>(t) * 7919u);
    xs128pp_state w(static_cast<unsigned long>(t) * 104729ul);
    out[4 * t + 0] = s.s[0];
    out[4 * t + 1] = s.s[1];
    const unsigned long r = xs128pp_next(&w);
    out[4 * t + 2] = static_cast<unsigned int>(r);
    out[4 * t + 3] = static_cast<unsigned int>(r >> 32);
}

// On the host backend the kernel runs the same compiled seeding: this checks
// the launch and copy path; the seeding itself is checked against the
// reference above.
TEST(Xoroshiro, SeedingLaunchAndCopyPathKeepsHostStates)
{
    const int n = 300;
    unsigned int* d = nullptr;
    ASSERT_EQ(qorcuda::device::malloc_n(&d, 4 * n), qorcuda::device::success);
    qorcuda::qorcu_launch(seed_states_kf, 3, 128, d, n);
    ASSERT_EQ(qorcuda::device::get_last_error(), qorcuda::device::success);
    std::vector<unsigned int> h(4 * n);
    qorcuda::device::memcpy(h.data(), d, sizeof(unsigned int) * 4 * n, qorcuda::device::copy_device_to_host);
    qorcuda::device::free(d);
    for (int t = 0; t < n; ++t) {
        const xs64ss_state s(static_cast<unsigned int>(t) * 7919u);
        xs128pp_state w(static_cast<unsigned long>(t) * 104729ul);
        const unsigned long r = xs128pp_next(&w);
        EXPECT_EQ(h[4 * t + 0], s.s[0]);
        EXPECT_EQ(h[4 * t + 1], s.s[1]);
        EXPECT_EQ(h[4 * t + 2], static_cast<unsigned int>(r));
        EXPECT_EQ(h[4 * t + 3], static_cast<unsigned int>(r >> 32));
    }
}

} // namespace
