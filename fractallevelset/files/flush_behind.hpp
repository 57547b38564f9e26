#pragma once
// Flushing a file's data to the disk behind its writer: once a step of bytes
// has been written since the last flush, a thread of the file's own calls
// fdatasync on it, so that the fsync that completes the file finds only the
// tail left to flush. The writer never waits on a flush: it counts its bytes
// and, past each step, wakes the thread (started the first time, so a small
// file has none). A flush's failure is kept and given back when the thread
// stops, as a flush that gives an error once need not give it again.

#include <memory>

namespace qorcuda {
namespace fractallevelset {

struct flush_worker;

struct flush_behind {
    std::shared_ptr<flush_worker> worker; // started at the first step
    long long unflushed = 0;              // bytes written since the thread was last woken
};

// Counts n bytes written to fd; past the step, wakes the thread (starting it
// when it has none). Returns 0, or the error of a flush that failed.
int flush_note_written(flush_behind* b, int fd, long long n);
// Has the thread make the flush last asked for, stops it and waits for it:
// none is left running on the file, and every step written has been flushed.
// Returns 0, or the first error a flush met.
int flush_finish(flush_behind* b);
// Stops the thread without the flush asked for (the file is given up) and
// waits for it (a flush under way finishes first).
void flush_cancel(flush_behind* b);

// The bytes between flushes; 0 stops flushing behind writers.
constexpr long long flush_default_step = 64ll << 20;
void flush_set_step(long long bytes);
// Replaces fdatasync (a test's failing disk); sync returns 0 or an errno
// value. Null restores fdatasync.
void flush_set_sync(int (*sync)(int fd));

} // namespace fractallevelset
} // namespace qorcuda
