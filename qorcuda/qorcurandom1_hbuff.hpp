#pragma once
// Random fills of host buffers on host threads. The thread plan decides the
// worker count; each worker fills one slice from its own state.

#include "qorcuda/qorcu_cputhreading.hpp"
#include "qorcuda/qorcumath.hpp"
#include "qorcuda/qorcurandom1.hpp"

#include <climits>
#include <new>
#include <system_error>
#include <thread>

namespace qorcuda {
namespace random {

// Fill the N host elements of buf. A null state means global_randstate.
// With one thread the caller state advances once per element; with several it
// advances once, by rand_state_increment(nthreads, state). Return 1, or -1
// when a worker thread could not be created (the other slices are filled) or
// when buf is null with N > 0 (nothing is done then).
int hbuff_randf(float* buf, int N, xs64ss_state* state);
int hbuff_randnf(float* buf, int N, xs64ss_state* state);
int hbuff_rand(double* buf, int N, xs64ss_state* state);
int hbuff_randn(double* buf, int N, xs64ss_state* state);
int hbuff_randint(int* buf, int N, int lo, int hi, xs64ss_state* state);

template <typename T>
using rand_generator1 = T (*)(xs64ss_state*);
using rand_generator2 = int (*)(int, int, xs64ss_state*);

// Test seam: the next n worker thread records cannot be created.
void hbuff_fail_next_threads(int n);

namespace hbuff_detail {
// A new, not yet started thread record, or null when it cannot be created.
std::thread* new_thread_record();
} // namespace hbuff_detail

// Slice [begin, end) of worker k of n over N elements: chunk = max(1, N / n),
// begin = k * chunk, end = min(N, begin + chunk), and the last worker takes
// everything up to N.
inline void rand_thread_slice(int threadnum, int nthreads, long N, long* begin, long* end)
{
    if (nthreads < 1) nthreads = 1;
    long chunk = N / nthreads;
    if (chunk < 1) chunk = 1;
    *begin = static_cast<long>(threadnum) * chunk;
    *end = *begin + chunk;
    if (*end > N) *end = N;
    if (threadnum == nthreads - 1) *end = N;
}

// Worker body: buf[j] = f(state) for the slice, in index order. The draws
// go through a local copy of *state that is stored back at the end (the
// workers' states share cache lines).
template <typename T, typename F>
void rand_threadfunc1(int threadnum, int nthreads, F f, T* buf, long N, xs64ss_state* state)
{
    long begin = 0, end = 0;
    rand_thread_slice(threadnum, nthreads, N, &begin, &end);
    state = rand_state_or_global(state);
    xs64ss_state local = *state;
    for (long j = begin; j < end; ++j) buf[j] = f(&local);
    *state = local;
}

// Worker body: buf[j] = f(lo, hi, state) for the slice, in index order.
template <typename F>
void rand_threadfunc2(int threadnum, int nthreads, F f, int* buf, long N, int lo, int hi, xs64ss_state* state)
{
    long begin = 0, end = 0;
    rand_thread_slice(threadnum, nthreads, N, &begin, &end);
    state = rand_state_or_global(state);
    xs64ss_state local = *state;
    for (long j = begin; j < end; ++j) buf[j] = f(lo, hi, &local);
    *state = local;
}

namespace hbuff_detail {

// Runs body(k, nthreads, &states[k]) on nthreads threads, states[k] being the
// caller state passed through rand_state_increment(k); then advances the
// caller state by rand_state_increment(nthreads). With one thread, runs
// body(0, 1, state) on the calling thread instead.
template <typename B>
int rand_threaded_run(long N, xs64ss_state* state, B body)
{
    state = rand_state_or_global(state);
    const int nthreads = util::qorcpu_cputhreading_threadplan(N > INT_MAX ? INT_MAX : static_cast<int>(N));
    if (nthreads <= 1) {
        body(0, 1, state);
        return qorcu_success;
    }
    xs64ss_state* states = new (std::nothrow) xs64ss_state[nthreads];
    std::thread** threads = new (std::nothrow) std::thread*[nthreads];
    if (states == nullptr || threads == nullptr) {
        delete[] states;
        delete[] threads;
        return qorcu_failure;
    }
    for (int k = 0; k < nthreads; ++k) {
        states[k] = *state;
        rand_state_increment(k, &states[k]);
    }
    rand_state_increment(nthreads, state);

    int result = qorcu_success;
    for (int k = 0; k < nthreads; ++k) {
        threads[k] = new_thread_record();
        if (threads[k] != nullptr) {
            try {
                *threads[k] = std::thread(body, k, nthreads, &states[k]);
            } catch (const std::system_error&) {
                delete threads[k];
                threads[k] = nullptr;
            }
        }
        if (threads[k] == nullptr) result = qorcu_failure;
    }
    for (int k = 0; k < nthreads; ++k) {
        if (threads[k] == nullptr) continue;
        threads[k]->join();
        delete threads[k];
        threads[k] = nullptr;
    }
    delete[] threads;
    delete[] states;
    return result;
}

} // namespace hbuff_detail

// Fills buf[0, N) with f(state) through threadfunc (rand_threadfunc1).
// Returns 1, or -1 when a thread could not be created or buf is null with N > 0.
template <typename TF, typename F, typename T>
int hbuff_rand_threadedexec(TF threadfunc, F f, T* buf, long N, xs64ss_state* state)
{
    if (buf == nullptr && N > 0) return qorcu_failure;
    return hbuff_detail::rand_threaded_run(
        N, state, [threadfunc, f, buf, N](int k, int n, xs64ss_state* s) { threadfunc(k, n, f, buf, N, s); });
}

// Fills buf[0, N) with f(lo, hi, state) through threadfunc (rand_threadfunc2).
template <typename TF, typename F>
int hbuff_rand_threadedexec2(TF threadfunc, F f, int* buf, long N, int lo, int hi, xs64ss_state* state)
{
    if (buf == nullptr && N > 0) return qorcu_failure;
    return hbuff_detail::rand_threaded_run(N, state, [threadfunc, f, buf, N, lo, hi](int k, int n, xs64ss_state* s) {
        threadfunc(k, n, f, buf, N, lo, hi, s);
    });
}

} // namespace random
} // namespace qorcuda
