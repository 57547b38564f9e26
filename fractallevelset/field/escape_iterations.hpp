#pragma once
// How soon the bulb iteration escapes from a point: the iterations made
// before |z| first exceeds the bail-out radius, in the field's own form
// (steps and bail-out test as field_value makes them), made continuous by the
// usual fractional count so that colours drawn from it do not band:
//
//   nu = n + 1 - log(log r / log bailout) / log power,
//
// n the iterations made and r the magnitude that exceeded bailout, kept
// within [n, n + 1]. A point that never escapes within maxiter gets maxiter.
// With a bail-out radius of 1 or less, or a magnitude that is not finite, nu
// is n. An orbit that comes back to its value one or two updates before is
// not iterated further: it never escapes, and its end is known.

#include "fractallevelset/field/field_settings.hpp"
#include "qorcuda/cuvec3f.hpp"
#include "qorcuda/qorcu_device.hpp"

#include <math.h>
#include <string.h>

namespace qorcuda {
namespace fractallevelset {

// The iterations made before the escape and the magnitude that escaped
// (escaped false: none within maxiter, r the last magnitude).
struct field_escape {
    int iterations;
    float r;
    bool escaped;
};

namespace detail {

QORCU_HD inline bool same_bits(float a, float b)
{
    unsigned int u, v;
    memcpy(&u, &a, sizeof u);
    memcpy(&v, &b, sizeof v);
    return u == v;
}
QORCU_HD inline bool same_bits(cuvec3f a, cuvec3f b)
{
    return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z);
}

// An orbit whose z is, bit for bit, its value one (z1) or two (z2) updates
// before repeats from there, as an update depends on z alone: it never
// escapes, and after maxiter updates it is at z or, for a cycle of two with
// an odd count of updates left, at z1. The same escape as iterating on.
QORCU_HD inline bool orbit_repeats(cuvec3f z, cuvec3f z1, cuvec3f z2, int j, main_functionpars const& fp,
                                   field_escape* e)
{
    if (j < 2) return false;
    const bool one = same_bits(z, z1);
    if (!one && !same_bits(z, z2)) return false;
    const bool back = !one && ((fp.maxiter - j) & 1) != 0;
    *e = field_escape{fp.maxiter, cuvec3f_norm(back ? z1 : z), false};
    return true;
}

QORCU_HD inline field_escape escape_trig(cuvec3f p, cuvec3f c, float n, main_functionpars const& fp)
{
    cuvec3f z = p, z1 = p, z2 = p;
    field_escape end;
    for (int j = 0; j < fp.maxiter; ++j) {
        const float r = cuvec3f_norm(z);
        if (r > fp.bailout) return field_escape{j, r, true};
        if (orbit_repeats(z, z1, z2, j, fp, &end)) return end;
        z2 = z1;
        z1 = z;
        const float theta = ::acosf(z.y / r);
        const float phi = ::atan2f(z.x, z.z);
        const float rho = ::powf(r, n);
        const float s1rho = ::sinf(n * theta) * rho;
        z = cuvec3f(s1rho * ::sinf(n * phi), rho * ::cosf(n * theta), s1rho * ::cosf(n * phi)) + c;
    }
    const float r = cuvec3f_norm(z);
    return field_escape{fp.maxiter > 0 ? fp.maxiter : 0, r, false};
}

QORCU_HD inline field_escape escape_polynomial(cuvec3f p, cuvec3f c, int n, main_functionpars const& fp)
{
    const int top = field_power_topbit(n);
    const bool odd_bits = (n & (n - 1)) != 0;
    float x = p.x, y = p.y, z = p.z;
    cuvec3f z1 = p, z2 = p;
    field_escape end;
    for (int j = 0; j < fp.maxiter; ++j) {
        const float xx = x * x, zz = z * z;
        const float r = ::sqrtf((xx + y * y) + zz);
        if (r > fp.bailout) return field_escape{j, r, true};
        const cuvec3f now(x, y, z);
        if (orbit_repeats(now, z1, z2, j, fp, &end)) return end;
        z2 = z1;
        z1 = now;
        const float rho2 = xx + zz;
        const float rho = ::sqrtf(rho2);
        float pr = y * y - rho2;
        float pi = (y + y) * rho;
        field_complex_power(pr, pi, y, rho, n, top);
        const bool off_axis = rho2 > 0.0f;
        const float zx = z * x;
        float ar = off_axis ? (zz - xx) / rho2 : 1.0f;
        float ai = off_axis ? (zx + zx) / rho2 : 0.0f;
        const float br = (odd_bits && off_axis) ? z / rho : 1.0f;
        const float bi = (odd_bits && off_axis) ? x / rho : 0.0f;
        field_complex_power(ar, ai, br, bi, n, top);
        x = pi * ai + c.x;
        y = pr + c.y;
        z = pi * ar + c.z;
    }
    return field_escape{fp.maxiter > 0 ? fp.maxiter : 0, ::sqrtf((x * x + y * y) + z * z), false};
}

} // namespace detail

// The escape of the field's iteration from p.
QORCU_HD inline field_escape field_escape_of(cuvec3f p, field_settings const& f)
{
    const cuvec3f c = f.julia ? f.juliac : p;
    if (f.form == field_form::polynomial)
        return detail::escape_polynomial(p, c, field_integer_power(f.power), f.fp);
    return detail::escape_trig(p, c, f.power, f.fp);
}

// The continuous escape iteration nu of an escape (the header's formula).
QORCU_HD inline float field_escape_iterations(field_escape const& e, field_settings const& f)
{
    const float n = static_cast<float>(e.iterations);
    if (!e.escaped || !(f.fp.bailout > 1.0f) || !(e.r < 3.0e38f) || !(f.power > 1.0f)) return n;
    const float nu = n + 1.0f - ::logf(::logf(e.r) / ::logf(f.fp.bailout)) / ::logf(f.power);
    if (!(nu >= n)) return n;
    return nu < n + 1.0f ? nu : n + 1.0f;
}

} // namespace fractallevelset
} // namespace qorcuda
