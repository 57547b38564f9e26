#pragma once
// The overlap of a run: the next slab sampled on a thread of its own while
// this one's cubes are walked (side_task), finished slabs handed to the sinks
// on the write-behind thread (write_behind), and the sinks of a slab side by
// side (sinks_take). Every thread is a qor::run_thread; where one cannot be
// started the work is done in place, in order.

#include "fractallevelset/lattice/detail/slab_buffers.hpp"
#include "fractallevelset/mesh/mesh_sink.hpp"
#include "qorbase/run_thread.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace qorcuda {
namespace fractallevelset {

using run_clock = std::chrono::steady_clock;
double msec_since(run_clock::time_point t0);

// Hands slab_mesh m to every sink: the first on this thread, the others each
// on a thread of its own beside it (they share nothing but the slab, which
// they only read), in order when a thread cannot be started. Returns 1 or -1.
int sinks_take(mesh_sink* sinks, int nsinks, slab_mesh const& m);

// One piece of work (1, or -1 after one printed line) beside the caller.
class side_task {
public:
    ~side_task() { wait(); }
    // Starts work on its thread, or runs it here when none can be started.
    void start(std::function<int()> work);
    // The work's status once done (0 before any start).
    int wait();

private:
    std::function<int()> work_;
    qor::run_thread thread_;
    int status_ = 0;
};

// Write-behind: a second thread hands each finished slab to the sinks while
// the next one is computed. One slab waits at most; its buffers are released
// once the sinks have had it.
class write_behind {
public:
    write_behind(mesh_sink* sinks, int nsinks) : sinks_(sinks), nsinks_(nsinks) {}
    ~write_behind() { finish(); }

    // Starts the thread; false when it cannot be started.
    bool start();
    // Waits until the previous slab is written, then queues this one (taking
    // its buffers, giving back those of the slab written before). Returns -1,
    // and takes nothing, once a sink has failed.
    int hand(slab_buffers& b, slab_mesh const& m);
    // Waits for the last slab and stops the thread; 1 when every slab reached
    // every sink.
    int finish();
    double msec() const { return msec_; }

private:
    void loop();

    mesh_sink* sinks_;
    int nsinks_;
    qor::run_thread thread_;
    std::mutex mutex_;
    std::condition_variable work_, idle_;
    bool busy_ = false;
    bool quit_ = false;
    int status_ = 1;
    slab_buffers buffers_;
    slab_mesh mesh_{};
    double msec_ = 0.0;
};

} // namespace fractallevelset
} // namespace qorcuda
