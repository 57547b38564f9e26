#pragma once
// Element fills and copies that split an index range into slices and run the
// slices on host worker threads from qormathutil25_threadpsz elements on.

#include "qorbase/hardware_threads.hpp"

#include <new>
#include <thread>

namespace qor {

constexpr int qormathutil25_threadpsz = 5000;
constexpr int qormathutil25_maxthreads = 50;
constexpr int qormathutil25_success = 1;
constexpr int qormathutil25_failure = -1;

// Worker count of a threaded run: the hardware count (hardware_threads), at
// least 1, at most
// qormathutil25_maxthreads.
int threaded_workers();

// Runs f(t, n, args...) for t = 0 .. n-1 on n worker threads when psize is at
// least qormathutil25_threadpsz, otherwise f(0, 1, args...) on the calling
// thread. Every worker gets its own copies of the arguments. Returns 1, or -1
// when a worker could not be created or started (its slice is then skipped;
// the others are always joined).
template <typename F, typename... Args>
int threaded_execute(F f, long psize, Args... args)
{
    if (psize < qormathutil25_threadpsz) {
        f(0, 1, args...);
        return qormathutil25_success;
    }
    const int n = threaded_workers();
    std::thread* workers[qormathutil25_maxthreads] = {};
    int res = qormathutil25_success;
    for (int t = 0; t < n; ++t) {
        std::thread* w = new (std::nothrow) std::thread;
        if (w != nullptr) {
            try {
                *w = std::thread(f, t, n, args...);
            } catch (...) { // the platform could not start the thread
                delete w;
                w = nullptr;
            }
        }
        workers[t] = w;
        if (w == nullptr) res = qormathutil25_failure;
    }
    for (int t = 0; t < n; ++t) {
        if (workers[t] == nullptr) continue;
        workers[t]->join();
        delete workers[t];
        workers[t] = nullptr;
    }
    return res;
}

// Slice of buffer_set for worker t of n: buf[a + i] = value for the i of
// its share of 0 .. b-a-1; the last worker also takes the remainder.
template <typename T>
void buffer_set_tf(int t, int n, T* buf, long a, long b, T value)
{
    const long N = b - a > 0 ? b - a : 0;
    long chunk = n <= 0 ? N : N / n;
    if (chunk == 0) chunk = 1;
    long start = static_cast<long>(t) * chunk;
    long end = (t < n - 1) ? start + chunk : N;
    if (end > N) end = N;
    if (start > N) start = N;
    for (long i = start; i < end; ++i) buf[a + i] = value;
}

// buf[a .. b-1] = value. Negative bounds count as 0 and an inverted range as
// empty. Returns 1, or -1 when a worker could not be started.
template <typename T>
int buffer_set(T* buf, long a, long b, T value)
{
    if (a < 0) a = 0;
    if (b < 0) b = 0;
    if (b < a) b = a;
    const long N = b - a;
    if (N >= qormathutil25_threadpsz) return threaded_execute(buffer_set_tf<T>, N, buf, a, b, value);
    for (long i = a; i < b; ++i) buf[i] = value;
    return qormathutil25_success;
}

// Slice of buffer_cast_copy for worker t of n: each dst[dstoffset + i] is
// move-assigned a T1 built from src[srcoffset + i].
template <typename T1, typename T2>
void buffer_cast_copy_tf(int t, int n, T1* dst, const T2* src, long dstoffset, long srcoffset, long N)
{
    const long chunk = n <= 0 ? N : N / n;
    long start = static_cast<long>(t) * chunk;
    long end = (t < n - 1) ? start + chunk : N;
    if (end > N) end = N;
    if (start > N) start = N;
    for (long i = start; i < end; ++i) {
        T1 tmp(src[srcoffset + i]);
        dst[dstoffset + i] = static_cast<T1&&>(tmp);
    }
}

// dst[dstoffset + i] = T1(src[srcoffset + i]) for i = 0 .. N-1. Returns 1, or
// -1 when a worker could not be started.
template <typename T1, typename T2>
int buffer_cast_copy(T1* dst, const T2* src, long dstoffset, long srcoffset, long N)
{
    return threaded_execute(buffer_cast_copy_tf<T1, T2>, N, dst, src, dstoffset, srcoffset, N);
}

template <typename T1, typename T2>
int buffer_cast_copy(T1* dst, const T2* src, long N)
{
    if (N < 1) return qormathutil25_success;
    return buffer_cast_copy(dst, src, 0L, 0L, N);
}

// Element-wise transfer of N elements; the source is only read.
template <typename T1, typename T2>
int buffer_cast_move(T1* dst, const T2* src, long N)
{
    if (N >= qormathutil25_threadpsz) return buffer_cast_copy(dst, src, 0L, 0L, N);
    for (long i = 0; i < N; ++i) {
        T1 tmp(src[i]);
        dst[i] = static_cast<T1&&>(tmp);
    }
    return qormathutil25_success;
}

} // namespace qor
