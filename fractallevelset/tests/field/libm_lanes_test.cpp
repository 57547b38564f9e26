// The lanes of the C library's functions against the library, bit for bit,
// over a stride through every float (the whole sweep is bench's
// libm_lanes_check), and the check that decides whether the field uses them.
#include "fractallevelset/field/field_settings.hpp"
#include "fractallevelset/field/libm_lanes.hpp"
#include "fractallevelset/field/libm_lanes_inputs.hpp"

#include <gtest/gtest.h>

#include <math.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace fls = qorcuda::fractallevelset;
using qorcuda::cuvec3f;

namespace {

float from_bits(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

uint32_t bits_of(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// A field value as the tests hold it: every bit, except that a NaN is any
// NaN. The field's NaNs (0 / 0 at the origin, carried through the update)
// take their sign from the order the compiler gives the operands of a
// product or sum, which changes with the build's flags, for the scalar form
// too; every stage classifies a NaN as 0 and drops what it touches whatever
// its sign.
uint32_t value_bits(float f) { return f != f ? 0x7fc00000u : bits_of(f); }

// Every stride-th bit pattern from start, all signs, zeros, subnormals,
// infinities and NaNs included.
std::vector<float> strided_floats(uint32_t stride, uint32_t start)
{
    std::vector<float> v;
    for (uint64_t u = start; u < (uint64_t{1} << 32); u += stride) v.push_back(from_bits(uint32_t(u)));
    return v;
}

// The first inputs whose lane value differs from the library's, as text.
template <typename Library>
std::string differences(std::vector<float> const& a, std::vector<float> const& b, std::vector<float> const& out,
                        Library library)
{
    std::string t;
    int shown = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        const float want = b.empty() ? library(a[i], 0.0f) : library(a[i], b[i]);
        if (bits_of(out[i]) != bits_of(want) && shown++ < 4)
            t += "\n  input " + std::to_string(bits_of(a[i])) +
                 (b.empty() ? "" : ", " + std::to_string(bits_of(b[i]))) + ": lanes " +
                 std::to_string(bits_of(out[i])) + " library " + std::to_string(bits_of(want));
    }
    return t;
}

class LibmLanes : public ::testing::Test {
protected:
    void TearDown() override
    {
        fls::libm_lanes_fault_for_test(0);
        fls::field_simd_choose(-1);
    }
};

} // namespace

TEST_F(LibmLanes, OneArgumentFunctionsOnAStrideThroughEveryFloat)
{
    const std::vector<float> x = strided_floats(521, 7);
    std::vector<float> out(x.size());
    fls::libm_lanes_acosf(x.data(), out.data(), long(x.size()));
    EXPECT_EQ(differences(x, {}, out, [](float a, float) { return ::acosf(a); }), "") << "acosf";
    fls::libm_lanes_sinf(x.data(), out.data(), long(x.size()));
    EXPECT_EQ(differences(x, {}, out, [](float a, float) { return ::sinf(a); }), "") << "sinf";
    EXPECT_EQ(differences(x, {}, out,
                          [](float a, float) {
                              float s, c;
                              ::sincosf(a, &s, &c);
                              return s;
                          }),
              "")
        << "sincosf's sine";
    fls::libm_lanes_cosf(x.data(), out.data(), long(x.size()));
    EXPECT_EQ(differences(x, {}, out, [](float a, float) { return ::cosf(a); }), "") << "cosf";
}

TEST_F(LibmLanes, PowfAtTheIntegerPowersAndOtherExponents)
{
    const std::vector<float> bases = strided_floats(8191, 3);
    std::vector<float> x, y;
    for (int e = 2; e <= 16; ++e)
        for (float b : bases) {
            x.push_back(b);
            y.push_back(float(e));
        }
    // Fractional and negative exponents, and exponents near the overflow and
    // underflow of the result.
    for (float e : {3.5f, 0.5f, -1.0f, -8.0f, 7.25f, 1e-3f, 40.0f, 126.5f})
        for (size_t i = 0; i < bases.size(); i += 7) {
            x.push_back(bases[i]);
            y.push_back(e);
        }
    std::vector<float> out(x.size());
    fls::libm_lanes_powf(x.data(), y.data(), out.data(), long(x.size()));
    EXPECT_EQ(differences(x, y, out, [](float a, float b) { return ::powf(a, b); }), "");
}

TEST_F(LibmLanes, Atan2fOnPairsOfEveryKind)
{
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> s = strided_floats(2053, 11);
    std::vector<float> y, x;
    for (size_t i = 0; i < s.size(); ++i) {
        y.push_back(s[i]);
        x.push_back(s[(i * 7919 + 13) % s.size()]);
    }
    // Every strided y against x = 1 (the library's own branch), -1, zeros
    // and infinities, and every strided x against zeros and infinities.
    for (float a : {0.0f, -0.0f, inf, -inf})
        for (float b : s) {
            y.push_back(a);
            x.push_back(b);
        }
    for (float b : {1.0f, -1.0f, 0.0f, -0.0f, inf, -inf})
        for (float a : s) {
            y.push_back(a);
            x.push_back(b);
        }
    // Quotients near 2^60 and 2^-60 and beyond the float range, x = 1, zeros,
    // infinities, NaN, the field's range.
    const float special[] = {0.0f,     -0.0f,     1.0f,      -1.0f,  0x1p60f,
                             0x1p-60f, -0x1p-61f, 3.0f,      -2.5f,  1e-30f,
                             inf,      -inf,      0x1p-149f, -3e38f, std::numeric_limits<float>::quiet_NaN()};
    for (float a : special)
        for (float b : special) {
            y.push_back(a);
            x.push_back(b);
        }
    for (int i = 0; i < 20000; ++i) {
        y.push_back(float(i % 201 - 100) * 0.0173f);
        x.push_back(float(i / 201 - 50) * 0.0311f);
    }
    std::vector<float> out(y.size());
    fls::libm_lanes_atan2f(y.data(), x.data(), out.data(), long(y.size()));
    EXPECT_EQ(differences(y, x, out, [](float a, float b) { return ::atan2f(a, b); }), "");
}

TEST_F(LibmLanes, TheCheckInputsCoverEveryFunction)
{
    for (fls::libm_function f :
         {fls::libm_function::acosf, fls::libm_function::atan2f, fls::libm_function::powf, fls::libm_function::sinf}) {
        EXPECT_GT(fls::libm_check_inputs(f, 0).size(), 10000u);
        if (f == fls::libm_function::atan2f || f == fls::libm_function::powf) {
            EXPECT_EQ(fls::libm_check_inputs(f, 0).size(), fls::libm_check_inputs(f, 1).size());
        }
    }
    const std::vector<float> px = fls::libm_check_points(0);
    EXPECT_EQ(px.size(), fls::libm_check_points(1).size());
    EXPECT_EQ(px.size(), fls::libm_check_points(2).size());
}

TEST_F(LibmLanes, TheLanesAgreeWithThisMachinesLibrary)
{
    // The build machine's library is the one the lanes follow; another
    // library would make this fail, and the field fall back (below).
    EXPECT_EQ(fls::libm_lanes_agree(), 1);
    EXPECT_EQ(fls::field_trig_lanes_in_use(), 1);
}

TEST_F(LibmLanes, LanesThatDifferAreNotUsed)
{
    fls::libm_lanes_fault_for_test(1);
    // The seam reaches the lanes: powf is off somewhere, and so is the field.
    const std::vector<float> x = {0.3f, 1.7f, 2.0f, 9.5f, 1e-3f, 0.9f, 1.1f, 3.0f, 0.7f};
    const std::vector<float> eight(x.size(), 8.0f);
    std::vector<float> out(x.size());
    fls::libm_lanes_powf(x.data(), eight.data(), out.data(), long(x.size()));
    EXPECT_NE(differences(x, eight, out, [](float a, float b) { return ::powf(a, b); }), "");
    const std::vector<float> px = fls::libm_check_points(0), py = fls::libm_check_points(1),
                             pz = fls::libm_check_points(2);
    const int n = static_cast<int>(px.size());
    const fls::field_settings f = fls::reference_field(fls::main_functionpars{64, 2.0f, 10.0f});
    std::vector<float> lanes(px.size()), host(px.size()), scalar(px.size());
    fls::field_trig_values_lanes(f, px.data(), py.data(), pz.data(), n, lanes.data());
    fls::field_values_scalar(f, px.data(), py.data(), pz.data(), n, scalar.data());
    int moved = 0;
    for (int i = 0; i < n; ++i) moved += bits_of(lanes[i]) != bits_of(scalar[i]) ? 1 : 0;
    EXPECT_GT(moved, 0);
    // The check finds the difference and the field runs point by point.
    EXPECT_EQ(fls::libm_lanes_agree(), 0);
    EXPECT_EQ(fls::field_trig_lanes_in_use(), 0);
    fls::field_values_host(f, px.data(), py.data(), pz.data(), n, host.data());
    for (int i = 0; i < n; ++i) ASSERT_EQ(value_bits(host[i]), value_bits(scalar[i])) << i;
    // Mended, the lanes are used again.
    fls::libm_lanes_fault_for_test(0);
    EXPECT_EQ(fls::field_trig_lanes_in_use(), 1);
}

TEST_F(LibmLanes, EveryInstructionSetGivesTheScalarFloats)
{
    // Where an instruction set's lanes round otherwise than the library
    // (without fused multiply-add, say) the check turns them down; either
    // way the field's values are the scalar form's.
    const char* names[32];
    const int count = fls::field_simd_targets(names, 32);
    const std::vector<float> px = fls::libm_check_points(0), py = fls::libm_check_points(1),
                             pz = fls::libm_check_points(2);
    const int n = static_cast<int>(px.size());
    for (int t = 0; t < count; ++t) {
        ASSERT_EQ(fls::field_simd_choose(t), 1);
        for (float power : {8.0f, 3.0f, 2.5f}) {
            fls::field_settings f = fls::reference_field(fls::main_functionpars{40, 2.0f, 10.0f});
            f.power = power;
            std::vector<float> host(px.size()), scalar(px.size());
            fls::field_values_host(f, px.data(), py.data(), pz.data(), n, host.data());
            fls::field_values_scalar(f, px.data(), py.data(), pz.data(), n, scalar.data());
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(value_bits(host[i]), value_bits(scalar[i]))
                    << names[t] << " power " << power << " point " << i;
        }
    }
}

TEST_F(LibmLanes, TheCheckTellsTheVariantWithoutFusedMultiplyAddApart)
{
    // On a processor with FMA the library runs its fused variant; lanes that
    // multiply and add apart (SSE4) give other floats on a few of the check's
    // inputs, and the check turns them down.
    if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no FMA";
    const char* names[32];
    const int count = fls::field_simd_targets(names, 32);
    for (int t = 0; t < count; ++t) {
        if (std::string(names[t]) != "SSE4") continue;
        ASSERT_EQ(fls::field_simd_choose(t), 1);
        EXPECT_EQ(fls::libm_lanes_agree(), 0);
        ASSERT_EQ(fls::field_simd_choose(-1), 1);
        EXPECT_EQ(fls::libm_lanes_agree(), 1);
        return;
    }
    GTEST_SKIP() << "no SSE4 target";
}
