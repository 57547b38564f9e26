#include "fractallevelset/progress/progress_display.hpp"

#include "qorcuda/qorcu_device.hpp"
#include "qorcuda/qorcu_util.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace qorcuda {
namespace fractallevelset {

namespace {

// Whether a progress line may stand on the terminal now, for a signal
// handler on any thread: set before the line's first byte is written and
// cleared after it is wiped, so a signal between the two sees it set.
std::atomic<int> line_shown{0};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

void write_all(const char* text, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(2, text, n);
        if (w <= 0) return;
        text += w;
        n -= static_cast<std::size_t>(w);
    }
}

} // namespace

void progress_note_signal(int sig)
{
    if (line_shown.load() != 0) write_all("\n", 1);
    if (sig == SIGINT) write_all("interrupted\n", 12);
}

progress_display::progress_display(const char* what, int passes)
    : what_(what), passes_(passes), first_launch_(device::get_launch_progress().launches), ended_launch_(first_launch_),
      start_msec_(util::time_msec())
{
    terminal_ = ::isatty(::fileno(stderr)) == 1;
    if (!terminal_ || passes_ == 0) return;
    device::set_launch_end_hook(&progress_display::on_launch_end, this);
    // Without a thread of its own there is no progress line.
    if (!thread_.start([this] { run(); })) device::set_launch_end_hook(nullptr, nullptr);
}

progress_display::~progress_display()
{
    if (!thread_.started()) {
        std::lock_guard<std::mutex> lock(mutex_);
        clear_line();
        return;
    }
    device::set_launch_end_hook(nullptr, nullptr);
    stop_.store(true);
    thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    clear_line();
}

void progress_display::clear_line()
{
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
    line_shown.store(0);
}

void progress_display::on_launch_end(void* self)
{
    auto* p = static_cast<progress_display*>(self);
    std::lock_guard<std::mutex> lock(p->mutex_);
    p->ended_launch_ = device::get_launch_progress().launches;
    p->clear_line();
}

void progress_display::slab_hook(void* self, long slabs_done, long nslabs, long long bytes)
{
    auto* p = static_cast<progress_display*>(self);
    if (!p->terminal_ || nslabs <= 0) return;
    std::lock_guard<std::mutex> lock(p->mutex_);
    const double now = util::time_msec();
    // About four redraws a second, and always the last.
    if (slabs_done < nslabs && now - p->slab_drawn_msec_ < 250.0) return;
    p->slab_drawn_msec_ = now;
    const int percent = static_cast<int>(100.0 * static_cast<double>(slabs_done) / static_cast<double>(nslabs));
    line_shown.store(1);
    std::fprintf(stderr, "\r\033[K%s: %ld/%ld slabs, %d%%, %.1f MB written, %.1f s", p->what_, slabs_done, nslabs,
                 percent, static_cast<double>(bytes) / 1e6, (now - p->start_msec_) / 1000.0);
    std::fflush(stderr);
    p->shown_ = true;
}

void progress_display::run()
{
    using namespace std::chrono_literals;
    while (!stop_.load()) {
        for (int i = 0; i < 5 && !stop_.load(); ++i) std::this_thread::sleep_for(50ms);
        if (stop_.load()) break;
        std::lock_guard<std::mutex> lock(mutex_);
        const device::launch_progress p = device::get_launch_progress();
        // Between passes the caller may be printing: stay off the line.
        if (p.launches == ended_launch_ || p.blocks_total <= 0) continue;
        const unsigned long pass = p.launches - first_launch_;
        const int percent = static_cast<int>(100.0 * p.blocks_done / p.blocks_total);
        const double seconds = (util::time_msec() - start_msec_) / 1000.0;
        line_shown.store(1);
        std::fprintf(stderr, "\r\033[K%s: %lu/%d passes done, %d%% of cubes in pass %lu, %.1f s", what_, pass - 1,
                     passes_, percent, pass, seconds);
        std::fflush(stderr);
        shown_ = true;
    }
}

} // namespace fractallevelset
} // namespace qorcuda
