#include "qorcuda/qorcu_cudafunctions.hpp"
#include "qorbase/messages.hpp"

#include <math.h>

#include <cstdio>
#include <new>

namespace qorcuda {

namespace {

int clamp_threads(int n)
{
    if (n < 1) return 1;
    if (n > 512) return 512;
    return n;
}

// Integer part of the single-precision square root of n.
int isqrtf(int n) { return static_cast<int>(::sqrtf(static_cast<float>(n))); }

} // namespace

template <typename T>
QORCU_GLOBAL void dbuff_sum_kf(T* buf, int N, T* partial)
{
    const long t = qorcu_thread_index();
    const long nt = qorcu_thread_count();
    T s = T(0);
    for (long i = t; i < N; i += nt) s = s + buf[i];
    partial[t] = s;
}

template <typename T>
QORCU_GLOBAL void dbuff_minmax_kf(T* buf, int N, T* partialmax, T* partialmin)
{
    const long t = qorcu_thread_index();
    const long nt = qorcu_thread_count();
    if (t >= N) return;
    bool first = true;
    for (long i = t; i < N; i += nt) {
        const T v = buf[i];
        if (first) {
            partialmax[t] = v;
            partialmin[t] = v;
            first = false;
        } else {
            if (v > partialmax[t]) partialmax[t] = v;
            if (v < partialmin[t]) partialmin[t] = v;
        }
    }
}

template <typename T>
QORCU_GLOBAL void dbuff_setall_kf(T* buf, int N, T value)
{
    const long t = qorcu_thread_index();
    const long nt = qorcu_thread_count();
    for (long i = t; i < N; i += nt) buf[i] = value;
}

template <typename T>
T dbuff_sum(T* buf, int N)
{
    if (buf == nullptr || N <= 0) return T(0);
    int nblocks = 1, nthreads = 1;
    if (N > 100) {
        nblocks = 10;
        nthreads = clamp_threads(isqrtf(N / 10));
    }
    const int nt = nblocks * nthreads;

    // The device buffer before its host twin.
    T* dpartial = nullptr;
    T* hpartial = nullptr;
    if (device::malloc_n(&dpartial, nt) == device::success) hpartial = new (std::nothrow) T[nt]();
    T sum = T(0);
    if (hpartial == nullptr) {
        if (dpartial == nullptr) device::get_last_error();
        qor::error_line("qorcu::dbuff_sum error: failed to allocate partial sums");
    } else {
        qorcu_launch_checked("qorcu::dbuff_sum", dbuff_sum_kf<T>, nblocks, nthreads, buf, N, dpartial);
        if (device::memcpy(hpartial, dpartial, sizeof(T) * nt, device::copy_device_to_host) != device::success)
            qorcu_report_launch_error("qorcu::dbuff_sum", device::get_last_error()); // the sum stays 0
        else
            for (int i = 0; i < nt; ++i) sum = sum + hpartial[i];
    }
    delete[] hpartial;
    device::free(dpartial);
    return sum;
}

template <typename T>
void dbuff_minmax(T* buf, int N, T* min, T* max)
{
    if (buf == nullptr || N <= 0) {
        if (min != nullptr) *min = T(0);
        if (max != nullptr) *max = T(0);
        return;
    }
    int nblocks = 1, nthreads = 1;
    if (N > 25) {
        nblocks = 25;
        nthreads = clamp_threads(isqrtf(N / 100));
    }
    const int nt = nblocks * nthreads;

    // The device buffers before their host twins.
    T* dmax = nullptr;
    T* dmin = nullptr;
    T* hmax = nullptr;
    T* hmin = nullptr;
    if (device::malloc_n(&dmax, nt) == device::success && device::malloc_n(&dmin, nt) == device::success) {
        hmax = new (std::nothrow) T[nt]();
        if (hmax != nullptr) hmin = new (std::nothrow) T[nt]();
    }
    if (hmin == nullptr) {
        if (dmax == nullptr || dmin == nullptr) device::get_last_error();
        qor::error_line("qorcu::dbuff_minmax error: failed to allocate partial extrema");
    } else {
        qorcu_launch_checked("qorcu::dbuff_minmax", dbuff_minmax_kf<T>, nblocks, nthreads, buf, N, dmax, dmin);
        const bool copied =
            device::memcpy(hmax, dmax, sizeof(T) * nt, device::copy_device_to_host) == device::success &&
            device::memcpy(hmin, dmin, sizeof(T) * nt, device::copy_device_to_host) == device::success;
        if (!copied) {
            // The extrema are unknown: *min and *max are left as they were.
            qorcu_report_launch_error("qorcu::dbuff_minmax", device::get_last_error());
        } else {
            T mx = hmax[0];
            T mn = hmin[0];
            for (int i = 1; i < nt; ++i) {
                if (hmax[i] > mx) mx = hmax[i];
                if (hmin[i] < mn) mn = hmin[i];
            }
            if (max != nullptr) *max = mx;
            if (min != nullptr) *min = mn;
        }
    }
    delete[] hmax;
    delete[] hmin;
    device::free(dmax);
    device::free(dmin);
}

template <typename T>
void dbuff_setall(T* buf, int N, T value, int nblocks, int nthreads)
{
    if (buf == nullptr || N <= 0) return;
    qorcu_launch_checked("qorcu::dbuff_setall", dbuff_setall_kf<T>, nblocks, nthreads, buf, N, value);
}

bool cuda_errortrap(char const* label) { return cuda_errortrap(label, device::get_last_error()); }

bool cuda_errortrap(char const* label, int err)
{
    if (err == device::success) return false;
    qor::error_line("%s :%s", label, device::error_string(err));
    return true;
}

#define QORCU_INSTANTIATE_DBUFF(T)                                                                                     \
    template QORCU_GLOBAL void dbuff_sum_kf<T>(T*, int, T*);                                                           \
    template QORCU_GLOBAL void dbuff_minmax_kf<T>(T*, int, T*, T*);                                                    \
    template QORCU_GLOBAL void dbuff_setall_kf<T>(T*, int, T);                                                         \
    template T dbuff_sum<T>(T*, int);                                                                                  \
    template void dbuff_minmax<T>(T*, int, T*, T*);                                                                    \
    template void dbuff_setall<T>(T*, int, T, int, int);

QORCU_INSTANTIATE_DBUFF(float)
QORCU_INSTANTIATE_DBUFF(double)
QORCU_INSTANTIATE_DBUFF(int)

#undef QORCU_INSTANTIATE_DBUFF

} // namespace qorcuda
