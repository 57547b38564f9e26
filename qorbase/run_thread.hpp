#pragma once
// The one way a run starts a host thread of its own (sampling ahead,
// write-behind, sinks side by side, text encoded ahead, the progress line):
// the thread reports through the starting thread's message capture, and its
// owner joins it (at the latest when it goes). Starting fails softly: the
// caller then does the work in place or without the thread.

#include <functional>
#include <thread>

namespace qor {

class run_thread {
public:
    run_thread() = default;
    ~run_thread() { join(); }
    run_thread(run_thread const&) = delete;
    run_thread& operator=(run_thread const&) = delete;

    // Runs work on a new thread; false, work not run, when no thread (or no
    // memory for it) can be had, or when this one is still running.
    bool start(std::function<void()> work);
    // Waits for the thread when one was started.
    void join();
    bool started() const { return thread_.joinable(); }

private:
    std::thread thread_;
};

} // namespace qor
