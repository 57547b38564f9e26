#pragma once
// Single-precision 3-vector, the coordinate type of the mesher.

#include "qorcuda/qorcu_device.hpp"

#include <math.h>

namespace qorcuda {

class cuvec3f {
public:
    float x;
    float y;
    float z;

    QORCU_HD cuvec3f() : x(0.0f), y(0.0f), z(0.0f) {}
    QORCU_HD cuvec3f(float const& x_, float const& y_, float const& z_) : x(x_), y(y_), z(z_) {}
    ~cuvec3f() = default;

    // Index 1 is y, 2 is z, every other index x.
    QORCU_HD float& operator[](int const& i)
    {
        if (i == 1) return y;
        if (i == 2) return z;
        return x;
    }
    QORCU_HD const float& operator[](int const& i) const
    {
        if (i == 1) return y;
        if (i == 2) return z;
        return x;
    }

    QORCU_HD cuvec3f operator+(cuvec3f const& b) const { return cuvec3f(x + b.x, y + b.y, z + b.z); }
    QORCU_HD cuvec3f operator-(cuvec3f const& b) const { return cuvec3f(x - b.x, y - b.y, z - b.z); }
    QORCU_HD cuvec3f operator*(cuvec3f const& b) const { return cuvec3f(x * b.x, y * b.y, z * b.z); }
    QORCU_HD cuvec3f operator/(cuvec3f const& b) const { return cuvec3f(x / b.x, y / b.y, z / b.z); }

    QORCU_HD cuvec3f& operator+=(cuvec3f const& b)
    {
        x += b.x;
        y += b.y;
        z += b.z;
        return *this;
    }
    QORCU_HD cuvec3f& operator-=(cuvec3f const& b)
    {
        x -= b.x;
        y -= b.y;
        z -= b.z;
        return *this;
    }
    QORCU_HD cuvec3f& operator*=(float const& s)
    {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    QORCU_HD cuvec3f& operator/=(float const& s)
    {
        x /= s;
        y /= s;
        z /= s;
        return *this;
    }
};

QORCU_HD inline cuvec3f operator*(cuvec3f const& v, float const& s) { return cuvec3f(v.x * s, v.y * s, v.z * s); }
QORCU_HD inline cuvec3f operator*(float const& s, cuvec3f const& v) { return cuvec3f(s * v.x, s * v.y, s * v.z); }
QORCU_HD inline cuvec3f operator/(cuvec3f const& v, float const& s) { return cuvec3f(v.x / s, v.y / s, v.z / s); }
QORCU_HD inline cuvec3f operator/(float const& s, cuvec3f const& v) { return cuvec3f(s / v.x, s / v.y, s / v.z); }
// Flips every sign bit: the zero vector becomes three negative zeros.
QORCU_HD inline cuvec3f operator-(cuvec3f const& v) { return cuvec3f(-v.x, -v.y, -v.z); }

QORCU_HD inline float cuvec3f_dot(cuvec3f const& a, cuvec3f const& b)
{
    return (a.x * b.x + a.y * b.y) + a.z * b.z;
}

QORCU_HD inline cuvec3f cuvec3f_cross(cuvec3f const& a, cuvec3f const& b)
{
    return cuvec3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

QORCU_HD inline float cuvec3f_norm(cuvec3f const& a)
{
    return ::sqrtf((a.x * a.x + a.y * a.y) + a.z * a.z);
}

// Unit vector along a; the zero vector when the norm is not above 0 (NaN included).
QORCU_HD inline cuvec3f cuvec3f_normalize(cuvec3f const& a)
{
    const float n = cuvec3f_norm(a);
    if (n > 0) return cuvec3f(a.x / n, a.y / n, a.z / n);
    return cuvec3f(0.0f, 0.0f, 0.0f);
}

// Projection of a onto the direction of b; zero for a zero b.
QORCU_HD inline cuvec3f cuvec3f_proj(cuvec3f const& a, cuvec3f const& b)
{
    const cuvec3f u = cuvec3f_normalize(b);
    return u * cuvec3f_dot(a, u);
}

// Present for completeness; does nothing.
void test_cudavectf_logic1();

} // namespace qorcuda
