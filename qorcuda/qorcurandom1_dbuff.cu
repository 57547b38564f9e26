#include "qorcuda/qorcurandom1_dbuff.hpp"

#include "qorcuda/qorcuarray.hpp"
#include "qorcuda/qorcumath.hpp"
#include "qorcuda/qorcurandlcg.hpp"
#include "qorbase/messages.hpp"

#include <cstdio>
#include <new>

namespace qorcuda {
namespace random {

QORCU_GLOBAL void dbuff_randf_kf(float* buf, int N, xs64ss_state* states)
{
    const long t = qorcu_thread_index();
    const long nt = qorcu_thread_count();
    xs64ss_state local = states[t];
    for (long i = t; i < N; i += nt) buf[i] = randf(&local);
}

QORCU_GLOBAL void dbuff_rand_kf(double* buf, int N, xs64ss_state* states)
{
    const long t = qorcu_thread_index();
    const long nt = qorcu_thread_count();
    xs64ss_state local = states[t];
    for (long i = t; i < N; i += nt) buf[i] = rand(&local);
}

QORCU_GLOBAL void dbuff_randnf_kf(float* buf, int N, xs64ss_state* states)
{
    const long t = qorcu_thread_index();
    const long nt = qorcu_thread_count();
    xs64ss_state local = states[t];
    for (long i = t; i < N; i += nt) buf[i] = randnf(&local);
}

QORCU_GLOBAL void dbuff_randn_kf(double* buf, int N, xs64ss_state* states)
{
    const long t = qorcu_thread_index();
    const long nt = qorcu_thread_count();
    xs64ss_state local = states[t];
    for (long i = t; i < N; i += nt) buf[i] = randn(&local);
}

QORCU_GLOBAL void dbuff_randint_kf(int* buf, int N, int lo, int hi, xs64ss_state* states)
{
    const long t = qorcu_thread_index();
    const long nt = qorcu_thread_count();
    xs64ss_state local = states[t];
    for (long i = t; i < N; i += nt) buf[i] = randint(lo, hi, &local);
}

namespace {

// The message every xoroshiro device fill prints for a device error.
void report_device_error(int err) { qor::error_line("dbuff_randf: cuda error %s", device::error_string(err)); }

// Shared body of the device fills: makes one state per GPU thread from the
// caller state, advances the caller state, copies the states to the device
// and calls launch(nblocks, device states).
template <typename L>
int dbuff_rand_run(const char* name, const void* buf, int N, xs64ss_state* state, L launch)
{
    if (N < 0) N = 0;
    if (buf == nullptr && N > 0) {
        qor::error_line("%s: buf=NULL", name);
        return qorcu_failure;
    }
    state = rand_state_or_global(state);
    const int nblocks = N / dbuff_rand_blockelems + 1;
    const int nthreads = nblocks * dbuff_rand_blocksize;

    // The device states before their host twins.
    xs64ss_state* dstates = nullptr;
    int err = device::malloc_n(&dstates, static_cast<std::size_t>(nthreads));
    if (err != device::success) {
        device::get_last_error();
        report_device_error(err);
        return qorcu_failure;
    }
    cuarray<xs64ss_state> states;
    if (states.resize(nthreads) != 1) {
        device::free(dstates);
        report_device_error(device::error_memory_allocation);
        return qorcu_failure;
    }
    for (int t = 0; t < nthreads; ++t) {
        states.data[t] = *state;
        rand_state_increment(t, &states.data[t]);
    }
    rand_state_increment(nthreads, state);

    err = device::memcpy(dstates, states.data, sizeof(xs64ss_state) * static_cast<std::size_t>(nthreads),
                         device::copy_host_to_device);
    // The launch's error, or the failed copy's (then nothing was launched).
    err = err == device::success ? launch(nblocks, dstates) : device::get_last_error();
    if (err != device::success) report_device_error(err);
    device::free(dstates);
    return err == device::success ? qorcu_success : qorcu_failure;
}

} // namespace

int dbuff_randf(float* buf, int N, xs64ss_state* state)
{
    return dbuff_rand_run("dbuff_randf", buf, N, state, [&](int nblocks, xs64ss_state* d) {
        return qorcu_launch_sync(dbuff_randf_kf, nblocks, dbuff_rand_blocksize, buf, N, d);
    });
}

int dbuff_rand(double* buf, int N, xs64ss_state* state)
{
    return dbuff_rand_run("dbuff_rand", buf, N, state, [&](int nblocks, xs64ss_state* d) {
        return qorcu_launch_sync(dbuff_rand_kf, nblocks, dbuff_rand_blocksize, buf, N, d);
    });
}

int dbuff_randnf(float* buf, int N, xs64ss_state* state)
{
    return dbuff_rand_run("dbuff_randnf", buf, N, state, [&](int nblocks, xs64ss_state* d) {
        return qorcu_launch_sync(dbuff_randnf_kf, nblocks, dbuff_rand_blocksize, buf, N, d);
    });
}

int dbuff_randn(double* buf, int N, xs64ss_state* state)
{
    return dbuff_rand_run("dbuff_randn", buf, N, state, [&](int nblocks, xs64ss_state* d) {
        return qorcu_launch_sync(dbuff_randn_kf, nblocks, dbuff_rand_blocksize, buf, N, d);
    });
}

int dbuff_randint(int* buf, int N, int lo, int hi, xs64ss_state* state)
{
    return dbuff_rand_run("dbuff_randint", buf, N, state, [&](int nblocks, xs64ss_state* d) {
        return qorcu_launch_sync(dbuff_randint_kf, nblocks, dbuff_rand_blocksize, buf, N, lo, hi, d);
    });
}

} // namespace random

QORCU_GLOBAL void dbuff_rand_dpr32_kf(float* buf, int N, int* seeds)
{
    const long t = qorcu_thread_index();
    const long nt = qorcu_thread_count();
    int local = seeds[t];
    for (long i = t; i < N; i += nt) buf[i] = random::lcg::dpr32_randf(&local);
}

QORCU_GLOBAL void dbuff_rand_dpr32n_kf(float* buf, int N, int* seeds)
{
    const long t = qorcu_thread_index();
    const long nt = qorcu_thread_count();
    int local = seeds[t];
    for (long i = t; i < N; i += nt) buf[i] = random::lcg::dpr32_randnf(&local);
}

namespace {

void report_dpr32_error(int err) { qor::error_line("qorcu::dbuff_rand_dpr32 error: %s", device::error_string(err)); }

// Shared body of the congruential fills.
int dbuff_rand_dpr32_run(void (*kernel)(float*, int, int*), float* buf, int N, int* seed, int nblocks, int nthreads)
{
    if (buf == nullptr || N <= 0) return qorcu_success;
    const long count = static_cast<long>(nblocks) * nthreads;
    if (nblocks <= 0 || nthreads <= 0) {
        report_dpr32_error(device::error_invalid_configuration);
        return qorcu_failure;
    }
    // The device buffer before its host twin.
    int* dseeds = nullptr;
    int* hseeds = nullptr;
    if (device::malloc_n(&dseeds, static_cast<std::size_t>(count)) == device::success)
        hseeds = new (std::nothrow) int[count];
    if (hseeds == nullptr) {
        device::get_last_error();
        report_dpr32_error(device::error_memory_allocation);
        device::free(dseeds);
        return qorcu_failure;
    }
    // s + i + 1 wraps; the next seed depends only on s modulo 2^29, which divides 2^32.
    unsigned int s = static_cast<unsigned int>(seed != nullptr ? *seed : 1);
    for (long i = 0; i < count; ++i) {
        int si = static_cast<int>(s + static_cast<unsigned int>(i) + 1u);
        random::lcg::dpr32_nextseed(&si);
        s = static_cast<unsigned int>(si);
        hseeds[i] = si;
    }
    if (seed != nullptr) *seed = static_cast<int>(s);
    const int cerr =
        device::memcpy(dseeds, hseeds, sizeof(int) * static_cast<std::size_t>(count), device::copy_host_to_device);
    // The launch's error, or the failed copy's (then nothing was launched).
    const int lerr = cerr == device::success ? qorcu_launch_sync(kernel, nblocks, nthreads, buf, N, dseeds)
                                             : device::get_last_error();
    if (lerr != device::success) report_dpr32_error(lerr);
    device::free(dseeds);
    delete[] hseeds;
    return lerr == device::success ? qorcu_success : qorcu_failure;
}

} // namespace

int dbuff_rand_dpr32(float* buf, int N, int* seed, int nblocks, int nthreads)
{
    return dbuff_rand_dpr32_run(dbuff_rand_dpr32_kf, buf, N, seed, nblocks, nthreads);
}

int dbuff_rand_dpr32n(float* buf, int N, int* seed, int nblocks, int nthreads)
{
    return dbuff_rand_dpr32_run(dbuff_rand_dpr32n_kf, buf, N, seed, nblocks, nthreads);
}

void dbuff_rand_dpr64(float*, int, long*, int, int) {}

} // namespace qorcuda
