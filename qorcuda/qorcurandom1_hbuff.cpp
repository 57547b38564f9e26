/*
 * Fills host buffers with random numbers by pairing a per-element generator with a matching worker
 * body and handing both to the threaded executor. Generators that take only a state go through one
 * shared helper, while the integer fill carries its bounds along a second path. The executor gets
 * its thread records here, and a process-wide counter can make the next requests fail.
 */
#include "qorcuda/qorcurandom1_hbuff.hpp"
#include "qorbase/messages.hpp"

#include <atomic>
#include <cstdio>

namespace qorcuda {
namespace random {

namespace {

std::atomic<int> failing_thread_records{0};

template <typename T>
int hbuff_fill1(const char* name, rand_generator1<T> f, T* buf, int N, xs64ss_state* state)
{
    if (buf == nullptr && N > 0) {
        qor::error_line("%s: buf=NULL", name);
        return qorcu_failure;
    }
    const int r = hbuff_rand_threadedexec(rand_threadfunc1<T, rand_generator1<T>>, f, buf, N, state);
    return r == qorcu_success ? qorcu_success : qorcu_failure;
}

} // namespace

// Replaces the pending count rather than adding to it, so 0 or a negative n disarms the failures.
void hbuff_fail_next_threads(int n) { failing_thread_records.store(n < 0 ? 0 : n); }

std::thread* hbuff_detail::new_thread_record()
{
    int pending = failing_thread_records.load();
    while (pending > 0) {
        // A failed exchange reloads pending, so the loop tests the current count again and
        // concurrent callers never take the same failure twice. With 2 armed, two calls return
        // null and the third allocates.
        if (failing_thread_records.compare_exchange_weak(pending, pending - 1)) return nullptr;
    }
    return new (std::nothrow) std::thread;
}

int hbuff_randf(float* buf, int N, xs64ss_state* state) { return hbuff_fill1("hbuff_randf", randf, buf, N, state); }

int hbuff_randnf(float* buf, int N, xs64ss_state* state) { return hbuff_fill1("hbuff_randnf", randnf, buf, N, state); }

int hbuff_rand(double* buf, int N, xs64ss_state* state) { return hbuff_fill1("hbuff_rand", rand, buf, N, state); }

int hbuff_randn(double* buf, int N, xs64ss_state* state) { return hbuff_fill1("hbuff_randn", randn, buf, N, state); }

int hbuff_randint(int* buf, int N, int lo, int hi, xs64ss_state* state)
{
    if (buf == nullptr && N > 0) {
        qor::error_line("hbuff_randint: buf=NULL");
        return qorcu_failure;
    }
    const int r = hbuff_rand_threadedexec2(rand_threadfunc2<rand_generator2>, randint, buf, N, lo, hi, state);
    return r == qorcu_success ? qorcu_success : qorcu_failure;
}

} // namespace random
} // namespace qorcuda
