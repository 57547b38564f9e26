// Field values at many points on the host. The polynomial form runs in SIMD
// lanes with Highway, compiled for several instruction sets and dispatched at
// run time to the best one the processor has; every lane performs the
// operations of bulb_polynomial_value in the same order (IEEE multiply, add,
// divide and square root, no fused multiply-add), so its floats are the
// scalar form's. The trigonometric form stays point by point: it is
// main_function's reference.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fractallevelset/field/field_values_host.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "fractallevelset/field/field_settings.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

HWY_BEFORE_NAMESPACE();
namespace qorcuda {
namespace fractallevelset {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using field_tag = hn::ScalableTag<float>;
using field_vec = hn::Vec<field_tag>;

// field_complex_power lane by lane.
HWY_INLINE void complex_power_lanes(field_vec& re, field_vec& im, field_vec br, field_vec bi, int n, int top)
{
    for (int k = top - 1; k >= 0; --k) {
        if (k < top - 1) {
            const field_vec ab = hn::Mul(re, im);
            const field_vec sr = hn::Mul(hn::Add(re, im), hn::Sub(re, im));
            re = sr;
            im = hn::Add(ab, ab);
        }
        if ((n >> k) & 1) {
            const field_vec mr = hn::Sub(hn::Mul(re, br), hn::Mul(im, bi));
            const field_vec mi = hn::Add(hn::Mul(re, bi), hn::Mul(im, br));
            re = mr;
            im = mi;
        }
    }
}

// bulb_polynomial_value for one vector of points. A lane that has bailed out
// keeps its z (the update is masked); the loop ends when every lane has.
HWY_INLINE field_vec polynomial_lanes(field_tag d, field_vec px, field_vec py, field_vec pz, field_settings const& f,
                                      int n, int top)
{
    const bool odd_bits = (n & (n - 1)) != 0;
    const field_vec zero = hn::Zero(d);
    const field_vec one = hn::Set(d, 1.0f);
    const field_vec bailout = hn::Set(d, f.fp.bailout);
    const field_vec cx = f.julia ? hn::Set(d, f.juliac.x) : px;
    const field_vec cy = f.julia ? hn::Set(d, f.juliac.y) : py;
    const field_vec cz = f.julia ? hn::Set(d, f.juliac.z) : pz;
    field_vec x = px;
    field_vec y = py;
    field_vec z = pz;
    auto live = hn::Eq(zero, zero);
    for (int j = 0; j < f.fp.maxiter; ++j) {
        const field_vec xx = hn::Mul(x, x);
        const field_vec zz = hn::Mul(z, z);
        const field_vec r = hn::Sqrt(hn::Add(hn::Add(xx, hn::Mul(y, y)), zz));
        // Strict test, as the scalar form: a NaN magnitude stays live.
        live = hn::AndNot(hn::Gt(r, bailout), live);
        if (hn::AllFalse(d, live)) break;
        const field_vec rho2 = hn::Add(xx, zz);
        const field_vec rho = hn::Sqrt(rho2);
        field_vec pr = hn::Sub(hn::Mul(y, y), rho2);
        field_vec pi = hn::Mul(hn::Add(y, y), rho);
        complex_power_lanes(pr, pi, y, rho, n, top);
        const auto off_axis = hn::Gt(rho2, zero);
        const field_vec zx = hn::Mul(z, x);
        field_vec ar = hn::IfThenElse(off_axis, hn::Div(hn::Sub(zz, xx), rho2), one);
        field_vec ai = hn::IfThenElse(off_axis, hn::Div(hn::Add(zx, zx), rho2), zero);
        field_vec br = one;
        field_vec bi = zero;
        if (odd_bits) {
            br = hn::IfThenElse(off_axis, hn::Div(z, rho), one);
            bi = hn::IfThenElse(off_axis, hn::Div(x, rho), zero);
        }
        complex_power_lanes(ar, ai, br, bi, n, top);
        x = hn::IfThenElse(live, hn::Add(hn::Mul(pi, ai), cx), x);
        y = hn::IfThenElse(live, hn::Add(pr, cy), y);
        z = hn::IfThenElse(live, hn::Add(hn::Mul(pi, ar), cz), z);
    }
    const field_vec norm = hn::Sqrt(hn::Add(hn::Add(hn::Mul(x, x), hn::Mul(y, y)), hn::Mul(z, z)));
    return hn::Sub(norm, hn::Set(d, f.fp.threshold));
}

void field_polynomial_values(field_settings const& f, const float* x, const float* y, const float* z, int n, float* out)
{
    const field_tag d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const int power = field_integer_power(f.power);
    const int top = field_power_topbit(power);
    int i = 0;
    for (; i + lanes <= n; i += lanes) {
        const field_vec v =
            polynomial_lanes(d, hn::LoadU(d, x + i), hn::LoadU(d, y + i), hn::LoadU(d, z + i), f, power, top);
        hn::StoreU(v, d, out + i);
    }
    if (i == n) return;
    // The last partial vector: the free lanes repeat the first point of the
    // tail, so they iterate no longer than a lane in use.
    constexpr int kmax = HWY_MAX_BYTES / sizeof(float);
    float tx[kmax], ty[kmax], tz[kmax], tv[kmax];
    for (int k = 0; k < lanes; ++k) {
        const int src = (i + k < n) ? i + k : i;
        tx[k] = x[src];
        ty[k] = y[src];
        tz[k] = z[src];
    }
    hn::StoreU(polynomial_lanes(d, hn::LoadU(d, tx), hn::LoadU(d, ty), hn::LoadU(d, tz), f, power, top), d, tv);
    for (int k = 0; i + k < n; ++k) out[i + k] = tv[k];
}

const char* field_simd_target_name() { return hwy::TargetName(HWY_TARGET); }

} // namespace HWY_NAMESPACE
} // namespace fractallevelset
} // namespace qorcuda
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace qorcuda {
namespace fractallevelset {

HWY_EXPORT(field_polynomial_values);
HWY_EXPORT(field_simd_target_name);

void field_values_host(field_settings const& f, const float* x, const float* y, const float* z, int n, float* out)
{
    if (n <= 0) return;
    if (f.form == field_form::polynomial) {
        HWY_DYNAMIC_DISPATCH(field_polynomial_values)(f, x, y, z, n, out);
        return;
    }
    for (int i = 0; i < n; ++i) out[i] = field_value(cuvec3f(x[i], y[i], z[i]), f);
}

const char* field_simd_target() { return HWY_DYNAMIC_DISPATCH(field_simd_target_name)(); }

namespace {

// The instruction sets, read once before field_simd_choose first narrows them.
const std::vector<int64_t>& simd_targets()
{
    static const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    return targets;
}

} // namespace

int field_simd_targets(const char** names, int max)
{
    const std::vector<int64_t>& targets = simd_targets();
    const int count = static_cast<int>(targets.size());
    for (int i = 0; i < count && i < max; ++i) names[i] = hwy::TargetName(targets[i]);
    return count;
}

int field_simd_choose(int i)
{
    const std::vector<int64_t>& targets = simd_targets();
    if (i < -1 || i >= static_cast<int>(targets.size())) return -1;
    hwy::SetSupportedTargetsForTest(i == -1 ? 0 : targets[i]);
    return 1;
}

} // namespace fractallevelset
} // namespace qorcuda
#endif
