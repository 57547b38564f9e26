#pragma once
// The field of the program's own pipeline: the bulb iteration with a choice of
// form (the trigonometric reference or the trigonometry-free polynomial form),
// power and Julia constant. With form trig, power 8 and no Julia constant it is
// main_function, bit for bit.

#include "fractallevelset/qorcufracls_function.hpp"
#include "qorcuda/cuvec3f.hpp"

namespace qorcuda {
namespace fractallevelset {

enum class field_form : int { trig = 0, polynomial = 1 };

struct field_settings {
    main_functionpars fp; // maxiter, threshold, bailout
    field_form form;      // trig (default) or polynomial
    float power;          // exponent of the radius and factor of the angles (8)
    bool julia;           // z <- z^n + c with c = juliac instead of + p
    cuvec3f juliac;       // the Julia constant
};

// The reference field: form trig, power 8, no Julia constant.
inline field_settings reference_field(main_functionpars fp)
{
    field_settings f;
    f.fp = fp;
    f.form = field_form::trig;
    f.power = 8.0f;
    f.julia = false;
    f.juliac = cuvec3f(0.0f, 0.0f, 0.0f);
    return f;
}

// Value of the field at p (host and device).
QORCU_HD inline float field_value(cuvec3f p, field_settings const& f) { return main_function(p, f.fp); }

// Host: values at the n points (x[i], y[i], z[i]) into out[i], the same
// floats as field_value gives; forms that allow it run in SIMD lanes.
void field_values_host(field_settings const& f, const float* x, const float* y, const float* z, int n, float* out);

} // namespace fractallevelset
} // namespace qorcuda
