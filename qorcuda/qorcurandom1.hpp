#pragma once
// The generic random API on an xoroshiro64** state. The state argument comes
// last; on the host a null state means global_randstate, device callers always
// pass a state of their own.

#include "qorcuda/qorcu_device.hpp"
#include "qorcuda/qorxoroshiro.hpp"

#include <math.h>

namespace qorcuda {
namespace random {

using xoroshiro::xs64ss_state;

// The process-wide default state, seeded from 0. It is constant-initialised,
// so it holds that value before any dynamic initialisation runs. Host memory,
// unsynchronised: for single-threaded host callers.
extern xs64ss_state global_randstate;

// The state to draw from: state itself, or global_randstate for null on the host.
QORCU_HD inline xs64ss_state* rand_state_or_global(xs64ss_state* state)
{
    return QORCU_HOST_OR_DEVICE(state != nullptr ? state : &global_randstate, state);
}

// Host only: global_randstate becomes xs64ss_state(seed).
void rand_seed(unsigned int seed);

// s[0] += n (wrapping), then one step with its output discarded. Thread i of
// a fill gets a copy of the base state passed through this with n = i.
QORCU_HD inline void rand_state_increment(int n, xs64ss_state* state)
{
    xs64ss_state* s = rand_state_or_global(state);
    s->s[0] = s->s[0] + static_cast<unsigned int>(n);
    xoroshiro::xs64ss_next(s);
}

// One step, output discarded.
QORCU_HD inline void rand_next(xs64ss_state* state) { xoroshiro::xs64ss_next(rand_state_or_global(state)); }

// The next 32-bit output.
QORCU_HD inline unsigned int randui32(xs64ss_state* state)
{
    return xoroshiro::xs64ss_next(rand_state_or_global(state));
}

// An int in [lo, hi). For a range of at most 65536 values: lo + (k mod
// (hi - lo)) from bits 1..16 of one output, k in 0..65535. A wider range
// draws whole 32-bit outputs, rejecting those of the last incomplete copy of
// the range, so every value is equally likely. hi < lo yields
// [lo, lo + |hi - lo|). The width is formed in 64 bits and the final sum
// wraps, so no input overflows. hi == lo returns lo.
QORCU_HD inline int randint(int lo, int hi, xs64ss_state* state)
{
    const long width = static_cast<long>(hi) - static_cast<long>(lo);
    if (width >= -65536L && width <= 65536L) {
        const unsigned int r = randui32(state);
        const long k = static_cast<long>((r >> 1) & 0xFFFFu);
        if (width == 0) return lo;
        const long m = k % width;
        return static_cast<int>(static_cast<unsigned int>(lo) + static_cast<unsigned int>(m));
    }
    // 65536 < |width| < 2^32: outputs below limit hold a whole number of
    // copies of the range.
    const unsigned long w = static_cast<unsigned long>(width < 0 ? -width : width);
    const unsigned long limit = (1UL << 32) - ((1UL << 32) % w);
    unsigned long r = randui32(state);
    while (r >= limit) r = randui32(state);
    return static_cast<int>(static_cast<unsigned int>(lo) + static_cast<unsigned int>(r % w));
}

// float(output) * 2^-32: in [0, 1], exactly 1 for outputs within 128 of 2^32.
QORCU_HD inline float randf(xs64ss_state* state) { return static_cast<float>(randui32(state)) * 2.3283064e-10f; }

// double(output) * 2^-32, in [0, 1).
QORCU_HD inline double rand(xs64ss_state* state) { return static_cast<double>(randui32(state)) * 0x1p-32; }

// Standard normal, Box-Muller cosine branch, single precision.
QORCU_HD inline float randnf(xs64ss_state* state)
{
    xs64ss_state* s = rand_state_or_global(state);
    const float u1 = randf(s);
    const float u2 = randf(s);
    return ::sqrtf(-2.0f * ::logf(u1)) * ::cosf(6.2831855f * u2);
}

// Standard normal, Box-Muller cosine branch, double precision.
QORCU_HD inline double randn(xs64ss_state* state)
{
    xs64ss_state* s = rand_state_or_global(state);
    const double u1 = rand(s);
    const double u2 = rand(s);
    return ::sqrt(-2.0 * ::log(u1)) * ::cos(6.283185307179587 * u2);
}

} // namespace random
} // namespace qorcuda
