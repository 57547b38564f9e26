#pragma once
// The backend layer: everything that differs between the cuda and the host
// backend lives here and in qorcuda/backend/. Algorithm code uses only these
// names: QORCU_HD / QORCU_GLOBAL annotations, qorcu_thread_index() and
// qorcu_thread_count() inside kernels, qorcu_launch_checked() (or
// qorcu_launch_sync(), or the bare qorcu_launch()) to start a kernel, and the
// qorcuda::device API for memory, copies, synchronisation and errors. The
// stand-in's test seams are in qorcuda/backend/qorcu_device_standin.hpp.

#include <cstddef>
#include <utility>

// QORCU_CUDA_BACKEND is defined (by the build) when the cuda backend is chosen.
#if defined(__CUDACC__)
#define QORCU_HD __host__ __device__
#define QORCU_GLOBAL __global__
#else
#define QORCU_HD
#define QORCU_GLOBAL
#endif

// QORCU_HOST_OR_DEVICE(h, d) is the expression h in host code and d in device
// code, for the rare QORCU_HD function whose host form uses what device code
// cannot name (a host global, printing).
#if defined(__CUDA_ARCH__)
#define QORCU_HOST_OR_DEVICE(host_expr, device_expr) (device_expr)
#else
#define QORCU_HOST_OR_DEVICE(host_expr, device_expr) (host_expr)
#endif

namespace qorcuda {
namespace device {

// True when kernels run on the host's worker threads (the host backend): device
// memory is then host memory, host code may fill it directly, and the speed of
// the device grows with the worker count.
#if defined(QORCU_CUDA_BACKEND)
constexpr bool runs_on_host() { return false; }
#else
constexpr bool runs_on_host() { return true; }
#endif

// Error codes, with the meaning (and values) of the CUDA runtime's.
enum : int {
    success = 0,
    error_invalid_value = 1,
    error_memory_allocation = 2,
    error_invalid_configuration = 9,
    error_invalid_device = 101,
    error_launch_failure = 719,
    error_unknown = 999
};

// Copy directions, numbered as the CUDA runtime numbers them.
enum : int { copy_host_to_device = 1, copy_device_to_host = 2 };

// Device memory. On failure *ptr is left null.
int malloc(void** ptr, std::size_t bytes);
int free(void* ptr);
int memcpy(void* dst, const void* src, std::size_t bytes, int kind);
int synchronize();
// Returns the calling thread's last error and resets it to success.
int get_last_error();
// Returns the last error without resetting it.
int peek_last_error();
const char* error_string(int err);
int get_device(int* ordinal);
int set_device(int ordinal);

// Worker threads that run kernels on the host backend; 0 means one per
// hardware thread. The cuda backend ignores the setting and reports 0.
void set_host_workers(int n);
int host_workers();

// Progress of kernel launches, for a progress display: launches started so far
// and the blocks finished of the latest one. The cuda backend reports zeros.
struct launch_progress {
    unsigned long launches;
    int blocks_done;
    int blocks_total;
};
launch_progress get_launch_progress();
// Calls hook(ctx) on the launching thread when a launch has finished, before
// the launch returns, so that a progress display can clear its line before the
// caller prints; null removes it. The cuda backend never calls it.
void set_launch_end_hook(void (*hook)(void*), void* ctx);

// Runs body(ctx, i) for every i in [0, n) on the host's worker threads and
// returns when all have run: host work that no kernel can do (formatting text
// for a file). The host backend runs it on the kernel pool, the cuda backend
// on threads started for the call. Each i must write only its own results.
void host_parallel(int n, void (*body)(void* ctx, int i), void* ctx);
// Threads host_parallel uses at most (at least 1).
int host_parallel_threads();

template <typename T>
inline int malloc_n(T** ptr, std::size_t count)
{
    void* p = nullptr;
    const int e = device::malloc(&p, count * sizeof(T));
    *ptr = static_cast<T*>(p);
    return e;
}

} // namespace device

} // namespace qorcuda

// The launcher of the chosen backend: qorcu_thread_index(), qorcu_thread_count(),
// qorcu_block_index(), qorcu_thread_in_block() and
// qorcu_launch(kernel, nblocks, nthreads, args...), which converts each argument
// to the kernel's parameter type.
#if defined(QORCU_CUDA_BACKEND)
#include "qorcuda/backend/qorcu_launch_cuda.hpp"
#else
#include "qorcuda/backend/qorcu_launch_host.hpp"
#endif

namespace qorcuda {

// Launches kernel, waits for it and returns the last error (device::success
// when there is none), printing nothing.
template <typename... Params, typename... Args>
int qorcu_launch_sync(void (*kernel)(Params...), int nblocks, int nthreads, Args&&... args)
{
    qorcu_launch(kernel, nblocks, nthreads, std::forward<Args>(args)...);
    device::synchronize();
    return device::get_last_error();
}

// Prints "<name> error: <text>" when err is not device::success; returns err
// (qorcuda/backend/qorcu_launch.cpp).
int qorcu_report_launch_error(const char* name, int err);

// qorcu_launch_sync that prints "<name> error: <text>" when the launch failed.
template <typename... Params, typename... Args>
int qorcu_launch_checked(const char* name, void (*kernel)(Params...), int nblocks, int nthreads, Args&&... args)
{
    return qorcu_report_launch_error(name, qorcu_launch_sync(kernel, nblocks, nthreads, std::forward<Args>(args)...));
}

} // namespace qorcuda
