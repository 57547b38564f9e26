#pragma once
// The C library's acosf, atan2f, powf, sinf and cosf in SIMD lanes, over
// arrays, on the instruction set field_simd_choose selects (the best by
// default); each value is the library call's float bit for bit where the
// machine's library is the one the lanes follow (libm_lanes-inl.hpp), which
// libm_lanes_agree checks. Host only; safe to call from several threads.

namespace qorcuda {
namespace fractallevelset {

void libm_lanes_acosf(const float* x, float* out, long n);
void libm_lanes_atan2f(const float* y, const float* x, float* out, long n);
void libm_lanes_powf(const float* x, const float* y, float* out, long n);
void libm_lanes_sinf(const float* x, float* out, long n);
void libm_lanes_cosf(const float* x, float* out, long n);

// 1 when the lanes give the library's floats on a fixed set of inputs that
// tells the library's variants apart (and the inputs nearest the branches
// of each function), and the trigonometric field in lanes gives
// bulb_trig_value's floats on a set of points; otherwise 0. Decided once
// for each instruction set choice and kept.
int libm_lanes_agree();

// For tests: with fault 1 the lanes' powf is one unit in the last place off
// in some lanes from now on (the array functions and the field's lanes
// alike), so the check above fails; 0 restores them. Forgets the decision.
// Not thread-safe.
void libm_lanes_fault_for_test(int fault);
// The fault in force (read once by each caller of the lanes).
int libm_lanes_fault();
// Forgets the decision of libm_lanes_agree (after the instruction set
// changed). Not thread-safe.
void libm_lanes_forget();

} // namespace fractallevelset
} // namespace qorcuda
