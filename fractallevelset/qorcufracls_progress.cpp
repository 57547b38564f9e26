/*
 * Redraws one status line on standard error from a background thread while the owner of the object
 * does the work. The constructor records the launch count and time that run subtracts; the
 * destructor joins the thread before erasing the line, so nothing is redrawn afterwards.
 */
#include "fractallevelset/qorcufracls_progress.hpp"

#include "qorcuda/qorcu_device.hpp"
#include "qorcuda/qorcu_util.hpp"

#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace qorcuda {
namespace fractallevelset {

// Only the pointer what is kept, so its text must outlive the display.
progress_display::progress_display(const char* what, int passes)
    : what_(what), passes_(passes), first_launch_(device::get_launch_progress().launches),
      start_msec_(util::time_msec())
{
    if (::isatty(::fileno(stderr)) == 1) thread_ = std::thread([this] { run(); });
}

progress_display::~progress_display()
{
    if (!thread_.joinable()) return;
    stop_.store(true);
    thread_.join();
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

void progress_display::run()
{
    using namespace std::chrono_literals;
    while (!stop_.load()) {
        // Five short sleeps instead of one of 250 ms keep the destructor's join from waiting much
        // beyond 50 ms.
        for (int i = 0; i < 5 && !stop_.load(); ++i) std::this_thread::sleep_for(50ms);
        if (stop_.load()) break;
        const device::launch_progress p = device::get_launch_progress();
        const unsigned long started = p.launches - first_launch_;
        const double seconds = (util::time_msec() - start_msec_) / 1000.0;
        if (started == 0 || p.blocks_total <= 0) {
            std::fprintf(stderr, "\r\033[K%s: %.1f s", what_, seconds);
        } else {
            const bool finished = p.blocks_done >= p.blocks_total;
            // The latest pass counts only once its blocks are finished: 3 started with the third
            // at 40% shows 2 done.
            const unsigned long done = started - (finished ? 0 : 1);
            const int percent = static_cast<int>(100.0 * p.blocks_done / p.blocks_total);
            std::fprintf(stderr, "\r\033[K%s: %lu/%d passes done, %d%% of cubes in pass %lu, %.1f s", what_,
                         done, passes_, finished ? 100 : percent, started, seconds);
        }
        std::fflush(stderr);
    }
}

} // namespace fractallevelset
} // namespace qorcuda
