/*
 * Runs slab work beside the caller and collects its status as 1 or -1. A side_task holds one job
 * whose status is read after the join. A write_behind holds one queued slab: hand fills it, loop
 * passes it to sinks_take, and busy_, quit_ and status_ change under mutex_. hand needs a start
 * that returned true, since only loop clears busy_ and a second hand would otherwise wait forever.
 */
#include "fractallevelset/lattice/detail/overlap.hpp"

#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

double msec_since(run_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(run_clock::now() - t0).count();
}

int sinks_take(mesh_sink* sinks, int nsinks, slab_mesh const& m)
{
    if (nsinks <= 1) return nsinks == 0 || sinks[0].slab(sinks[0].ctx, m) == 1 ? 1 : -1;
    // One element per sink, so the threads write without a lock.
    std::vector<int> ok(static_cast<std::size_t>(nsinks), 0);
    // Fewer threads than sinks: the rest run here, after the first.
    std::unique_ptr<qor::run_thread[]> beside(new (std::nothrow) qor::run_thread[nsinks - 1]);
    // i ends at the first sink without a thread; it stays 1 when beside is null.
    int i = 1;
    if (beside != nullptr)
        for (; i < nsinks; ++i)
            if (!beside[i - 1].start(
                    [&sinks, &ok, &m, i] { ok[static_cast<std::size_t>(i)] = sinks[i].slab(sinks[i].ctx, m); }))
                break;
    ok[0] = sinks[0].slab(sinks[0].ctx, m);
    for (int k = i; k < nsinks; ++k) ok[static_cast<std::size_t>(k)] = sinks[k].slab(sinks[k].ctx, m);
    // The joins come before ok is read and before the references the threads hold go out of scope.
    if (beside != nullptr)
        for (int k = 0; k < nsinks - 1; ++k) beside[k].join();
    for (int r : ok)
        if (r != 1) return -1;
    return 1;
}

// Wait for earlier work before starting again: status_ and work_ are written here without a lock.
void side_task::start(std::function<int()> work)
{
    status_ = 0;
    work_ = std::move(work);
    if (!thread_.start([this] { status_ = work_(); })) status_ = work_();
}

int side_task::wait()
{
    thread_.join();
    return status_;
}

bool write_behind::start()
{
    return thread_.start([this] { loop(); });
}

int write_behind::hand(slab_buffers& b, slab_mesh const& m)
{
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return !busy_; });
    if (status_ != 1) return -1;
    // Swapping exchanges pointers, not memory, so the pointers in m stay valid.
    std::swap(buffers_, b);
    mesh_ = m;
    busy_ = true;
    work_.notify_one();
    return 1;
}

int write_behind::finish()
{
    if (thread_.started()) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            idle_.wait(lock, [this] { return !busy_; });
            quit_ = true;
        }
        work_.notify_one();
        thread_.join();
    }
    buffers_.release();
    return status_;
}

void write_behind::loop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return busy_ || quit_; });
        // busy_ is tested before quit_ matters, so a queued slab is written before the thread
        // ends.
        if (!busy_) return;
        // The sinks run unlocked; busy_ keeps hand away from mesh_ and buffers_ meanwhile.
        lock.unlock();
        const run_clock::time_point t0 = run_clock::now();
        const int ok = sinks_take(sinks_, nsinks_, mesh_);
        const double took = msec_since(t0);
        lock.lock();
        msec_ += took;
        if (ok != 1) status_ = -1;
        busy_ = false;
        idle_.notify_all();
    }
}

} // namespace fractallevelset
} // namespace qorcuda
