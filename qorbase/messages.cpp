/*
 * Formats each message into a stack buffer and hands it to the calling thread's capture, or else
 * writes it to the standard error. The variadic functions all funnel into vmessage, which tests
 * the quiet flag before formatting but the muted flag only after the capture, so a capture still
 * receives lines while muted. Both flags are shared by all threads; the capture is thread-local.
 */
#include "qorbase/messages.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace qor {

namespace {

std::atomic<bool> quiet_flag{false};
std::atomic<bool> muted_flag{false};
thread_local message_capture capture{nullptr, nullptr};

} // namespace

void set_messages_quiet(bool quiet) { quiet_flag.store(quiet); }
bool messages_quiet() { return quiet_flag.load(); }
void set_messages_muted(bool muted) { muted_flag.store(muted); }

message_capture set_thread_message_capture(message_capture c)
{
    const message_capture before = capture;
    capture = c;
    return before;
}

message_capture thread_message_capture() { return capture; }

void vmessage(message_kind kind, const char* fmt, std::va_list args)
{
    if (kind == message_kind::info && quiet_flag.load()) return;
    char line[2048];
    // Text beyond 2047 characters is cut off.
    std::vsnprintf(line, sizeof line, fmt != nullptr ? fmt : "", args);
    std::size_t n = std::strlen(line);
    while (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
    if (capture.line != nullptr) {
        capture.line(capture.ctx, kind, line);
        return;
    }
    if (muted_flag.load()) return;
    // One write per line, so lines of several threads do not interleave.
    line[n] = '\n';
    std::fflush(stdout);
    // The newline has replaced the terminator, so the length is passed: n + 1 is at most 2048, the
    // whole buffer.
    std::fwrite(line, 1, n + 1, stderr);
    std::fflush(stderr);
}

void message(message_kind kind, const char* fmt, ...)
{
    std::va_list args;
    va_start(args, fmt);
    vmessage(kind, fmt, args);
    va_end(args);
}

void error_line(const char* fmt, ...)
{
    std::va_list args;
    va_start(args, fmt);
    vmessage(message_kind::error, fmt, args);
    va_end(args);
}

void warning_line(const char* fmt, ...)
{
    std::va_list args;
    va_start(args, fmt);
    vmessage(message_kind::warning, fmt, args);
    va_end(args);
}

void info_line(const char* fmt, ...)
{
    std::va_list args;
    va_start(args, fmt);
    vmessage(message_kind::info, fmt, args);
    va_end(args);
}

} // namespace qor
