#pragma once
// Two small linear congruential generators on caller-owned integer seeds:
// dpr32 (an int seed, modulus 2^29) and dpr64 (a long seed, modulus 2^32 - 1).
// Every function accepts a null seed pointer.

#include "qorcuda/qorcu_device.hpp"

#include <math.h>

namespace qorcuda {
namespace random {
namespace lcg {

constexpr int dpr32_mult = 25137;
constexpr int dpr32_mod = 536870912; // 2^29
constexpr long random_dpr64_mult = 1201633;
constexpr long random_dpr64_mod = 4294967295l; // 2^32 - 1

// seed <- (25137 * seed + 1) mod 2^29, the non-negative residue. The signed
// 32-bit product wraps modulo 2^32, and 2^29 divides 2^32, so the residue is
// the low 29 bits of the unsigned product.
QORCU_HD inline void dpr32_nextseed(int* seed)
{
    if (seed == nullptr) return;
    const unsigned int p = static_cast<unsigned int>(dpr32_mult) * static_cast<unsigned int>(*seed) + 1u;
    *seed = static_cast<int>(p & static_cast<unsigned int>(dpr32_mod - 1));
}

// seed <- (1201633 * seed + 1) in wrapping signed 64-bit arithmetic, then the
// non-negative residue modulo 2^32 - 1. The product is formed unsigned; a
// negative signed value is u - 2^64, and 2^64 = 1 (mod 2^32 - 1).
QORCU_HD inline void dpr64_nextseed(long* seed)
{
    if (seed == nullptr) return;
    const unsigned long m = static_cast<unsigned long>(random_dpr64_mod);
    const unsigned long u = static_cast<unsigned long>(random_dpr64_mult) * static_cast<unsigned long>(*seed) + 1ul;
    unsigned long r = u % m;
    if (u >> 63) r = r == 0ul ? m - 1ul : r - 1ul;
    *seed = static_cast<long>(r);
}

// float(new seed) * 2^-29, in [0, 1].
QORCU_HD inline float dpr32_randf(int* seed)
{
    int local = seed != nullptr ? *seed : 1;
    dpr32_nextseed(&local);
    if (seed != nullptr) *seed = local;
    return static_cast<float>(local) * 1.8626451e-9f;
}

// Standard normal by Box-Muller (cosine branch) from two dpr32 uniforms.
QORCU_HD inline float dpr32_randnf(int* seed)
{
    int local = seed != nullptr ? *seed : 1;
    const float u1 = dpr32_randf(&local);
    const float u2 = dpr32_randf(&local);
    if (seed != nullptr) *seed = local;
    return ::sqrtf(-2.0f * ::logf(u1)) * ::cosf(6.2831855f * u2);
}

// double(new seed) / 4294967294, in [0, 1].
QORCU_HD inline double dpr64_randd(long* seed)
{
    long local = seed != nullptr ? *seed : 0l;
    dpr64_nextseed(&local);
    if (seed != nullptr) *seed = local;
    return static_cast<double>(local) / 4294967294.0;
}

// float(new seed) * 2^-32, in [0, 1].
QORCU_HD inline float dpr64_randf(long* seed)
{
    long local = seed != nullptr ? *seed : 0l;
    dpr64_nextseed(&local);
    if (seed != nullptr) *seed = local;
    return static_cast<float>(local) * 2.3283064e-10f;
}

// Placeholders; they do nothing.
void test_dprg32();
void test_dprg64();

} // namespace lcg
} // namespace random
} // namespace qorcuda

namespace qor {
namespace rand {

// Host-only congruential constants; no generator here uses them.
constexpr int dpr32_mult1 = 1201633;
constexpr int dpr32_add1 = 293487;
constexpr int dpr32_mod = 1073741823; // 2^30 - 1
constexpr long dpr64_mult1 = 1201633;
constexpr long dpr64_add1 = 293487;
constexpr long dpr64_mod = 4611686018427387903l; // 2^62 - 1

} // namespace rand
} // namespace qor
