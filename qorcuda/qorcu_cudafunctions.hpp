#pragma once
// Reductions and fills of buffers in device memory, and error reporting.
// The templates are instantiated for float, double and int.

#include "qorcuda/qorcu_device.hpp"

namespace qorcuda {

// Sum of the N device elements of buf; 0 for a null buffer or N <= 0, and
// after a failed allocation or copy (printed).
template <typename T>
T dbuff_sum(T* buf, int N);

// Smallest and largest of the N device elements, written to the host
// locations min and max (either may be null); both 0 for an empty buffer;
// both left as they were after a failed allocation or copy (printed).
template <typename T>
void dbuff_minmax(T* buf, int N, T* min, T* max);

// Sets the N device elements of buf to value with nblocks blocks of nthreads.
template <typename T>
void dbuff_setall(T* buf, int N, T value, int nblocks, int nthreads);

// Kernels: per-thread partial sum into partial[t]; per-thread extrema into
// partialmax[t] and partialmin[t] (threads t < N); grid-stride fill.
template <typename T>
QORCU_GLOBAL void dbuff_sum_kf(T* buf, int N, T* partial);
template <typename T>
QORCU_GLOBAL void dbuff_minmax_kf(T* buf, int N, T* partialmax, T* partialmin);
template <typename T>
QORCU_GLOBAL void dbuff_setall_kf(T* buf, int N, T value);

// Reads and clears the last device error; when there was one prints
// "<label> :<error text>" and returns true.
bool cuda_errortrap(char const* label);
// The same for an error already read (from qorcu_launch_sync).
bool cuda_errortrap(char const* label, int err);

} // namespace qorcuda
