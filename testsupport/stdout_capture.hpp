#pragma once
// Captures what the code under test writes to standard output (printf, puts),
// so that messages can be compared exactly.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace qorcu_test {

class stdout_capture {
public:
    stdout_capture()
    {
        std::fflush(stdout);
        file_ = std::tmpfile();
        saved_ = dup(fileno(stdout));
        if (file_ == nullptr || saved_ < 0 || dup2(fileno(file_), fileno(stdout)) < 0) std::abort();
    }
    ~stdout_capture()
    {
        restore();
        if (file_ != nullptr) std::fclose(file_);
    }
    stdout_capture(const stdout_capture&) = delete;
    stdout_capture& operator=(const stdout_capture&) = delete;

    // Stops capturing (once) and returns everything written since construction.
    std::string text()
    {
        restore();
        std::string out;
        std::rewind(file_);
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
        return out;
    }

private:
    void restore()
    {
        if (saved_ < 0) return;
        std::fflush(stdout);
        dup2(saved_, fileno(stdout));
        close(saved_);
        saved_ = -1;
    }
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

// Runs f and returns what it printed.
template <typename F>
std::string captured_stdout(F&& f)
{
    stdout_capture cap;
    f();
    return cap.text();
}

} // namespace qorcu_test
