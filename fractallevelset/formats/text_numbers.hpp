#pragma once
// Numbers as text for the text writers, through std::to_chars.

#include <charconv>
#include <cstdint>

namespace qorcuda {
namespace fractallevelset {

// Room any of the functions below may use, and the longest text of put_g6
// (as in "-1.17549e-38" or "-0.000123457").
constexpr int number_text_max = 24;
constexpr int g6_text_max = 12;

// The bytes printf("%1.6g", (double)v) writes (the C locale): six significant
// digits, the shorter of fixed and exponent notation, "nan", "-nan", "inf",
// "-inf". Writes at most number_text_max bytes at p and returns their end.
inline char* put_g6(char* p, float v)
{
    return std::to_chars(p, p + number_text_max, static_cast<double>(v), std::chars_format::general, 6).ptr;
}

// The shortest text that reads back as exactly v.
inline char* put_float_exact(char* p, float v) { return std::to_chars(p, p + number_text_max, v).ptr; }

inline char* put_uint(char* p, std::uint64_t v) { return std::to_chars(p, p + number_text_max, v).ptr; }

} // namespace fractallevelset
} // namespace qorcuda
