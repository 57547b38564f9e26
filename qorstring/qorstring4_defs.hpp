#pragma once
// Result codes, character constants and integer clamps shared by the text library.

namespace qor {

constexpr int qorstring_success = 1;
constexpr int qorstring_failure = -1;

constexpr char qor_char_cr = 13;
constexpr char qor_char_lf = 10;
constexpr char qor_char_tb = 9;
constexpr char qor_char_nt = 0;
constexpr char qor_char_dq = 34;
constexpr char qor_char_sq = 39;

template <typename T>
inline T max(T a, T b)
{
    return a > b ? a : b;
}

template <typename T>
inline T min(T a, T b)
{
    return a < b ? a : b;
}

} // namespace qor
