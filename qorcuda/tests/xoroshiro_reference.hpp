#pragma once
// Independent reference of the xoroshiro64** step, written from the
// published algorithm, for checking the generators and the fills.

#include <cstdint>

namespace qorcu_test {

inline std::uint32_t ref_next(std::uint32_t s[2])
{
    auto rotl = [](std::uint32_t x, int k) { return (x << k) | (x >> (32 - k)); };
    const std::uint32_t s0 = s[0];
    std::uint32_t s1 = s[1];
    const std::uint32_t r = rotl(s0 * 0x9E3779BBu, 5) * 5u;
    s1 ^= s0;
    s[0] = rotl(s0, 26) ^ s1 ^ (s1 << 9);
    s[1] = rotl(s1, 13);
    return r;
}

} // namespace qorcu_test
