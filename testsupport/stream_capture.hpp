#pragma once
// Captures what the code under test writes to a standard stream (standard
// output or standard error) at the descriptor level, so that lines can be
// compared exactly whichever function printed them.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace qorcu_test {

class stream_capture {
public:
    explicit stream_capture(std::FILE* stream) : stream_(stream)
    {
        std::fflush(stream_);
        file_ = std::tmpfile();
        saved_ = dup(fileno(stream_));
        if (file_ == nullptr || saved_ < 0 || dup2(fileno(file_), fileno(stream_)) < 0) std::abort();
    }
    ~stream_capture()
    {
        restore();
        if (file_ != nullptr) std::fclose(file_);
    }
    stream_capture(const stream_capture&) = delete;
    stream_capture& operator=(const stream_capture&) = delete;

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
        std::fflush(stream_);
        dup2(saved_, fileno(stream_));
        close(saved_);
        saved_ = -1;
    }
    std::FILE* stream_;
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

// What f printed to each stream.
struct printed {
    std::string out;
    std::string err;
};

// Runs f and returns what it printed to the standard output and error.
template <typename F>
printed captured_streams(F&& f)
{
    stream_capture out(stdout);
    stream_capture err(stderr);
    f();
    printed p;
    p.out = out.text();
    p.err = err.text();
    return p;
}

// Runs f and returns everything it printed, the standard output's lines
// first: for a call that should print nothing on either stream.
template <typename F>
std::string captured_output(F&& f)
{
    const printed p = captured_streams(f);
    return p.out + p.err;
}

} // namespace qorcu_test
