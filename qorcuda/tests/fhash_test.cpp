// Float hashes: values derived by emulating the single-precision steps
// exactly, symmetry, period and range.

#include "qorcuda/qorcufhash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

namespace fh = qorcuda::random::fhash;

// Copying the bytes reads the representation without breaking aliasing rules. Comparing the bits
// catches a difference in the last place and tells -0.0 from 0.
std::uint32_t bits(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

TEST(Fhash, KnownValues)
{
    struct row {
        float x;
        std::uint32_t hash;
    };
    const row rows[] = {{0.0f, 0x3f24a8c1u},       {1.0f, 0x3f553261u},     {0.5f, 0x3f4ea4a9u},
                        {2.25f, 0x3f69d495u},      {123.456f, 0x3e401a37u}, {9999.5f, 0x3d12a305u},
                        {12345.678f, 0x3ddf6fd2u}, {-3.75f, 0x3dcfd220u}};
    for (const row& r : rows) EXPECT_EQ(bits(fh::fhash1d_su(r.x)), r.hash) << r.x;
    EXPECT_EQ(bits(fh::fhash3d_su(1.0f, 2.0f, 3.0f)), 0x3f0dab9fu);
    EXPECT_EQ(bits(fh::fhash3d_su(-0.5f, 10.25f, 7.0f)), 0x3e2816f0u);
    EXPECT_EQ(bits(fh::fhash4d_su(1.0f, 2.0f, 3.0f, 4.0f)), 0x3f523a2au);
    EXPECT_EQ(bits(fh::fhash4d_su(0.125f, -8.0f, 300.5f, 2.0f)), 0x3f0a3055u);
}

TEST(Fhash, SymmetricPeriodicAndInRange)
{
    // The sums stay below 2^14, where a float still has 10 fractional bits; multiples of 1/64 need
    // 6. A rounded sum would be another input and could hash differently.
    for (int i = 0; i < 6000 * 64; i += 37) {
        // Multiples of 1/64 below 6000: x + 10000 is exact in single precision.
        const float x = static_cast<float>(i) / 64.0f;
        const float h = fh::fhash1d_su(x);
        ASSERT_EQ(fh::fhash1d_su(-x), h) << x;
        ASSERT_EQ(fh::fhash1d_su(x + 10000.0f), h) << x;
        ASSERT_GE(h, 0.0f);
        ASSERT_LT(h, 1.0f);
    }
    // These inputs are large and mostly not exact after adding 10000, so only the range is checked
    // here: 0 may occur, 1 may not.
    for (float x = -1.0e7f; x < 1.0e7f; x += 12345.67f) {
        const float h = fh::fhash1d_su(x);
        ASSERT_GE(h, 0.0f);
        ASSERT_LT(h, 1.0f);
        // The four-argument form gets mixed signs and magnitudes to check its bounds as well.
        const float h4 = fh::fhash4d_su(x, 0.5f * x, 3.0f, -x);
        ASSERT_GE(h4, 0.0f);
        ASSERT_LT(h4, 1.0f);
    }
}

} // namespace
