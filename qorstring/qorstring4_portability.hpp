#pragma once
// Bounded C-buffer copies and formatting, and text-to-number conversion.

#include "qorstring/qorstring4_class.hpp"

namespace qor {

// Copies at most n - 1 bytes of src into dst and NUL-fills dst up to n - 1.
// Returns the source length when it is below n - 1, else n - 2; 0 when n <= 1.
// -2 for a null dst, -1 for a null src; nothing is written when n < 1.
int qorstrcpy_s(char* dst, int n, const char* src);

// Formats at most n - 1 characters into buf and terminates it; returns the
// length the whole text would have. -1 for a null buf, -2 for a null fmt.
int qorsprintf_s(char* buf, int n, const char* fmt, ...) QORSTRING_PRINTF_FORMAT(3, 4);

// The double at the start of s (after optional white space), as the C
// library's "%lf" scan reads it, or a quiet NaN.
double qorstrtonum(const char* s);

// True when s starts with a number the "%lf" scan accepts; stores its value
// in *value when value is not null.
bool qorstrscannum(const char* s, double* value);

} // namespace qor
