/*
 * Puts given bytes on disk under a fresh name for code that takes a path; contents() reopens that
 * path on each call, so it sees later changes.
 */
#pragma once
// A temporary file with given bytes, removed when the object goes away.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace qorcu_test {

class temp_file {
public:
    explicit temp_file(const std::string& bytes)
    {
        // mkstemp overwrites the X's in place, so this must be a writable array.
        char name[] = "/tmp/qorcu_test_XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) std::abort();
        close(fd);
        path_ = name;
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        if (f == nullptr) std::abort();
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    ~temp_file() { std::remove(path_.c_str()); }
    // A copy's destructor would remove the file while the other object still names it.
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;

    const std::string& path() const { return path_; }
    const char* c_str() const { return path_.c_str(); }

    // The file's bytes as they are now.
    std::string contents() const
    {
        std::string out;
        std::FILE* f = std::fopen(path_.c_str(), "rb");
        // A file that cannot be opened reads the same as an empty one.
        if (f == nullptr) return out;
        // An int keeps byte 0xFF (255) distinct from EOF.
        int c;
        while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<char>(c));
        std::fclose(f);
        return out;
    }

private:
    std::string path_;
};

} // namespace qorcu_test
