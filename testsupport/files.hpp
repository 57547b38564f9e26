#pragma once
// A file's bytes read whole (empty when it cannot be read), bytes written as
// a file's whole content, and the entries of a directory counted.

#include <dirent.h>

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

// Entries of dir other than "." and ".."; 0 when it cannot be read.
inline int count_entries(const std::string& dir)
{
    int n = 0;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return 0;
    while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
    closedir(d);
    return n;
}

} // namespace qorcu_test
