#pragma once
// Captures what the code under test writes to standard output (printf, puts),
// so that result lines can be compared exactly.

#include "testsupport/stream_capture.hpp"

namespace qorcu_test {

class stdout_capture : public stream_capture {
public:
    stdout_capture() : stream_capture(stdout) {}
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
