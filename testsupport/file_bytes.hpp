#pragma once
// A file's bytes read whole (empty when it cannot be read), and bytes written
// as a file's whole content.

#include <fstream>
#include <sstream>
#include <string>

namespace qorcu_test {

inline std::string read_all(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void write_all(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace qorcu_test
