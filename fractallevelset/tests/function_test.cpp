// The power-8 bulb field.
#include "fractallevelset/qorcufracls_function.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace fls = qorcuda::fractallevelset;
using qorcuda::cuvec3f;

namespace {

fls::main_functionpars selftest_pars() { return fls::main_functionpars{64, 2.0f, 10.0f}; }

} // namespace

TEST(MainFunction, WithoutIterationsIsDistanceMinusThreshold)
{
    const cuvec3f points[] = {{0.0f, 0.0f, 0.0f}, {0.3f, -0.4f, 1.2f}, {-5.0f, 2.0f, 0.25f}};
    for (int maxiter : {0, -1, -100}) {
        const fls::main_functionpars fp{maxiter, 0.7f, 10.0f};
        for (const cuvec3f& p : points)
            EXPECT_EQ(fls::main_function(p, fp), qorcuda::cuvec3f_norm(p) - 0.7f) << maxiter;
    }
}

TEST(MainFunction, BeyondBailoutReturnsWithoutUpdate)
{
    const fls::main_functionpars fp = selftest_pars();
    const cuvec3f far[] = {{11.0f, 0.0f, 0.0f}, {-7.0f, 8.0f, 3.0f}, {0.0f, 10.000001f, 0.0f}};
    for (const cuvec3f& p : far) EXPECT_EQ(fls::main_function(p, fp), qorcuda::cuvec3f_norm(p) - 2.0f);
}

TEST(MainFunction, MagnitudeEqualToBailoutIsIterated)
{
    // On the y axis z stays on the axis: one update y = 10^8 + 10, then bail-out.
    const float y = 100000000.0f + 10.0f;
    EXPECT_EQ(fls::main_function(cuvec3f(0.0f, 10.0f, 0.0f), selftest_pars()), y - 2.0f);
}

TEST(MainFunction, OriginIsNaN)
{
    for (int maxiter : {1, 64}) {
        const fls::main_functionpars fp{maxiter, 2.0f, 10.0f};
        EXPECT_TRUE(std::isnan(fls::main_function(cuvec3f(0.0f, 0.0f, 0.0f), fp))) << maxiter;
    }
}

TEST(MainFunction, PositiveYAxisFollowsTheRealIteration)
{
    const fls::main_functionpars fp = selftest_pars();
    // 1.5^8 + 1.5 = 27.12890625 bails out on the next pass.
    EXPECT_EQ(fls::main_function(cuvec3f(0.0f, 1.5f, 0.0f), fp), 25.12890625f);
    // Negative zeros change phi (atan2 gives -pi) but not the result on the axis.
    EXPECT_EQ(fls::main_function(cuvec3f(-0.0f, 1.5f, -0.0f), fp), 25.12890625f);
    // 0.5 converges to the fixed point of y = y^8 + 0.5.
    EXPECT_NEAR(fls::main_function(cuvec3f(0.0f, 0.5f, 0.0f), fp), -1.49583f, 1e-5f);
}

TEST(MainFunction, SignSeparatesInsideFromOutside)
{
    const fls::main_functionpars fp = selftest_pars();
    EXPECT_LT(fls::main_function(cuvec3f(0.1f, 0.2f, -0.15f), fp), 0.0f);
    EXPECT_GT(fls::main_function(cuvec3f(1.1f, 0.9f, 0.8f), fp), 0.0f);
}
