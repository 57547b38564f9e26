#pragma once
// Cuda backend launcher: thread coordinates from the hardware indices and a
// launch with the triple-chevron syntax. Included by qorcuda/qorcu_device.hpp
// only.

namespace qorcuda {

#if defined(__CUDACC__)
__device__ inline long qorcu_thread_index() { return static_cast<long>(blockIdx.x) * blockDim.x + threadIdx.x; }
__device__ inline long qorcu_thread_count() { return static_cast<long>(gridDim.x) * blockDim.x; }
__device__ inline long qorcu_block_index() { return blockIdx.x; }
__device__ inline long qorcu_thread_in_block() { return threadIdx.x; }

// Starts kernel on nblocks blocks of nthreads; the caller synchronises.
template <typename... Params, typename... Args>
void qorcu_launch(void (*kernel)(Params...), int nblocks, int nthreads, Args&&... args)
{
    kernel<<<nblocks, nthreads>>>(static_cast<Params>(args)...);
}
#endif

} // namespace qorcuda
