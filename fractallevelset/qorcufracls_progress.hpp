#pragma once
// A progress line for long runs, shown on a terminal's standard error only.

#include <atomic>
#include <thread>

namespace qorcuda {
namespace fractallevelset {

// While alive, redraws "passes done, percentage of cubes, elapsed time" in
// place about four times a second, from the device layer's launch progress.
// Does nothing when standard error is not a terminal; the line is cleared
// when the display stops.
class progress_display {
public:
    progress_display(const char* what, int passes);
    ~progress_display();
    progress_display(const progress_display&) = delete;
    progress_display& operator=(const progress_display&) = delete;

private:
    void run();

    const char* what_;
    int passes_;
    unsigned long first_launch_;
    double start_msec_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace fractallevelset
} // namespace qorcuda
