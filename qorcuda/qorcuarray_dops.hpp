#pragma once
// Device-side use of cuarray<T>: a kernel that reads a device copy, and the
// self-test that sends an array, sums it on the device and prints the result.

#include "qorcuda/qorcu_device.hpp"
#include "qorcuda/qorcuarray.hpp"

namespace qorcuda {

// One thread: *out = a->data[0] + a->data[1] + ... in index order.
QORCU_GLOBAL void test_cuarray_sum_kf(cuarray<float>* a, float* out);

// Sends a to the device, sums it there with one thread and returns the sum.
// Prints "error: res=<status of the send>"; a failed send or result
// allocation returns 0 without launching.
float test_cuarray_sum(cuarray<float>* a);

// Sums 0, 1, ..., 99 on the device and prints the length and the sum.
void test_cuarray();

} // namespace qorcuda
