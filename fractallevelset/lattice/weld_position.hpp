#pragma once
// Where a welded vertex lies on its edge. Every vertex lies strictly inside
// its edge, at a parameter in [eps, 1 - eps], so that the float positions of
// vertices of distinct keys differ and a mesh joined by position is the
// indexed mesh.
//
// The rule: with u the float step at M, the largest coordinate magnitude of
// the box along an axis, and h the cube size along it, the separation needs
// eps >= 8 u / h on every axis (weld_epsilon_needed); eps is taken 8 times
// that, 64 u / h, at most weld_epsilon_max = 1/16. As M >= h / 2, eps >= 2^-19
// and 1 - eps stays below 1.
// Why 8 u / h separates: every lattice edge has, along each axis, a component
// of 0 or of at least h / 2, so a vertex at t >= eps lies at least 4 u off its
// endpoint on every axis the edge is not parallel to, and its float stays more
// than 3 steps off. The edges from one sample point differ in which components
// are 0 or in the sign of one, so two vertices on them part on that axis;
// vertices on edges without a common point lie on disjoint edges of the
// tetrahedra, a fraction of h apart. The margin of 8 keeps the smallest
// triangles (three vertices next to one sample point, sides near eps h) clear
// of the float resolution of their cross product: their normals stay defined.
// Distinct positions hold while 8 u / h <= 1/16, that is while neighbouring
// samples lie at least 64 float steps apart; closer, eps stays at the cap and
// distinct vertices may meet (the program warns).

#include "fractallevelset/qorcufracls_marchingtets.hpp"
#include "qorcuda/cuvec3f.hpp"
#include "qorcuda/qorcu_device.hpp"

#include <cfloat>
#include <math.h>

namespace qorcuda {
namespace fractallevelset {

constexpr float weld_epsilon_max = 1.0f / 16.0f;

namespace detail {

// The float step at |v| (the step above a power of two at one).
QORCU_HD inline float weld_ulp(float v)
{
    int e = 0;
    frexpf(fabsf(v), &e);
    return ldexpf(1.0f, e - 24);
}

QORCU_HD inline float weld_axis_bound(float lo, float hi, int n)
{
    const float h = (hi - lo) / static_cast<float>(n);
    const float m = fabsf(lo) > fabsf(hi) ? fabsf(lo) : fabsf(hi);
    return 8.0f * weld_ulp(m) / h;
}

} // namespace detail

// The parameter bound the separation of the box and grid of pars needs.
QORCU_HD inline float weld_epsilon_needed(marchingtet_pars const& pars)
{
    float e = detail::weld_axis_bound(pars.xyz_min.x, pars.xyz_max.x, pars.Nx);
    const float ey = detail::weld_axis_bound(pars.xyz_min.y, pars.xyz_max.y, pars.Ny);
    const float ez = detail::weld_axis_bound(pars.xyz_min.z, pars.xyz_max.z, pars.Nz);
    if (ey > e) e = ey;
    if (ez > e) e = ez;
    return e;
}

// The parameter bound in use: 8 times the one needed, at most weld_epsilon_max.
QORCU_HD inline float weld_epsilon(marchingtet_pars const& pars)
{
    const float e = 8.0f * weld_epsilon_needed(pars);
    return e < weld_epsilon_max ? e : weld_epsilon_max;
}

// The vertex on the edge from pa (value fa) to pb (value fb), the values of
// opposite welded sign (one below zero, the other zero, above or NaN): the
// zero of their linear interpolation, its parameter from pa kept within
// [eps, 1 - eps]. A NaN or zero sample puts the parameter at the bound next
// to it. pa + t (pb - pa) keeps a coordinate the two ends share exactly.
QORCU_HD inline cuvec3f weld_position(cuvec3f const& pa, float fa, cuvec3f const& pb, float fb, float eps)
{
    float t;
    if (fa != fa)
        t = eps;
    else if (fb != fb)
        t = 1.0f - eps;
    else {
        // Halved, so that the difference of two values of opposite sign cannot overflow.
        const float ha = 0.5f * (fa > FLT_MAX ? FLT_MAX : (fa < -FLT_MAX ? -FLT_MAX : fa));
        const float hb = 0.5f * (fb > FLT_MAX ? FLT_MAX : (fb < -FLT_MAX ? -FLT_MAX : fb));
        t = ha / (ha - hb);
        if (!(t >= eps)) t = eps;
        if (!(t <= 1.0f - eps)) t = 1.0f - eps;
    }
    return cuvec3f(pa.x + t * (pb.x - pa.x), pa.y + t * (pb.y - pa.y), pa.z + t * (pb.z - pa.z));
}

} // namespace fractallevelset
} // namespace qorcuda
