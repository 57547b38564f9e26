// Number text of the output writers: put_g6 gives the bytes of "%1.6g", and
// put_float_exact reads back as the same float.
#include "fractallevelset/formats/text_numbers.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace fls = qorcuda::fractallevelset;

namespace {

// The number writers are checked against the C library: put_g6 against snprintf, put_float_exact
// by reading its text back with strtof, and put_uint against literals. The floats come from
// hard_values, a list of awkward cases, and from generators with fixed seeds, so a failure comes
// back on the next run. Floats are made from and compared as their 32 bits, because a NaN is not
// equal to itself and -0 equals 0.
float from_bits(std::uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

std::uint32_t bits_of(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

std::string printf_g6(float v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%1.6g", static_cast<double>(v));
    return buf;
}

std::string ours_g6(float v)
{
    // Text up to eight bytes over number_text_max still fits here. put_g6 returns the end of what
    // it wrote, so no terminator is needed.
    char buf[fls::number_text_max + 8];
    char* end = fls::put_g6(buf, v);
    return std::string(buf, end);
}

// Floats a formatter gets wrong first: zeros, subnormals, the ends of the
// range, NaNs with payloads and signs, infinities, powers of ten, the switch
// between fixed and exponent notation, and values on either side of a
// rounding boundary at the sixth digit.
std::vector<float> hard_values()
{
    std::vector<float> v = {0.0f,
                            -0.0f,
                            FLT_MIN,
                            -FLT_MIN,
                            FLT_MAX,
                            -FLT_MAX,
                            FLT_EPSILON,
                            1.0f,
                            -1.0f,
                            std::numeric_limits<float>::denorm_min(),
                            -std::numeric_limits<float>::denorm_min(),
                            from_bits(0x007fffffu),
                            from_bits(0x807fffffu),
                            from_bits(0x00400000u),
                            from_bits(0x00000123u),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN(),
                            from_bits(0x7f800001u),
                            from_bits(0xffc00001u),
                            from_bits(0x7fbfffffu),
                            0.5f,
                            0.1f,
                            0.2f,
                            0.3f,
                            1.0f / 3.0f,
                            2.0f / 3.0f};
    // These exponents span the float range: 1e-45 reads as the smallest subnormal and 1e38 is
    // still below FLT_MAX. The second neighbour aims at 2x, which points away from zero for either
    // sign and stays finite even at 2e38.
    for (int e = -45; e <= 38; ++e) {
        const float p = std::strtof(("1e" + std::to_string(e)).c_str(), nullptr);
        for (float x : {p, -p}) {
            v.push_back(x);
            v.push_back(std::nextafter(x, 0.0f));
            v.push_back(std::nextafter(x, 2.0f * x));
        }
    }
    // Ties and near-ties at the seventh significant digit, in both notations.
    const char* mantissas[] = {"1.000005", "1.234565", "9.999995", "9.999985", "5.000005",  "2.500005",
                               "1.999995", "3.141595", "9.999994", "9.999996", "1.0000005", "4.4999995"};
    for (const char* m : mantissas) {
        // At e38 the mantissas above about 3.4 overflow, and strtof returns infinity; its
        // neighbour towards 0 is then FLT_MAX. Both are valid inputs for the comparison.
        for (int e = -44; e <= 38; ++e) {
            const float x = std::strtof((std::string(m) + "e" + std::to_string(e)).c_str(), nullptr);
            for (float y : {x, std::nextafter(x, 0.0f), std::nextafter(x, FLT_MAX), -x}) v.push_back(y);
        }
    }
    // "%g" picks the notation from the exponent after rounding to six digits, with exponent form
    // below -4 or from 6 up. So 999999.4 prints as 999999, while 999999.5 rounds up and prints as
    // 1e+06; the values near 0.0001 try the lower switch.
    for (float x : {999999.5f, 999999.4f, 999999.6f, 99999.95f, 0.0001f, 0.00009999995f, 0.000099999994f, 123456.5f,
                    100000.0f, 1000000.0f, 16777216.0f, 16777215.0f, 8388607.5f})
        for (float y : {x, std::nextafter(x, 0.0f), std::nextafter(x, FLT_MAX), -x}) v.push_back(y);
    return v;
}

TEST(OutputNumbers, G6MatchesPrintfOnHardValues)
{
    for (float x : hard_values()) EXPECT_EQ(ours_g6(x), printf_g6(x)) << "bits 0x" << std::hex << bits_of(x);
}

TEST(OutputNumbers, G6MatchesPrintfOnRandomBitPatterns)
{
    std::mt19937 gen(20261222u);
    long mismatches = 0;
    for (int i = 0; i < 1000000; ++i) {
        // About one pattern in 256 has all exponent bits set, so NaNs and infinities are among the
        // samples.
        const float x = from_bits(static_cast<std::uint32_t>(gen()));
        // The increment sits behind the &&, so each mismatch is counted but only the first five
        // are printed.
        if (ours_g6(x) != printf_g6(x) && ++mismatches <= 5)
            ADD_FAILURE() << "bits 0x" << std::hex << bits_of(x) << ": " << ours_g6(x) << " vs " << printf_g6(x);
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(OutputNumbers, G6MatchesPrintfOnMeshScaleValues)
{
    // Coordinates and normal components: the range a mesh file is made of.
    std::mt19937 gen(7u);
    std::uniform_real_distribution<float> coord(-2.0f, 2.0f);
    for (int i = 0; i < 1000000; ++i) {
        const float x = coord(gen);
        ASSERT_EQ(ours_g6(x), printf_g6(x)) << "bits 0x" << std::hex << bits_of(x);
    }
}

TEST(OutputNumbers, G6NeverExceedsItsBound)
{
    // The sign and the exponent both count towards the bound: -FLT_MIN prints as "-1.17549e-38",
    // 12 characters.
    for (float x : hard_values())
        EXPECT_LE(ours_g6(x).size(), static_cast<std::size_t>(fls::g6_text_max)) << ours_g6(x);
}

TEST(OutputNumbers, ExactTextReadsBackAsTheSameFloat)
{
    std::vector<float> v = hard_values();
    std::mt19937 gen(11u);
    for (int i = 0; i < 1000000; ++i) v.push_back(from_bits(static_cast<std::uint32_t>(gen())));
    for (float x : v) {
        // The round trip is asked of finite values only; a NaN's payload would not survive as
        // text.
        if (!std::isfinite(x)) continue;
        // One byte more than the bound, for the terminator that strtof needs and that is added
        // here after the returned end.
        char buf[fls::number_text_max + 1];
        *fls::put_float_exact(buf, x) = '\0';
        // Compared by bits, so that -0 has to keep its sign.
        ASSERT_EQ(bits_of(std::strtof(buf, nullptr)), bits_of(x)) << buf;
    }
}

TEST(OutputNumbers, UnsignedIntegers)
{
    // The last two are 2^32 - 1 and 2^64 - 1; the latter has 20 digits, the longest a 64-bit value
    // can have.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0"}, {7, "7"}, {4294967295u, "4294967295"}, {18446744073709551615ull, "18446744073709551615"}};
    for (auto const& c : cases) {
        char buf[fls::number_text_max];
        EXPECT_EQ(std::string(buf, fls::put_uint(buf, c.first)), c.second);
    }
}

} // namespace
