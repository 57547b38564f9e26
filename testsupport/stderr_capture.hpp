#pragma once
// Captures what the code under test writes to standard error: the message
// stream's error, warning and informational lines.

#include "testsupport/stream_capture.hpp"

namespace qorcu_test {

class stderr_capture : public stream_capture {
public:
    stderr_capture() : stream_capture(stderr) {}
};

// Runs f and returns what it printed to the standard error.
template <typename F>
std::string captured_stderr(F&& f)
{
    stderr_capture cap;
    f();
    return cap.text();
}

} // namespace qorcu_test
