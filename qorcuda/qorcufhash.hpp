#pragma once
// Deterministic hashes of floats into [0, 1), in single precision.

#include "qorcuda/qorcu_device.hpp"

#include <math.h>

namespace qorcuda {
namespace random {
namespace fhash {

// Symmetric in x (|x| is hashed) and periodic in |x| with period 10000.
QORCU_HD inline float fhash1d_su(float x)
{
    float a = x * static_cast<float>(x > 0.0f) + (-x) * static_cast<float>(x < 0.0f);
    a = ::fmodf(a, 10000.0f);
    const float b = ::fmodf((3678.453f + a) * a + 7890.453f, 10000.0f);
    const float c = ::fmodf((8927.214f + b) * b, 10000.0f);
    const float d = ::fmodf((3656.234f + c) * c, 10000.0f);
    return d / 10000.0f;
}

QORCU_HD inline float fhash3d_su(float x, float y, float z)
{
    float h = fhash1d_su(z);
    h = fhash1d_su(1000.0f * h * h + y);
    return fhash1d_su(1000.0f * h * h + x);
}

QORCU_HD inline float fhash4d_su(float x, float y, float z, float w)
{
    float h = fhash1d_su(w);
    h = fhash1d_su(1000.0f * h * h + z);
    h = fhash1d_su(1000.0f * h * h + y);
    return fhash1d_su(1000.0f * h * h + x);
}

} // namespace fhash
} // namespace random
} // namespace qorcuda
