#pragma once
// SplitMix32 and SplitMix64: the seeders of the xoroshiro states.
// All arithmetic is unsigned and wraps.

#include "qorcuda/qorcu_device.hpp"

namespace qorcuda {
namespace random {
namespace xoroshiro {

// One SplitMix32 step: advances *state and returns its output.
QORCU_HD constexpr unsigned int splitmix32_next(unsigned int* state)
{
    *state = *state + 0x9E3779B9u;
    unsigned int z = *state;
    z = z ^ (z >> 16);
    z = z * 0x21F0AAADu;
    z = z ^ (z >> 15);
    z = z * 0x735A2D97u;
    return z ^ (z >> 15);
}

// Advances a SplitMix64 state by one step without producing output.
QORCU_HD constexpr void splitmix64_next(unsigned long* state) { *state = *state + 0x9E3779B97F4A7C15ul; }

// One SplitMix64 step: advances *state and returns its output.
QORCU_HD constexpr unsigned long splitmix64_nextint(unsigned long* state)
{
    *state = *state + 0x9E3779B97F4A7C15ul;
    unsigned long z = *state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ul;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBul;
    return z ^ (z >> 31);
}

} // namespace xoroshiro
} // namespace random
} // namespace qorcuda
