#pragma once
// Random fills of buffers in device memory. Every GPU thread draws from its
// own state, made on the host from the caller's state, so a fill is
// reproducible from a seed and successive fills from one state differ.

#include "qorcuda/qorcu_device.hpp"
#include "qorcuda/qorcurandom1.hpp"

namespace qorcuda {
namespace random {

// Elements per block of 128 threads: a fill of N elements uses N / 131072 + 1 blocks.
constexpr int dbuff_rand_blockelems = 131072;
constexpr int dbuff_rand_blocksize = 128;

// Fill the N device elements of buf. A null state means global_randstate.
// The caller state is advanced by rand_state_increment(T, state), T the
// number of GPU threads. Return 1; -1 when buf is null with N > 0 or the
// per-thread states cannot be made (nothing is launched then and the caller
// state is left as it was), or after a failed copy or launch or a kernel
// error (printed). N < 0 counts as 0.
int dbuff_randf(float* buf, int N, xs64ss_state* state);
int dbuff_rand(double* buf, int N, xs64ss_state* state);
int dbuff_randnf(float* buf, int N, xs64ss_state* state);
int dbuff_randn(double* buf, int N, xs64ss_state* state);
int dbuff_randint(int* buf, int N, int lo, int hi, xs64ss_state* state);

// Kernels: thread t draws buf[t], buf[t + T], ... from a copy of states[t].
QORCU_GLOBAL void dbuff_randf_kf(float* buf, int N, xs64ss_state* states);
QORCU_GLOBAL void dbuff_rand_kf(double* buf, int N, xs64ss_state* states);
QORCU_GLOBAL void dbuff_randnf_kf(float* buf, int N, xs64ss_state* states);
QORCU_GLOBAL void dbuff_randn_kf(double* buf, int N, xs64ss_state* states);
QORCU_GLOBAL void dbuff_randint_kf(int* buf, int N, int lo, int hi, xs64ss_state* states);

} // namespace random

// Congruential fills of N device floats with nblocks blocks of nthreads.
// Thread i's seed is derived from thread i - 1's, the first from *seed (1
// for a null seed); *seed becomes the last thread's seed. A null buffer or
// N <= 0 is ignored (returns 1). Return 1, or -1 after printing an
// impossible shape, a failed allocation, copy or launch, or a kernel error.
int dbuff_rand_dpr32(float* buf, int N, int* seed, int nblocks, int nthreads);
int dbuff_rand_dpr32n(float* buf, int N, int* seed, int nblocks, int nthreads);
// Does nothing.
void dbuff_rand_dpr64(float* buf, int N, long* seed, int nblocks, int nthreads);

QORCU_GLOBAL void dbuff_rand_dpr32_kf(float* buf, int N, int* seeds);
QORCU_GLOBAL void dbuff_rand_dpr32n_kf(float* buf, int N, int* seeds);

} // namespace qorcuda
