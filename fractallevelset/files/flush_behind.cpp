#include "fractallevelset/files/flush_behind.hpp"

#include "qorbase/run_thread.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>

#include <unistd.h>

namespace qorcuda {
namespace fractallevelset {

namespace {

int data_sync(int fd) { return ::fdatasync(fd) == 0 ? 0 : errno; }

std::atomic<long long> flush_step{flush_default_step};
std::atomic<int (*)(int)> flush_sync{data_sync};

} // namespace

struct flush_worker {
    int fd = -1;
    int (*sync)(int) = data_sync;
    std::mutex mutex;
    std::condition_variable wake;
    bool pending = false; // bytes written since the flush under way began
    bool stop = false;
    bool cancel = false;       // stopping without the flush asked for
    std::atomic<int> error{0}; // the first flush that failed
    qor::run_thread thread;    // last: gone first

    ~flush_worker() { halt(true); }

    // Stops the thread, after the flush asked for unless cancelled, and waits for it.
    void halt(bool cancelled)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
            cancel = cancelled;
        }
        wake.notify_one();
        thread.join();
    }
};

namespace {

void flush_loop(flush_worker* w)
{
    std::unique_lock<std::mutex> lock(w->mutex);
    for (;;) {
        w->wake.wait(lock, [w] { return w->pending || w->stop; });
        if (!w->pending || w->cancel) return;
        w->pending = false;
        lock.unlock();
        const int err = w->sync(w->fd);
        lock.lock();
        if (err != 0) {
            w->error.store(err);
            return;
        }
    }
}

} // namespace

int flush_note_written(flush_behind* b, int fd, long long n)
{
    const long long step = flush_step.load(std::memory_order_relaxed);
    b->unflushed += n;
    if (step <= 0 || b->unflushed < step) return 0;
    b->unflushed = 0;
    if (!b->worker) {
        try {
            b->worker = std::make_shared<flush_worker>();
        } catch (std::bad_alloc const&) {
            return 0;
        }
        flush_worker* w = b->worker.get();
        w->fd = fd;
        w->sync = flush_sync.load();
        // No thread to be had: the final fsync flushes it all, as without one.
        if (!w->thread.start([w] { flush_loop(w); })) return 0;
    }
    flush_worker* w = b->worker.get();
    if (const int err = w->error.load()) return err;
    if (!w->thread.started()) return 0;
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        w->pending = true;
    }
    w->wake.notify_one();
    return 0;
}

int flush_finish(flush_behind* b)
{
    b->unflushed = 0;
    if (!b->worker) return 0;
    std::shared_ptr<flush_worker> w = std::move(b->worker);
    w->halt(false);
    return w->error.load();
}

void flush_cancel(flush_behind* b)
{
    b->unflushed = 0;
    if (!b->worker) return;
    std::shared_ptr<flush_worker> w = std::move(b->worker);
    w->halt(true);
}

void flush_set_step(long long bytes) { flush_step.store(bytes); }

void flush_set_sync(int (*sync)(int fd)) { flush_sync.store(sync != nullptr ? sync : data_sync); }

} // namespace fractallevelset
} // namespace qorcuda
