#pragma once
// A file's bytes read whole (empty when it cannot be read), bytes written as
// a file's whole content, and the entries of a directory listed and counted.

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// The names in dir other than "." and "..", sorted; none when it cannot be read.
inline std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Entries of dir other than "." and ".."; 0 when it cannot be read.
inline int count_entries(const std::string& dir) { return static_cast<int>(entries(dir).size()); }

} // namespace qorcu_test
