#pragma once
// The ndarray file writer and the self-test routines of the random numbers.
//
// ndarray record, native byte order, no header or padding:
//   int32 ndim, int32 dims[ndim], then the product of dims elements of T.

#include "qorcuda/qorcuarray.hpp"

#include <cstdio>

namespace qorcuda {

// Writes one ndarray record of data with the given shape (extents in
// shape->data). A null file prints "fwrite_ndarray: fp=NULL"; a data length
// different from the product of the extents (0 when any extent is not
// positive) prints the size message; nothing is written in either case.
// Returns 1, or -1 when nothing or not everything was written.
template <typename T>
int fwrite_ndarray(FILE* fp, cuarray<int> const* shape, cuarray<T> const* data);

namespace random {

// Prints sequences from fixed seeds, then the two statistics tests; returns
// the result of the last print.
int qorcurand_tests1();
// Statistics of 100000 randnf (randn) draws from seed 2; returns the result of the last print.
int qorcurand_tests1_randstat1();
int qorcurand_tests1_randstat2();

// Fill 4096 x 4096 arrays, print the fill time and write them as ndarray
// records to ../test_scripts/: randf_array.bin (hbuff_randf),
// randf_array2.bin (dbuff_randf), randint_array.bin (hbuff_randint 0..9),
// randint_array2.bin (dbuff_randint 0..9). qorcurand_tests2 runs all four.
void qorcurand_tests2();
void qorcurand_tests2_1();
void qorcurand_tests2_2();
void qorcurand_tests2_3();
void qorcurand_tests2_4();

} // namespace random

// Times the congruential device fills over 5000 x 5000 floats from seed 15
// and writes both arrays to ./test_scripts/test_dbuff_rand_dpr32.bin.
void test_dbuff_rand_dpr32();

} // namespace qorcuda
