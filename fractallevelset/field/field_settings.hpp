#pragma once
// The field of the program's own pipeline: the bulb iteration with a choice of
// form (the trigonometric reference or the trigonometry-free polynomial form),
// power and Julia constant. With form trig, power 8 and no Julia constant it is
// main_function, bit for bit.

#include "fractallevelset/field/field_polynomial.hpp"
#include "fractallevelset/qorcufracls_function.hpp"
#include "qorcuda/cuvec3f.hpp"
#include "qorcuda/qorcu_device.hpp"

#include <cstddef>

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

// The power of the polynomial form as an integer. Settings that field_check
// accepts give it exactly; others give a defined value (the integer part,
// within 2 to 32; 2 for NaN).
QORCU_HD inline int field_integer_power(float power)
{
    if (!(power >= 2.0f)) return 2;
    if (power >= 32.0f) return 32;
    return static_cast<int>(power);
}

// Value of the field at p (host and device).
QORCU_HD inline float field_value(cuvec3f p, field_settings const& f)
{
    const cuvec3f c = f.julia ? f.juliac : p;
    if (f.form == field_form::polynomial) return bulb_polynomial_value(p, c, field_integer_power(f.power), f.fp);
    return bulb_trig_value(p, c, f.power, f.fp);
}

// Host: values at the n points (x[i], y[i], z[i]) into out[i], the same
// floats as field_value gives. Both forms run in SIMD lanes on the best
// instruction set of the processor; the trigonometric form once its lanes
// have been found to give the C library's floats on this machine
// (field_trig_lanes_in_use), point by point otherwise. Safe to call from
// several threads at once.
void field_values_host(field_settings const& f, const float* x, const float* y, const float* z, int n, float* out);
// The same values point by point with field_value.
void field_values_scalar(field_settings const& f, const float* x, const float* y, const float* z, int n, float* out);
// The trigonometric form in lanes whatever the check found (for the check
// itself, tests and benchmarks).
void field_trig_values_lanes(field_settings const& f, const float* x, const float* y, const float* z, int n,
                             float* out);
// 1 when field_values_host runs the trigonometric form in lanes, 0 when
// point by point; the check runs at the first call.
int field_trig_lanes_in_use();
// For benchmarks and tests: 0 runs each vector of points until its slowest
// lane finishes, 1 (the default) gives a lane whose point has finished the
// next point. The floats are the same. Not thread-safe.
void field_lanes_refill(int on);

// Name of the instruction set field_values_host runs the polynomial form on,
// as the SIMD library names it ("AVX2", "SSE4", "EMU128", ...).
const char* field_simd_target();

// The instruction sets the host SIMD path is built for that the processor
// has, best first: writes up to max names and returns how many there are.
int field_simd_targets(const char** names, int max);
// For tests and benchmarks: runs the SIMD path on instruction set i of
// field_simd_targets from now on, or on the best again for i = -1. Returns
// 1, or -1 (nothing changed) when i is out of range. Not thread-safe.
int field_simd_choose(int i);

// 1 when the settings are valid: a known form, a power from 2 to 32 (an
// integer for the polynomial form; fractional powers need the trigonometric
// form) and a finite Julia constant when it is used. Otherwise -1 and a
// one-line reason in why (size bytes, NUL-terminated; why may be null).
int field_check(field_settings const& f, char* why, std::size_t size);

// The forms of the field, one row each in field_form order: the deck's word.
struct field_form_row {
    field_form form;
    const char* name;
};
extern const field_form_row field_form_rows[];
extern const int field_form_count;

// The name of form row i, or null past the last: the deck's choice words.
const char* field_form_word(int i);
// The form's name ("unknown" for values no row has).
const char* field_form_name(field_form form);
// Reads a form's name into *form: 1, or -1 leaving *form unchanged.
int field_form_from_name(const char* name, field_form* form);

// One line (no newline) naming form, power and Julia constant, for the
// settings listing and --help: "polynomial, power 8, julia off" or
// "trig, power 3, juliac (0.25, -0.5, 1)"; returns the length snprintf gives
// (out is cut to size bytes, NUL-terminated).
int field_describe(field_settings const& f, char* out, std::size_t size);

} // namespace fractallevelset
} // namespace qorcuda
