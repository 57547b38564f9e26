// The direct pipeline's helpers: the triangle bag's filters and the memory
// the mesher's buffers take.

#include "fractallevelset/direct/direct_memory.hpp"
#include "fractallevelset/direct/triangle_bag.hpp"
#include "fractallevelset/qorcufracls_bagoftriangles.hpp"
#include "qorbase/host_memory.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace qorcuda::fractallevelset;

// Checks that drop_nonfinite_triangles removes bad triangles while keeping the order of the rest,
// and that estimate_memory gives the expected byte counts for a large grid in two operating modes.
TEST(driver, nonfinite_triangles_are_dropped_in_order)
{
    const float nan = std::nanf("");
    const float inf = HUGE_VALF;
    bagoftriangles bag;
    ASSERT_EQ(bag.buffer.resize(36), 1);
    for (int i = 0; i < 36; ++i) bag.buffer.data[i] = static_cast<float>(i);
    // The 36 floats are four triangles of nine. The NaN falls in triangle 1 and the infinity in
    // triangle 3, so triangles 0 and 2 remain, the latter moved down to start at 9.
    bag.buffer.data[9 + 4] = nan;
    bag.buffer.data[27 + 8] = -inf;
    EXPECT_EQ(drop_nonfinite_triangles(&bag), 2);
    ASSERT_EQ(bag.buffer.length, 18);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(bag.buffer.data[i], static_cast<float>(i));
    for (int i = 0; i < 9; ++i) EXPECT_EQ(bag.buffer.data[9 + i], static_cast<float>(18 + i));
    // A second pass finds nothing left to drop.
    EXPECT_EQ(drop_nonfinite_triangles(&bag), 0);
    EXPECT_TRUE(std::isfinite(bag_area(bag)));
}

TEST(driver, memory_estimate)
{
    inputpars p;
    p.Nx = p.Ny = p.Nz = 3000;
    const memory_need mesh = estimate_memory(p);
    EXPECT_DOUBLE_EQ(mesh.device_bytes, 1687500032.0 * 12);
    EXPECT_DOUBLE_EQ(mesh.host_bytes, 1687500032.0 * 12);
    // Same grid, but 4 device bytes per counted item instead of 12.
    p.operatingmode = 2;
    EXPECT_DOUBLE_EQ(estimate_memory(p).device_bytes, 1687500032.0 * 4);
    EXPECT_GT(qor::available_host_memory(), 0.0);
}

} // namespace
