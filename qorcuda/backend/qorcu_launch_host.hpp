#pragma once
// Host backend launcher: kernels run on the stand-in's worker pool, one
// host thread per block at a time, each running the block's threads in turn.
// Included by qorcuda/qorcu_device.hpp only.

#include <tuple>
#include <type_traits>

namespace qorcuda {
namespace device {
namespace detail {

// Kernel coordinates of the host thread currently running a kernel body.
struct thread_coords {
    long block;
    long thread;
    long nblocks;
    long nthreads;
};
inline thread_local thread_coords current{0, 0, 1, 1};

// Runs body(ctx, block) for every block in [0, nblocks) on the worker pool and
// returns after all have run. Blocks are handed out dynamically.
void run_blocks(int nblocks, void (*body)(void* ctx, int block), void* ctx);
// Records err as the calling thread's last error.
void set_last_error(int err);

} // namespace detail
} // namespace device

// Index of the calling kernel thread: block index × block size + thread index.
inline long qorcu_thread_index()
{
    const auto& c = device::detail::current;
    return c.block * c.nthreads + c.thread;
}
// Number of kernel threads of the launch: blocks × block size.
inline long qorcu_thread_count()
{
    const auto& c = device::detail::current;
    return c.nblocks * c.nthreads;
}
inline long qorcu_block_index() { return device::detail::current.block; }
inline long qorcu_thread_in_block() { return device::detail::current.thread; }

// Runs kernel(args...) for nblocks × nthreads threads and returns when all have
// finished. An impossible shape runs nothing and records an invalid-configuration
// error, as a device would.
template <typename... Params, typename... Args>
void qorcu_launch(void (*kernel)(Params...), int nblocks, int nthreads, Args&&... args)
{
    if (nblocks <= 0 || nthreads <= 0 || nthreads > 1024) {
        device::detail::set_last_error(device::error_invalid_configuration);
        return;
    }
    struct context {
        void (*kernel)(Params...);
        int nblocks;
        int nthreads;
        // Kernel arguments are taken by value, as a device takes them.
        std::tuple<std::decay_t<Params>...> args;
    };
    context ctx{kernel, nblocks, nthreads, std::tuple<std::decay_t<Params>...>(static_cast<Params>(args)...)};
    device::detail::run_blocks(
        nblocks,
        [](void* p, int block) {
            auto* c = static_cast<context*>(p);
            auto& coords = device::detail::current;
            coords.block = block;
            coords.nblocks = c->nblocks;
            coords.nthreads = c->nthreads;
            for (int t = 0; t < c->nthreads; ++t) {
                coords.thread = t;
                std::apply(c->kernel, c->args);
            }
        },
        &ctx);
}

} // namespace qorcuda
