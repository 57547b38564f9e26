#include "fractallevelset/qorcufracls_function.hpp"

#include <math.h>

namespace qorcuda {
namespace fractallevelset {

QORCU_HD float main_function(cuvec3f p, main_functionpars const& fp)
{
    cuvec3f z = p;
    for (int j = 0; j < fp.maxiter; ++j) {
        const float r = cuvec3f_norm(z);
        // Strict test: a NaN magnitude keeps iterating. The angles are only
        // used by the update, so they are formed after the test.
        if (r > fp.bailout) break;
        const float theta = ::acosf(z.y / r);
        const float phi = ::atan2f(z.x, z.z);
        const float rho = ::powf(r, 8.0f);
        const float s1 = ::sinf(8.0f * theta);
        const float c1 = ::cosf(8.0f * theta);
        const float s2 = ::sinf(8.0f * phi);
        const float c2 = ::cosf(8.0f * phi);
        const float s1rho = s1 * rho;
        z = cuvec3f(s1rho * s2, rho * c1, s1rho * c2) + p;
    }
    return cuvec3f_norm(z) - fp.threshold;
}

} // namespace fractallevelset
} // namespace qorcuda
