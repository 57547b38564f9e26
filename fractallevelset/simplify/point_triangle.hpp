/*
 * Expresses the closest point q as a + s * ab + t * ac, tries the corner and edge regions in turn,
 * falls through to the inside, and returns |p - q| squared with no root taken.
 */
#pragma once
// The squared distance from a point to a triangle (the closest point by the
// triangle's Voronoi regions: a corner, an edge or the inside).

namespace qorcuda {
namespace fractallevelset {

inline double point_triangle_distance2(const double p[3], const double a[3], const double b[3], const double c[3])
{
    auto dot = [](const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
    const double ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double ac[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double ap[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
    double q[3];
    auto at = [&](double s, double t) {
        for (int i = 0; i < 3; ++i) q[i] = a[i] + s * ab[i] + t * ac[i];
    };
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0.0 && d2 <= 0.0) {
        at(0, 0);
    } else {
        const double bp[3] = {p[0] - b[0], p[1] - b[1], p[2] - b[2]};
        const double d3 = dot(ab, bp), d4 = dot(ac, bp);
        const double cp[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
        const double d5 = dot(ab, cp), d6 = dot(ac, cp);
        // Unnormalised weights of c, b and a; one at or below zero puts p's projection on or
        // beyond the opposite edge. With a (0,0,0), b (1,0,0), c (0,1,0), p (0.25,0.25,1): vc
        // 0.25, vb 0.25, va 0.5, so q is (0.25,0.25,0) and the result 1.
        const double vc = d1 * d4 - d3 * d2, vb = d5 * d2 - d1 * d6, va = d3 * d6 - d5 * d4;
        if (d3 >= 0.0 && d4 <= d3) {
            at(1, 0);
        } else if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) {
            at(d1 / (d1 - d3), 0);
        } else if (d6 >= 0.0 && d5 <= d6) {
            at(0, 1);
        } else if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) {
            at(0, d2 / (d2 - d6));
        } else if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0) {
            // The two terms sum to |bc| squared, so t runs from 0 at b to 1 at c.
            const double t = (d4 - d3) / ((d4 - d3) + (d5 - d6));
            at(1 - t, t);
        } else {
            const double den = va + vb + vc;
            // Written negated so that NaN also lands here, with corner a taken instead of a
            // division.
            if (!(den > 0.0)) {
                at(0, 0);
            } else {
                at(vb / den, vc / den);
            }
        }
    }
    const double e[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
    return dot(e, e);
}

} // namespace fractallevelset
} // namespace qorcuda
