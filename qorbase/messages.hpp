#pragma once
// The one stream for the libraries' and the program's messages: every error
// and warning line goes through here to the standard error; informational
// lines too, unless quiet. Result lines (the mesher's counts and timings, the
// self-tests' printouts) stay on the standard output and do not come here.

#include <cstdarg>

namespace qor {

enum class message_kind { error, warning, info };

// Prints one line (printf-style; the newline is added when fmt lacks one).
void message(message_kind kind, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void vmessage(message_kind kind, const char* fmt, std::va_list args);

// The three kinds by name.
void error_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void warning_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void info_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Quiet: informational lines are dropped; errors and warnings still show.
void set_messages_quiet(bool quiet);
bool messages_quiet();
// Muted: nothing is printed at all (the ranks of an MPI run but the first,
// which speaks for them).
void set_messages_muted(bool muted);

// While a capture is installed on a thread, that thread's lines go to it
// instead of the standard error (quiet and muted still apply to info lines
// and to printing). Returns the capture it replaces.
struct message_capture {
    void (*line)(void* ctx, message_kind kind, const char* text); // text without the newline
    void* ctx;
};
message_capture set_thread_message_capture(message_capture capture);
// The capture installed on this thread (line null: none), for the threads it
// starts to take on.
message_capture thread_message_capture();

} // namespace qor
