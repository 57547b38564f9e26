/*
 * Copies qor strings and string arrays into std::string and std::vector, and builds a qor array
 * from std strings, keeping element order.
 */
#pragma once
// Conversions between qor containers and std ones for readable comparisons.

#include "qorstring/qorstring4_class.hpp"

#include <string>
#include <vector>

namespace qorstring_test {

inline std::string str(const qor::qorstring& s)
{
    if (s.cstring == nullptr) return std::string();
    // Copying by length rather than up to a terminator keeps zero bytes inside the text.
    return std::string(s.cstring, static_cast<std::size_t>(s.length));
}

inline std::vector<std::string> strs(const qor::qorarray<qor::qorstring>& a)
{
    std::vector<std::string> out;
    for (long i = 0; i < a.size(); ++i) out.push_back(str(a[i]));
    return out;
}

inline qor::qorarray<qor::qorstring> qlist(const std::vector<std::string>& v)
{
    qor::qorarray<qor::qorstring> out;
    for (const std::string& s : v) out.push_back(qor::qorstring(s.c_str()));
    return out;
}

} // namespace qorstring_test
