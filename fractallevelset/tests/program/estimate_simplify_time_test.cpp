// The simplifier's share of the estimated time: none without it, more with
// more triangles coming in, less over more workers, and its second pass
// bounded by twice the target.

#include "fractallevelset/program/estimate.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qorcuda::fractallevelset;

TEST(EstimateSimplifyTime, FollowsTheTrianglesAndTheWorkers)
{
    EXPECT_EQ(simplify_seconds(0, 1000, 4), 0.0);
    EXPECT_EQ(simplify_seconds(1e6, 0, 4), 0.0);
    const double base = simplify_seconds(1e7, 1e6, 4);
    EXPECT_GT(base, 0.0);
    EXPECT_GT(simplify_seconds(2e7, 1e6, 4), base);
    EXPECT_LT(simplify_seconds(1e7, 1e6, 8), base);
    EXPECT_GT(simplify_seconds(1e7, 2e6, 4), base);
    // The second pass takes what the first kept: at most every triangle.
    EXPECT_EQ(simplify_seconds(1e6, 5e6, 4), simplify_seconds(1e6, 1e7, 4));
    // No worker count below one.
    EXPECT_EQ(simplify_seconds(1e6, 1e5, 0), simplify_seconds(1e6, 1e5, 1));
}

} // namespace
