// The congruential generators: residues of every seed, null seeds, and the
// end points of their uniforms.

#include "qorcuda/qorcurandlcg.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace {

namespace lcg = qorcuda::random::lcg;

TEST(Lcg, Constants)
{
    EXPECT_EQ(lcg::dpr32_mult, 25137);
    EXPECT_EQ(lcg::dpr32_mod, 1 << 29);
    EXPECT_EQ(lcg::random_dpr64_mult, 1201633l);
    EXPECT_EQ(lcg::random_dpr64_mod, 4294967295l);
    EXPECT_EQ(qor::rand::dpr32_mod, (1 << 30) - 1);
    EXPECT_EQ(qor::rand::dpr64_mod, (1l << 62) - 1);
}

// Residues derived with exact integer arithmetic: the signed wrapping product,
// the remainder with the sign of the dividend, plus the modulus when negative.
TEST(Lcg, Dpr32Residues)
{
    struct row {
        int seed, next;
    };
    // 2^29 divides 2^32, so wrapping the product does not change the residue: INT_MAX behaves like
    // -1, and both give -25137 + 1 + 536870912 = 536845776.
    const row rows[] = {{1, 25138},           {0, 1},       {-1, 536845776}, {-12345, 226554648},
                        {INT_MAX, 536845776}, {INT_MIN, 1}, {15, 377056}};
    for (const row& r : rows) {
        int s = r.seed;
        lcg::dpr32_nextseed(&s);
        EXPECT_EQ(s, r.next) << r.seed;
    }
}

TEST(Lcg, Dpr64Residues)
{
    struct row {
        long seed, next;
    };
    // Here the modulus does not divide 2^64, so the wrapped product matters for extreme seeds.
    // LONG_MAX wraps to 2^63 - 1201633, and adding 1 and reducing gives 2^31 - 1201632 =
    // 2146282016.
    const row rows[] = {{0, 1},
                        {1, 1201634},
                        {-1, 4293765663l},
                        {-987654321987l, 2920748185l},
                        {LONG_MAX, 2146282016l},
                        {LONG_MIN, 2147483648l},
                        {4294967294l, 4293765663l}};
    for (const row& r : rows) {
        long s = r.seed;
        lcg::dpr64_nextseed(&s);
        EXPECT_EQ(s, r.next) << r.seed;
    }
}

TEST(Lcg, ResiduesStayInRangeForNegativeSeeds)
{
    for (int s0 = -100000; s0 < 0; s0 += 7) {
        int s = s0;
        lcg::dpr32_nextseed(&s);
        ASSERT_GE(s, 0);
        ASSERT_LT(s, 1 << 29);
        // The factor spreads the seeds almost down to LONG_MIN: 100000 times it is still just
        // below 2^63, so the product itself does not overflow.
        long l = static_cast<long>(s0) * 92233720368547l;
        lcg::dpr64_nextseed(&l);
        ASSERT_GE(l, 0);
        ASSERT_LE(l, 4294967294l);
    }
}

TEST(Lcg, UniformsComeFromTheNewSeed)
{
    int s = 15;
    // The seed is stepped first and the uniform comes from the result: 15 * 25137 + 1 = 377056.
    EXPECT_EQ(lcg::dpr32_randf(&s), 377056.0f * 1.8626451e-9f);
    EXPECT_EQ(s, 377056);
    long l = 1;
    EXPECT_EQ(lcg::dpr64_randd(&l), 1201634.0 / 4294967294.0);
    EXPECT_EQ(l, 1201634);
    long m = 1;
    EXPECT_EQ(lcg::dpr64_randf(&m), 1201634.0f * 2.3283064e-10f);
    EXPECT_EQ(m, 1201634);
}

TEST(Lcg, UniformsReachOneAndNeverExceedIt)
{
    // As a float, 2^29 - 1 rounds to 2^29, so the scaled value is exactly 1. Code that uses these
    // uniforms must accept 1 as well as 0.
    int s = 312250974; // next seed 2^29 - 1
    EXPECT_EQ(lcg::dpr32_randf(&s), 1.0f);
    EXPECT_EQ(s, (1 << 29) - 1);
    long a = 2600589181l; // next seed 2^32 - 2
    // The double form divides by the largest residue, 4294967294, so that residue gives exactly 1.
    EXPECT_EQ(lcg::dpr64_randd(&a), 1.0);
    long b = 2600589181l;
    EXPECT_EQ(lcg::dpr64_randf(&b), 1.0f);

    int s32 = 99;
    long s64 = -5;
    for (int i = 0; i < 100000; ++i) {
        const float f = lcg::dpr32_randf(&s32);
        ASSERT_GE(f, 0.0f);
        ASSERT_LE(f, 1.0f);
        const double d = lcg::dpr64_randd(&s64);
        ASSERT_GE(d, 0.0);
        ASSERT_LE(d, 1.0);
    }
}

TEST(Lcg, NullSeeds)
{
    lcg::dpr32_nextseed(nullptr);
    lcg::dpr64_nextseed(nullptr);
    for (int i = 0; i < 3; ++i) {
        // With no seed to write back, every call returns the same value. The 32-bit form yields
        // 25138, the step of seed 1, while the 64-bit forms yield 1, the step of seed 0.
        EXPECT_EQ(lcg::dpr32_randf(nullptr), 25138.0f * 1.8626451e-9f);
        EXPECT_EQ(lcg::dpr64_randd(nullptr), 1.0 / 4294967294.0);
        EXPECT_EQ(lcg::dpr64_randf(nullptr), 2.3283064e-10f);
    }
    int one = 1;
    const float n1 = lcg::dpr32_randnf(&one);
    EXPECT_EQ(lcg::dpr32_randnf(nullptr), n1);
    EXPECT_EQ(lcg::dpr32_randnf(nullptr), n1);
}

TEST(Lcg, NormalUsesTwoStepsAndWritesTheSeedBack)
{
    int s = 1234;
    int t = 1234;
    // The order matters: the first uniform goes into the logarithm and the second into the cosine.
    // Both seeds must end at the same place after two steps.
    const float u1 = lcg::dpr32_randf(&t);
    const float u2 = lcg::dpr32_randf(&t);
    EXPECT_EQ(lcg::dpr32_randnf(&s), std::sqrt(-2.0f * std::log(u1)) * std::cos(6.2831855f * u2));
    EXPECT_EQ(s, t);

    int z = 156125487; // 25137 * z + 1 = 0 (mod 2^29): the first uniform is 0
    // The logarithm of 0 is -infinity, which makes the square root infinite.
    EXPECT_FALSE(std::isfinite(lcg::dpr32_randnf(&z)));
}

} // namespace
