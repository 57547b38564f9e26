#pragma once
// A progress line for long runs, shown on a terminal's standard error only.

#include "qorbase/run_thread.hpp"

#include <atomic>
#include <mutex>

namespace qorcuda {
namespace fractallevelset {

// While alive, redraws "passes done, percentage of cubes, elapsed time" in
// place about four times a second, from the device layer's launch progress.
// The line is shown only while a pass runs and is cleared as each pass ends,
// before the caller prints its own lines. Does nothing when standard error is
// not a terminal.
//
// In slab mode (passes 0) the line shows the slabs done and the bytes written
// as a sink reports them through slab_hook, up to 100%.
// Async-signal-safe: ends a progress line on the terminal (so its last state
// stays), then, for SIGINT, says "interrupted" on the standard error.
void progress_note_signal(int sig);

class progress_display {
public:
    progress_display(const char* what, int passes);
    explicit progress_display(const char* what) : progress_display(what, 0) {}
    // For a sink's sink_progress: hook(ctx = this, slabs_done, nslabs, bytes).
    static void slab_hook(void* self, long slabs_done, long nslabs, long long bytes);
    ~progress_display();
    progress_display(const progress_display&) = delete;
    progress_display& operator=(const progress_display&) = delete;

private:
    void run();
    static void on_launch_end(void* self);
    void clear_line();

    const char* what_;
    int passes_;
    unsigned long first_launch_;
    unsigned long ended_launch_; // launches counted when the last one ended
    double start_msec_;
    bool shown_ = false;
    std::mutex mutex_; // orders drawing against clearing
    double slab_drawn_msec_ = -1e9;
    bool terminal_ = false;
    std::atomic<bool> stop_{false};
    qor::run_thread thread_;
};

} // namespace fractallevelset
} // namespace qorcuda
