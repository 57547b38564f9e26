#pragma once
// The power-8 bulb field whose zero level set the mesher extracts. The bodies
// are inline so that kernels compile the field into themselves (no calls).

#include "qorcuda/cuvec3f.hpp"
#include "qorcuda/qorcu_device.hpp"

#include <math.h>

namespace qorcuda {
namespace fractallevelset {

// Parameters of the field; every creator fills all three.
struct main_functionpars {
    int maxiter;     // iterations at most
    float threshold; // subtracted from the final magnitude
    float bailout;   // iterating stops once the magnitude exceeds this
};

// The spherical iteration z <- z^n + c from z = p (polar axis y, azimuth
// atan2(x, z)), with the steps and order of main_function; returns
// |z| - threshold. n need not be an integer.
QORCU_HD inline float bulb_trig_value(cuvec3f p, cuvec3f c, float n, main_functionpars const& fp)
{
    cuvec3f z = p;
    for (int j = 0; j < fp.maxiter; ++j) {
        const float r = cuvec3f_norm(z);
        // Strict test: a NaN magnitude keeps iterating. The angles are only
        // used by the update, so they are formed after the test.
        if (r > fp.bailout) break;
        const float theta = ::acosf(z.y / r);
        const float phi = ::atan2f(z.x, z.z);
        const float rho = ::powf(r, n);
        const float s1 = ::sinf(n * theta);
        const float c1 = ::cosf(n * theta);
        const float s2 = ::sinf(n * phi);
        const float c2 = ::cosf(n * phi);
        const float s1rho = s1 * rho;
        z = cuvec3f(s1rho * s2, rho * c1, s1rho * c2) + c;
    }
    return cuvec3f_norm(z) - fp.threshold;
}

// Iterates z <- z^8 + p in spherical form (polar axis y) from z = p and
// returns |z| - threshold. Pure; single precision throughout.
QORCU_HD inline float main_function(cuvec3f p, main_functionpars const& fp) { return bulb_trig_value(p, p, 8.0f, fp); }

} // namespace fractallevelset
} // namespace qorcuda
