// The lanes of libm_lanes-inl.hpp over arrays, dispatched to the instruction
// set in use, and the check against the machine's library.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fractallevelset/field/libm_lanes.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "fractallevelset/field/libm_lanes-inl.hpp"

#include "fractallevelset/field/field_settings.hpp"
#include "fractallevelset/field/libm_lanes.hpp"
#include "fractallevelset/field/libm_lanes_inputs.hpp"

#include <math.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

HWY_BEFORE_NAMESPACE();
namespace qorcuda {
namespace fractallevelset {
namespace HWY_NAMESPACE {

// One vector function over arrays; the last partial vector repeats the
// first input of the tail in its free lanes.
template <typename F>
HWY_INLINE void lanes_over1(const float* x, float* out, long n, F f)
{
    const lanes_f df;
    const long l = static_cast<long>(hn::Lanes(df));
    long i = 0;
    for (; i + l <= n; i += l) hn::StoreU(f(hn::LoadU(df, x + i)), df, out + i);
    if (i == n) return;
    HWY_ALIGN float tx[HWY_MAX_BYTES / sizeof(float)];
    HWY_ALIGN float tv[HWY_MAX_BYTES / sizeof(float)];
    for (long k = 0; k < l; ++k) tx[k] = x[i + k < n ? i + k : i];
    hn::Store(f(hn::Load(df, tx)), df, tv);
    for (long k = 0; i + k < n; ++k) out[i + k] = tv[k];
}

template <typename F>
HWY_INLINE void lanes_over2(const float* a, const float* b, float* out, long n, F f)
{
    const lanes_f df;
    const long l = static_cast<long>(hn::Lanes(df));
    long i = 0;
    for (; i + l <= n; i += l) hn::StoreU(f(hn::LoadU(df, a + i), hn::LoadU(df, b + i)), df, out + i);
    if (i == n) return;
    HWY_ALIGN float ta[HWY_MAX_BYTES / sizeof(float)];
    HWY_ALIGN float tb[HWY_MAX_BYTES / sizeof(float)];
    HWY_ALIGN float tv[HWY_MAX_BYTES / sizeof(float)];
    for (long k = 0; k < l; ++k) {
        ta[k] = a[i + k < n ? i + k : i];
        tb[k] = b[i + k < n ? i + k : i];
    }
    hn::Store(f(hn::Load(df, ta), hn::Load(df, tb)), df, tv);
    for (long k = 0; i + k < n; ++k) out[i + k] = tv[k];
}

void lanes_acosf(const float* x, float* out, long n) { lanes_over1(x, out, n, acosf_lanes); }
void lanes_atan2f(const float* y, const float* x, float* out, long n) { lanes_over2(y, x, out, n, atan2f_lanes); }
void lanes_powf(const float* x, const float* y, float* out, long n, int fault)
{
    lanes_over2(x, y, out, n, [fault](lanes_vf a, lanes_vf b) { return lanes_fault(powf_lanes(a, b), fault); });
}
void lanes_sinf(const float* x, float* out, long n)
{
    lanes_over1(x, out, n, [](lanes_vf v) {
        lanes_vf s, c;
        sincosf_lanes(v, &s, &c);
        return s;
    });
}
void lanes_cosf(const float* x, float* out, long n)
{
    lanes_over1(x, out, n, [](lanes_vf v) {
        lanes_vf s, c;
        sincosf_lanes(v, &s, &c);
        return c;
    });
}

} // namespace HWY_NAMESPACE
} // namespace fractallevelset
} // namespace qorcuda
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace qorcuda {
namespace fractallevelset {

HWY_EXPORT(lanes_acosf);
HWY_EXPORT(lanes_atan2f);
HWY_EXPORT(lanes_powf);
HWY_EXPORT(lanes_sinf);
HWY_EXPORT(lanes_cosf);

namespace {

std::atomic<int> fault_state{0};
// -1 undecided, 0 the lanes differ, 1 they agree.
std::atomic<int> agreement{-1};
std::mutex agreement_mutex;

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A field value's NaN (0 / 0 at the origin, carried through the update) takes
// its sign from the operand order the compiler chose, which differs between
// builds of the scalar form itself; every stage classifies a NaN as 0 and
// drops what it touches, so any NaN is the same value.
bool same_value(float a, float b) { return (a != a && b != b) || same_bits(a, b); }

// Counts the inputs whose lane value differs from the library's.
template <typename Lanes, typename Library>
long differences1(std::vector<float> const& x, Lanes lanes, Library library)
{
    std::vector<float> out(x.size());
    lanes(x.data(), out.data(), static_cast<long>(x.size()));
    long d = 0;
    for (size_t i = 0; i < x.size(); ++i) d += same_bits(out[i], library(x[i])) ? 0 : 1;
    return d;
}

template <typename Lanes, typename Library>
long differences2(std::vector<float> const& a, std::vector<float> const& b, Lanes lanes, Library library)
{
    std::vector<float> out(a.size());
    lanes(a.data(), b.data(), out.data(), static_cast<long>(a.size()));
    long d = 0;
    for (size_t i = 0; i < a.size(); ++i) d += same_bits(out[i], library(a[i], b[i])) ? 0 : 1;
    return d;
}

// The trigonometric field in lanes against the scalar form on the check's
// points, at power 8 and one fractional power, with and without a Julia
// constant.
long field_differences()
{
    const std::vector<float> px = libm_check_points(0), py = libm_check_points(1), pz = libm_check_points(2);
    const int n = static_cast<int>(px.size());
    std::vector<float> out(px.size());
    long d = 0;
    for (float power : {8.0f, 3.5f})
        for (bool julia : {false, true}) {
            field_settings f = reference_field(main_functionpars{24, 2.0f, 10.0f});
            f.power = power;
            f.julia = julia;
            f.juliac = cuvec3f(0.3f, -0.45f, 0.2f);
            field_trig_values_lanes(f, px.data(), py.data(), pz.data(), n, out.data());
            for (int i = 0; i < n; ++i) d += same_value(out[i], field_value(cuvec3f(px[i], py[i], pz[i]), f)) ? 0 : 1;
        }
    return d;
}

int decide()
{
    long d = 0;
    const std::vector<float> x = libm_check_inputs(libm_function::acosf, 0);
    d += differences1(x, libm_lanes_acosf, [](float a) { return ::acosf(a); });
    const std::vector<float> s = libm_check_inputs(libm_function::sinf, 0);
    d += differences1(s, libm_lanes_sinf, [](float a) { return ::sinf(a); });
    d += differences1(s, libm_lanes_cosf, [](float a) { return ::cosf(a); });
    const std::vector<float> ay = libm_check_inputs(libm_function::atan2f, 0);
    const std::vector<float> ax = libm_check_inputs(libm_function::atan2f, 1);
    d += differences2(ay, ax, libm_lanes_atan2f, [](float a, float b) { return ::atan2f(a, b); });
    const std::vector<float> bx = libm_check_inputs(libm_function::powf, 0);
    const std::vector<float> by = libm_check_inputs(libm_function::powf, 1);
    d += differences2(bx, by, libm_lanes_powf, [](float a, float b) { return ::powf(a, b); });
    d += field_differences();
    return d == 0 ? 1 : 0;
}

} // namespace

void libm_lanes_acosf(const float* x, float* out, long n) { HWY_DYNAMIC_DISPATCH(lanes_acosf)(x, out, n); }
void libm_lanes_atan2f(const float* y, const float* x, float* out, long n)
{
    HWY_DYNAMIC_DISPATCH(lanes_atan2f)(y, x, out, n);
}
void libm_lanes_powf(const float* x, const float* y, float* out, long n)
{
    HWY_DYNAMIC_DISPATCH(lanes_powf)(x, y, out, n, libm_lanes_fault());
}
void libm_lanes_sinf(const float* x, float* out, long n) { HWY_DYNAMIC_DISPATCH(lanes_sinf)(x, out, n); }
void libm_lanes_cosf(const float* x, float* out, long n) { HWY_DYNAMIC_DISPATCH(lanes_cosf)(x, out, n); }

int libm_lanes_agree()
{
    const int known = agreement.load(std::memory_order_acquire);
    if (known >= 0) return known;
    std::lock_guard<std::mutex> lock(agreement_mutex);
    if (agreement.load(std::memory_order_relaxed) < 0) agreement.store(decide(), std::memory_order_release);
    return agreement.load(std::memory_order_relaxed);
}

void libm_lanes_fault_for_test(int fault)
{
    fault_state.store(fault, std::memory_order_relaxed);
    libm_lanes_forget();
}

int libm_lanes_fault() { return fault_state.load(std::memory_order_relaxed); }

void libm_lanes_forget() { agreement.store(-1, std::memory_order_release); }

} // namespace fractallevelset
} // namespace qorcuda
#endif
