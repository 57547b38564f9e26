#pragma once
// The bulb iteration in polynomial form: the spherical power step without
// trigonometry. With rho = sqrt(x^2 + z^2) and r = |z|, the polar factor
// (cos n theta, sin n theta) r^n is (y + i rho)^n and the azimuth factor
// (cos n phi, sin n phi) is ((z + i x) / rho)^n, both by repeated squaring.
// Angles never appear, so the power must be an integer.
// Single precision, separate multiplies and adds; the host SIMD path in
// field_values_host.cpp performs exactly these operations lane by lane.

#include "fractallevelset/qorcufracls_function.hpp"
#include "qorcuda/cuvec3f.hpp"
#include "qorcuda/qorcu_device.hpp"

#include <math.h>

namespace qorcuda {
namespace fractallevelset {

// Index of the highest set bit of n (0 for n < 2).
QORCU_HD inline int field_power_topbit(int n)
{
    int k = 0;
    while (k < 30 && (n >> (k + 1)) != 0) ++k;
    return k;
}

// Completes (br + i bi)^n by left-to-right binary powering, for n >= 2 with
// top = field_power_topbit(n): (re, im) holds the square of the base on
// entry (the step for bit top). Each further bit squares, then multiplies by
// the base where the bit is set; n = 8 is two more squarings. A square is
// ((a + b)(a - b), ab + ab), which keeps a real base real.
QORCU_HD inline void field_complex_power(float& re, float& im, float br, float bi, int n, int top)
{
    for (int k = top - 1; k >= 0; --k) {
        if (k < top - 1) {
            const float ab = re * im;
            const float sr = (re + im) * (re - im);
            re = sr;
            im = ab + ab;
        }
        if ((n >> k) & 1) {
            const float mr = re * br - im * bi;
            const float mi = re * bi + im * br;
            re = mr;
            im = mi;
        }
    }
}

// z <- z^n + c from z = p for an integer n from 2 to 32, with the bail-out
// test, order and threshold of bulb_trig_value; returns |z| - threshold.
// The first squares come from x^2 and z^2 directly: the polar one is
// (y^2 - rho^2, 2 y rho), the azimuth one ((z^2 - x^2) / rho^2, 2 z x / rho^2),
// so neither waits for a division by rho (needed only for odd bits of n).
// On the y axis (rho = 0) the azimuth step is the identity, as atan2(0, 0) = 0
// gives, and y follows y <- y^n + c.y exactly as the powers round. At the
// origin the polar factor is 0^n = 0, so z becomes c: for the bulb (c = p = 0)
// the origin is a fixed point and the value is -threshold, where the
// trigonometric form divides 0 by 0 and returns NaN.
QORCU_HD inline float bulb_polynomial_value(cuvec3f p, cuvec3f c, int n, main_functionpars const& fp)
{
    const int top = field_power_topbit(n);
    const bool odd_bits = (n & (n - 1)) != 0;
    float x = p.x;
    float y = p.y;
    float z = p.z;
    for (int j = 0; j < fp.maxiter; ++j) {
        const float xx = x * x;
        const float zz = z * z;
        const float r = ::sqrtf((xx + y * y) + zz);
        if (r > fp.bailout) break;
        const float rho2 = xx + zz;
        const float rho = ::sqrtf(rho2);
        float pr = y * y - rho2;  // becomes r^n cos(n theta)
        float pi = (y + y) * rho; // becomes r^n sin(n theta)
        field_complex_power(pr, pi, y, rho, n, top);
        const bool off_axis = rho2 > 0.0f;
        const float zx = z * x;
        float ar = off_axis ? (zz - xx) / rho2 : 1.0f; // becomes cos(n phi)
        float ai = off_axis ? (zx + zx) / rho2 : 0.0f; // becomes sin(n phi)
        const float br = (odd_bits && off_axis) ? z / rho : 1.0f;
        const float bi = (odd_bits && off_axis) ? x / rho : 0.0f;
        field_complex_power(ar, ai, br, bi, n, top);
        x = pi * ai + c.x;
        y = pr + c.y;
        z = pi * ar + c.z;
    }
    return ::sqrtf((x * x + y * y) + z * z) - fp.threshold;
}

} // namespace fractallevelset
} // namespace qorcuda
