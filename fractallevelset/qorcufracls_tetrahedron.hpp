#pragma once
// Tetrahedron and triangle records, sign classification, and the
// marching-tetrahedron extraction of the zero level set inside one tetrahedron.

#include "qorcuda/cuvec3f.hpp"

#include <cfloat>

namespace qorcuda {
namespace fractallevelset {

// Floats of one triangle in a triangle buffer: p0, p1, p2, each x, y, z.
constexpr int mt_floats_per_triangle = 9;

class triangle {
public:
    cuvec3f p0;
    cuvec3f p1;
    cuvec3f p2;

    QORCU_HD triangle() {}
    ~triangle() = default;

    // Unit normal of (p1 - p0) x (p2 - p0); the zero vector when degenerate.
    QORCU_HD cuvec3f normal() const { return cuvec3f_normalize(cuvec3f_cross(p1 - p0, p2 - p0)); }
    QORCU_HD float area() const { return 0.5f * cuvec3f_norm(cuvec3f_cross(p1 - p0, p2 - p0)); }
};

class tetrahedron {
public:
    cuvec3f p0;
    cuvec3f p1;
    cuvec3f p2;
    cuvec3f p3;

    QORCU_HD tetrahedron() {}
    ~tetrahedron() = default;

    // Signed volume: positive when p3 lies on the side into which
    // (p1 - p0) x (p2 - p0) points.
    QORCU_HD float volume() { return cuvec3f_dot(p3 - p0, cuvec3f_cross(p1 - p0, p2 - p0)) * 0.16666667f; }
    QORCU_HD int volume_sign();
};

// Sample-point indices of a tetrahedron's vertices and the field values there,
// vertex for vertex in the order of the matching tetrahedron.
class tetrahedron_feinds {
public:
    int inds[4];
    float fevals[4];

    QORCU_HD tetrahedron_feinds() : inds{0, 0, 0, 0}, fevals{0.0f, 0.0f, 0.0f, 0.0f} {}
    ~tetrahedron_feinds() = default;
};

// -1 for v < 0, +1 for v > 0, 0 otherwise (zeros of both signs and NaN).
QORCU_HD inline int isignf(float v)
{
    if (v < 0.0f) return -1;
    if (v > 0.0f) return 1;
    return 0;
}

QORCU_HD inline int tetrahedron::volume_sign() { return isignf(volume()); }

// The meshers' rule for a field sample that is exactly zero: it counts as
// outside. A sample enters a cube through mt_sample_value, which gives such a
// sample the value mt_zero_sample, the least positive normal float (positive
// whatever the device's denormal mode); a crossing at an endpoint of that value
// lies on the endpoint's point exactly. Values set on a cube by hand keep the
// classification of zero (rows A to D).
constexpr float mt_zero_sample = FLT_MIN;

QORCU_HD inline float mt_sample_value(float v) { return v == 0.0f ? mt_zero_sample : v; }

namespace detail {

// An infinite field value as the largest finite float of its sign, so that a
// crossing next to an overflowed sample stays finite; other values unchanged.
QORCU_HD inline float mt_finite_value(float v)
{
    if (v > FLT_MAX) return FLT_MAX;
    if (v < -FLT_MAX) return -FLT_MAX;
    return v;
}

// Zero of the linear interpolation along edge a-b, weighted from endpoint a; at
// an endpoint that is a zero sample (mt_zero_sample), its point.
QORCU_HD inline cuvec3f mt_crossing(cuvec3f const& pa, float fa_in, cuvec3f const& pb, float fb_in)
{
    if (fa_in == mt_zero_sample) return pa;
    if (fb_in == mt_zero_sample) return pb;
    const float fa = mt_finite_value(fa_in);
    const float fb = mt_finite_value(fb_in);
    const float d = fb - fa;
    const float wa = fa / d + 1.0f;
    const float wb = (-fa) / d;
    return pa * wa + pb * wb;
}

QORCU_HD inline void mt_set(triangle& t, cuvec3f const& a, cuvec3f const& b, cuvec3f const& c)
{
    t.p0 = a;
    t.p1 = b;
    t.p2 = c;
}

QORCU_HD inline void mt_swap01(triangle& t)
{
    const cuvec3f a = t.p0;
    t.p0 = t.p1;
    t.p1 = a;
}

// Classification row of a sign pattern: 'A' to 'L'.
QORCU_HD inline char mt_row(int s0, int s1, int s2, int s3)
{
    if (s0 == 0 && s1 == 0 && s2 == 0 && s3 != 0) return 'A';
    if (s0 == 0 && s1 == 0 && s3 == 0 && s2 != 0) return 'B';
    if (s0 == 0 && s2 == 0 && s3 == 0 && s1 != 0) return 'C';
    if (s1 == 0 && s2 == 0 && s3 == 0 && s0 != 0) return 'D';
    // Edge 0-n changes sign.
    const bool c1 = s0 != 0 && s1 != 0 && s1 == -s0;
    const bool c2 = s0 != 0 && s2 != 0 && s2 == -s0;
    const bool c3 = s0 != 0 && s3 != 0 && s3 == -s0;
    if (c1 && c2 && c3) return 'E';
    if (!c1 && c2 && c3) return 'F';
    if (c1 && !c2 && c3) return 'G';
    if (!c1 && !c2 && c3) return 'H';
    if (c1 && c2 && !c3) return 'I';
    if (!c1 && c2 && !c3) return 'J';
    if (c1 && !c2 && !c3) return 'K';
    return 'L';
}

QORCU_HD inline int mt_row_count(char row)
{
    switch (row) {
    case 'F':
    case 'G':
    case 'I': return 2;
    case 'L': return 0;
    default: return 1;
    }
}

} // namespace detail

// Number of triangles mt_find_triangles produces for these values: 0, 1 or 2.
QORCU_HD inline int mt_count_triangles(tetrahedron_feinds const& fe)
{
    return detail::mt_row_count(
        detail::mt_row(isignf(fe.fevals[0]), isignf(fe.fevals[1]), isignf(fe.fevals[2]), isignf(fe.fevals[3])));
}

// Triangles of the zero level set inside tet: writes t1 when the count is at
// least 1 and t2 when it is 2; returns the count. The tetrahedron must have
// positive volume for the orientation to hold: rows E to K face increasing
// values.
QORCU_HD inline int mt_find_triangles(tetrahedron const& tet, tetrahedron_feinds const& fe, triangle& t1, triangle& t2)
{
    using detail::mt_crossing;
    using detail::mt_set;
    const float f0 = fe.fevals[0], f1 = fe.fevals[1], f2 = fe.fevals[2], f3 = fe.fevals[3];
    const int s0 = isignf(f0), s1 = isignf(f1), s2 = isignf(f2), s3 = isignf(f3);
    const cuvec3f& P0 = tet.p0;
    const cuvec3f& P1 = tet.p1;
    const cuvec3f& P2 = tet.p2;
    const cuvec3f& P3 = tet.p3;
    const char row = detail::mt_row(s0, s1, s2, s3);
    switch (row) {
    case 'A':
        if (s3 > 0)
            mt_set(t1, P1, P0, P2);
        else
            mt_set(t1, P0, P1, P2);
        break;
    case 'B':
        if (s2 > 0)
            mt_set(t1, P0, P1, P3);
        else
            mt_set(t1, P1, P0, P3);
        break;
    case 'C':
        if (s1 > 0)
            mt_set(t1, P2, P0, P3);
        else
            mt_set(t1, P0, P2, P3);
        break;
    case 'D':
        if (s0 > 0)
            mt_set(t1, P1, P2, P3);
        else
            mt_set(t1, P2, P1, P3);
        break;
    case 'E': mt_set(t1, mt_crossing(P0, f0, P1, f1), mt_crossing(P0, f0, P2, f2), mt_crossing(P0, f0, P3, f3)); break;
    case 'F': {
        const cuvec3f x02 = mt_crossing(P0, f0, P2, f2);
        const cuvec3f x31 = mt_crossing(P3, f3, P1, f1);
        mt_set(t1, x02, mt_crossing(P0, f0, P3, f3), x31);
        mt_set(t2, mt_crossing(P1, f1, P2, f2), x02, x31);
        break;
    }
    case 'G': {
        const cuvec3f x01 = mt_crossing(P0, f0, P1, f1);
        const cuvec3f x32 = mt_crossing(P3, f3, P2, f2);
        mt_set(t1, x01, x32, mt_crossing(P0, f0, P3, f3));
        mt_set(t2, mt_crossing(P1, f1, P2, f2), x32, x01);
        break;
    }
    case 'H': mt_set(t1, mt_crossing(P3, f3, P0, f0), mt_crossing(P3, f3, P1, f1), mt_crossing(P3, f3, P2, f2)); break;
    case 'I': {
        const cuvec3f x02 = mt_crossing(P0, f0, P2, f2);
        const cuvec3f x31 = mt_crossing(P3, f3, P1, f1);
        mt_set(t1, mt_crossing(P0, f0, P1, f1), x02, x31);
        mt_set(t2, x31, x02, mt_crossing(P3, f3, P2, f2));
        break;
    }
    case 'J': mt_set(t1, mt_crossing(P2, f2, P1, f1), mt_crossing(P2, f2, P0, f0), mt_crossing(P2, f2, P3, f3)); break;
    case 'K': mt_set(t1, mt_crossing(P1, f1, P0, f0), mt_crossing(P1, f1, P2, f2), mt_crossing(P1, f1, P3, f3)); break;
    default: return 0;
    }
    const int n = detail::mt_row_count(row);
    if (s0 > 0) {
        detail::mt_swap01(t1);
        if (n == 2) detail::mt_swap01(t2);
    }
    return n;
}

} // namespace fractallevelset
} // namespace qorcuda
