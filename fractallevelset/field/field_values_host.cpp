// Field values at many points on the host.

#include "fractallevelset/field/field_settings.hpp"

namespace qorcuda {
namespace fractallevelset {

void field_values_host(field_settings const& f, const float* x, const float* y, const float* z, int n, float* out)
{
    for (int i = 0; i < n; ++i) out[i] = field_value(cuvec3f(x[i], y[i], z[i]), f);
}

} // namespace fractallevelset
} // namespace qorcuda
