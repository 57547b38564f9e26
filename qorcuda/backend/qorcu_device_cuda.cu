// Cuda backend: the device API forwarded to the CUDA runtime.

#include "qorcuda/qorcu_device.hpp"
#include "qorbase/hardware_threads.hpp"

#include <cuda_runtime.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace qorcuda {
namespace device {

int malloc(void** ptr, std::size_t bytes)
{
    if (ptr == nullptr) return static_cast<int>(cudaErrorInvalidValue);
    *ptr = nullptr;
    const cudaError_t e = cudaMalloc(ptr, bytes);
    if (e != cudaSuccess) *ptr = nullptr;
    return static_cast<int>(e);
}

int free(void* ptr) { return static_cast<int>(cudaFree(ptr)); }

int memcpy(void* dst, const void* src, std::size_t bytes, int kind)
{
    return static_cast<int>(cudaMemcpy(dst, src, bytes, static_cast<cudaMemcpyKind>(kind)));
}

int synchronize() { return static_cast<int>(cudaDeviceSynchronize()); }
int get_last_error() { return static_cast<int>(cudaGetLastError()); }
int peek_last_error() { return static_cast<int>(cudaPeekAtLastError()); }
const char* error_string(int err) { return cudaGetErrorString(static_cast<cudaError_t>(err)); }
int get_device(int* ordinal) { return static_cast<int>(cudaGetDevice(ordinal)); }
int set_device(int ordinal) { return static_cast<int>(cudaSetDevice(ordinal)); }

void set_host_workers(int) {}
int host_workers() { return 0; }
launch_progress get_launch_progress() { return {0, 0, 0}; }
void set_launch_end_hook(void (*)(void*), void*) {}

int host_parallel_threads()
{
    return qor::usable_cpus();
}

void host_parallel(int n, void (*body)(void*, int), void* ctx)
{
    if (n <= 0) return;
    const int nthreads = std::min(n, host_parallel_threads());
    std::atomic<int> next{0};
    auto take = [&] {
        for (int i = next.fetch_add(1); i < n; i = next.fetch_add(1)) body(ctx, i);
    };
    std::vector<std::thread> threads;
    for (int t = 1; t < nthreads; ++t) threads.emplace_back(take);
    take();
    for (auto& t : threads) t.join();
}

} // namespace device
} // namespace qorcuda
