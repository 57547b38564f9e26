#include "qorcuda/qorcuarray_dops.hpp"
#include "qorbase/messages.hpp"

#include <cstdio>

namespace qorcuda {

QORCU_GLOBAL void test_cuarray_sum_kf(cuarray<float>* a, float* out)
{
    if (qorcu_thread_index() != 0) return;
    *out = 0.0f;
    for (int i = 0; i < a->length; ++i) *out = *out + a->data[i];
}

float test_cuarray_sum(cuarray<float>* a)
{
    if (a == nullptr) {
        qor::error_line("test_cuarray_sum Error: no array");
        return 0.0f;
    }
    float* out = nullptr;
    const int e = device::malloc_n(&out, 1);
    if (e != device::success) {
        device::get_last_error();
        qor::error_line("test_cuarray_sum Error: %s", device::error_string(e));
        return 0.0f;
    }
    cuarray<float>* d = nullptr;
    const int res = a->device_send(&d);
    std::printf("error: res=%d\n", res);
    if (res != 1) {
        device::get_last_error();
        device::free(out);
        return 0.0f;
    }

    const int err = qorcu_launch_sync(test_cuarray_sum_kf, 1, 1, d, out);
    if (err != device::success) qor::error_line("test_cuarray_sum Error: %s", device::error_string(err));

    float sum = 0.0f;
    if (device::memcpy(&sum, out, sizeof(float), device::copy_device_to_host) != device::success) {
        sum = 0.0f;
        qor::error_line("test_cuarray_sum Error: %s", device::error_string(device::get_last_error()));
    }
    cuarray<float>::device_free(&d);
    device::free(out);
    return sum;
}

void test_cuarray()
{
    cuarray<float> q1;
    q1.resize(100);
    for (int i = 0; i < q1.length; ++i) q1.data[i] = static_cast<float>(i);
    std::printf("q1.length=%d\n", q1.length);
    const float sum = test_cuarray_sum(&q1);
    std::printf("sum of array: %1.6g\n", sum);
}

} // namespace qorcuda
