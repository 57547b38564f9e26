#pragma once
// xoroshiro64** (32-bit output) and xoroshiro128+ (64-bit output, rotations
// 24, 16, 37) with their seeding. Everything but the seed functions that write
// the globals is usable on host and device.

#include "qorcuda/qorcu_device.hpp"
#include "qorcuda/qorcusplitmix.hpp"

namespace qorcuda {
namespace random {
namespace xoroshiro {

// xoroshiro64** state: s[0], s[1]. Trivially copyable, so arrays of it can be
// copied to the device.
struct xs64ss_state {
    unsigned int s[2];

    QORCU_HD constexpr xs64ss_state() : s{0u, 0u} {}
    // SplitMix32 seeding: the first output is discarded, the next two are s[0], s[1].
    QORCU_HD constexpr explicit xs64ss_state(unsigned int seed) : s{0u, 0u}
    {
        unsigned int sm = seed;
        splitmix32_next(&sm);
        s[0] = splitmix32_next(&sm);
        s[1] = splitmix32_next(&sm);
    }
    QORCU_HD constexpr xs64ss_state(unsigned int a, unsigned int b) : s{a, b} {}
    ~xs64ss_state() = default;
};

// xoroshiro128+ state: s[0], s[1].
struct xs128pp_state {
    unsigned long s[2];

    QORCU_HD constexpr xs128pp_state() : s{0ul, 0ul} {}
    // SplitMix64 seeding: one step without output, then s[0], s[1] from the next two outputs.
    QORCU_HD constexpr explicit xs128pp_state(unsigned long seed) : s{0ul, 0ul}
    {
        unsigned long sm = seed;
        splitmix64_next(&sm);
        s[0] = splitmix64_nextint(&sm);
        s[1] = splitmix64_nextint(&sm);
    }
    QORCU_HD constexpr xs128pp_state(unsigned long a, unsigned long b) : s{a, b} {}
    ~xs128pp_state() = default;
};

// Process-wide states, all zero until seeded (host memory, unsynchronised).
extern xs64ss_state xs64ss_globalstate;
extern xs128pp_state xs128pp_globalstate;

// x rotated left by k bits, k in 1..31.
QORCU_HD constexpr unsigned int xs64ss_rotl(unsigned int x, int k) { return (x << k) | (x >> (32 - k)); }

// x rotated left by k bits, k in 1..63.
QORCU_HD constexpr unsigned long xs128pp_rotl(unsigned long x, int k) { return (x << k) | (x >> (64 - k)); }

// xoroshiro64** step; state must not be null.
QORCU_HD constexpr unsigned int xs64ss_next(xs64ss_state* state)
{
    const unsigned int s0 = state->s[0];
    const unsigned int s1 = state->s[1];
    const unsigned int result = xs64ss_rotl(s0 * 0x9E3779BBu, 5) * 5u;
    const unsigned int t = s1 ^ s0;
    state->s[0] = xs64ss_rotl(s0, 26) ^ t ^ (t << 9);
    state->s[1] = xs64ss_rotl(t, 13);
    return result;
}

// xoroshiro128+ step (output s0 + s1, no rotation); state must not be null.
QORCU_HD constexpr unsigned long xs128pp_next(xs128pp_state* state)
{
    const unsigned long s0 = state->s[0];
    const unsigned long s1 = state->s[1];
    const unsigned long result = s0 + s1;
    const unsigned long t = s1 ^ s0;
    state->s[0] = xs128pp_rotl(s0, 24) ^ t ^ (t << 16);
    state->s[1] = xs128pp_rotl(t, 37);
    return result;
}

// Advances the state by 2^64 steps of xs128pp_next.
QORCU_HD constexpr void xs128pp_jump(xs128pp_state* state)
{
    const unsigned long JUMP[2] = {0xdf900294d8f554a5ul, 0x170865df4b3201fcul};
    unsigned long a0 = 0ul;
    unsigned long a1 = 0ul;
    for (int w = 0; w < 2; ++w) {
        for (int b = 0; b < 64; ++b) {
            if (JUMP[w] & (1ul << b)) {
                a0 = a0 ^ state->s[0];
                a1 = a1 ^ state->s[1];
            }
            xs128pp_next(state);
        }
    }
    state->s[0] = a0;
    state->s[1] = a1;
}

// Host only: reseed the process-wide states.
void xs64ss_seed(unsigned int seed);
void xs128pp_seed(unsigned long seed);

} // namespace xoroshiro
} // namespace random
} // namespace qorcuda
