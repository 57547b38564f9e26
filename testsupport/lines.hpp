#pragma once
// Splits printed text into its lines (without the line ends).

#include <sstream>
#include <string>
#include <vector>

namespace qorcu_test {

inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

} // namespace qorcu_test
