/*
 * Copies and formats text into C buffers without writing past the given size, and reads numbers by
 * letting sscanf judge the text before strtod converts it.
 */
#include "qorstring/qorstring4_portability.hpp"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace qor {

int qorstrcpy_s(char* dst, int n, const char* src)
{
    if (dst == nullptr) return -2;
    if (src == nullptr) return -1;
    if (n < 1) return 0;
    int last = 0;
    for (int j = 0; j <= n - 2; ++j) {
        last = j;
        if (src[j] == 0) {
            dst[j] = 0;
            break;
        }
        dst[j] = src[j];
    }
    // With n = 4, both "abc" and "abcdef" fill indices 0 to 2 and return 2, so the result cannot
    // tell a full fit from a cut.
    for (int j = last + 1; j < n; ++j) dst[j] = 0;
    dst[n - 1] = 0;
    return last;
}

int qorsprintf_s(char* buf, int n, const char* fmt, ...)
{
    if (buf == nullptr) return -1;
    if (fmt == nullptr) {
        if (n > 0) buf[0] = 0;
        return -2;
    }
    const std::size_t limit = n > 0 ? static_cast<std::size_t>(n) : 0;
    va_list ap;
    va_start(ap, fmt);
    const int res = std::vsnprintf(buf, limit, fmt, ap);
    va_end(ap);
    if (n > 0) buf[n - 1] = 0;
    return res;
}

bool qorstrscannum(const char* s, double* value)
{
    if (s == nullptr) return false;
    // The suppressed scan decides what counts as a number; strtod gives its
    // value with defined results (infinity) where the text overflows a double.
    int consumed = -1;
    // %n is stored only once the number has matched, so consumed stays -1 otherwise; sscanf's own
    // result does not count the suppressed conversion.
    std::sscanf(s, "%*f%n", &consumed);
    if (consumed < 0) return false;
    if (value != nullptr) *value = std::strtod(s, nullptr);
    return true;
}

double qorstrtonum(const char* s)
{
    double v = std::nan("");
    if (!qorstrscannum(s, &v)) return std::nan("");
    return v;
}

} // namespace qor
