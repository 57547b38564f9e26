#pragma once
// The deck lines of a box and its grid: its corners to float precision and
// its cubes along each axis.

#include <cstdio>
#include <string>

namespace qorcu_test {

inline std::string box_deck(const float lo[3], const float hi[3], const int n[3])
{
    char b[256];
    std::snprintf(b, sizeof b,
                  "xyz_min = (%.9g, %.9g, %.9g)\nxyz_max = (%.9g, %.9g, %.9g)\nNx = %d\nNy = %d\nNz = %d\n", lo[0],
                  lo[1], lo[2], hi[0], hi[1], hi[2], n[0], n[1], n[2]);
    return b;
}

} // namespace qorcu_test
