#include "qorcuda/qorcurarray.hpp"
#include "qorbase/messages.hpp"

#include <cstdio>
#include <new>

namespace qorcuda {

template class curarray<int>;
template int curarray_push<int>(curarray<int>*);
template int curarray_pull<int>(curarray<int>*);
template int curarray_device_delete<int>(curarray<int>*);

QORCU_GLOBAL void test_qorcurarray1_kf1(curarray<int>* a)
{
    const long t = qorcu_thread_index();
    const long nt = qorcu_thread_count();
    for (long i = t; i < a->Narrays; i += nt) {
        int* row = a->devarrays[i];
        for (int j = 0; j < a->Nx[i]; ++j) row[j] = j;
    }
}

namespace {

void print_sizes(const curarray<int>* a)
{
    for (int i = 0; i < 5 && i < a->Narrays; ++i) std::printf("array[%d], size %d\n", i, a->Nx[i]);
}

} // namespace

bool test_qorcurarray1()
{
    std::printf("test_qorcurarray1:\n");
    int saved = 0;
    device::get_device(&saved);

    curarray<int>* a = new (std::nothrow) curarray<int>();
    if (a == nullptr) {
        qor::error_line("test_qorcurarray1: failed to allocate the record");
        return true;
    }
    a->resize(100);
    a->device_send();
    const int e = device::get_last_error();
    if (e != device::success) qor::error_line("debug error trap 1: %s", device::error_string(e));

    for (int i = 0; i < a->Narrays; ++i) a->resize_array(i, 5);
    curarray_push(a);
    curarray_pull(a);
    cuda_errortrap("debug: error trap 2");
    print_sizes(a);

    for (int i = 0; i < a->Narrays; ++i) {
        a->resize_array(i, i % 5);
        cuda_errortrap("debug: error trap resize2");
    }
    curarray_push(a);
    curarray_pull(a);

    // The launch's error, or what is pending when there is nothing to launch.
    const int kerr =
        a->devptr != nullptr ? qorcu_launch_sync(test_qorcurarray1_kf1, 128, 1, a->devptr) : device::get_last_error();
    cuda_errortrap("debug: error trap kf1", kerr);
    curarray_pull(a);
    cuda_errortrap("debug: error trap pull2");
    print_sizes(a);

    delete a;
    device::set_device(saved);
    return cuda_errortrap("debug: error trap 3");
}

} // namespace qorcuda
