#pragma once
// cuarray<T>: an owned array (length and element pointer) whose device copy is
// made and released explicitly. The host record holds host memory; a device
// copy is the same two fields in device memory, with data pointing to a device
// allocation of length elements. Kernels receive a pointer to that copy.

#include "qorcuda/qorcu_device.hpp"

#include <cstddef>
#include <new>
#include <type_traits>

namespace qorcuda {

template <typename T>
class cuarray {
    static_assert(std::is_trivially_copyable<T>::value, "cuarray elements are copied bytewise to the device");

public:
    int length;
    T* data;

    QORCU_HD cuarray() : length(0), data(nullptr) {}
    // Host: array delete; device: the device heap's (the same expression).
    QORCU_HD ~cuarray()
    {
        if (data != nullptr) delete[] data;
        data = nullptr;
        length = 0;
    }

    // The record owns data: copying it would free the elements twice.
    cuarray(const cuarray&) = delete;
    cuarray& operator=(const cuarray&) = delete;

    // Resizes to n elements (n < 0 as 0). The first min(length, n) elements
    // are kept, the rest are T(). Returns 1, or -1 when the allocation fails
    // (the array is then unchanged).
    int resize(int n);

    // Makes a new device copy into *dptr, releasing the one *dptr held.
    // Returns 1, or -1 (record allocation), -2 (element allocation), -3 (copy),
    // -4 (record allocation or copy of an empty array); on failure *dptr is
    // null and nothing stays allocated.
    int _device_send_overwrite(cuarray<T>** dptr) const;

    // Releases a device copy made by _device_send_overwrite; *dptr becomes null.
    static void device_free(cuarray<T>** dptr);

    // Refreshes the device copy at *dptr (making one if *dptr is null or the
    // array is empty). When the device record's length differs from length,
    // the record at *dptr is rewritten to describe length elements (with a new
    // element buffer when the old one is too short). Returns 1 or -1.
    int device_send(cuarray<T>** dptr) const;

private:
    static std::size_t bytes_of(int n) { return static_cast<std::size_t>(n) * sizeof(T); }
    // Reads the device record at dptr into *rec, whose data is then a device pointer.
    static int fetch_record(const cuarray<T>* dptr, cuarray<T>* rec);
    // Writes the record image {n, elements} to the device record at dptr.
    static int store_record(cuarray<T>* dptr, int n, T* elements);
    // Forgets a device pointer held by a local record so its destructor leaves it alone.
    static void forget(cuarray<T>* rec)
    {
        rec->data = nullptr;
        rec->length = 0;
    }
};

template <typename T>
int cuarray<T>::resize(int n)
{
    if (n < 0) n = 0;
    if (n == length) return 1;
    if (n == 0) {
        delete[] data;
        data = nullptr;
        length = 0;
        return 1;
    }
    T* fresh = new (std::nothrow) T[n]();
    if (fresh == nullptr) return -1;
    if (data != nullptr) {
        const int keep = length < n ? length : n;
        for (int i = 0; i < keep; ++i) fresh[i] = data[i];
    }
    delete[] data;
    data = fresh;
    length = n;
    return 1;
}

template <typename T>
int cuarray<T>::fetch_record(const cuarray<T>* dptr, cuarray<T>* rec)
{
    const int e = device::memcpy(rec, dptr, sizeof(cuarray<T>), device::copy_device_to_host);
    if (e != device::success) forget(rec);
    return e;
}

template <typename T>
int cuarray<T>::store_record(cuarray<T>* dptr, int n, T* elements)
{
    cuarray<T> image;
    image.length = n;
    image.data = elements;
    const int e = device::memcpy(dptr, &image, sizeof(cuarray<T>), device::copy_host_to_device);
    forget(&image);
    return e;
}

template <typename T>
int cuarray<T>::_device_send_overwrite(cuarray<T>** dptr) const
{
    if (dptr == nullptr) return -1;
    if (*dptr != nullptr) device_free(dptr);

    if (length >= 0 && data != nullptr) {
        if (device::malloc_n(dptr, 1) != device::success) {
            *dptr = nullptr;
            return -1;
        }
        T* elements = nullptr;
        if (device::malloc_n(&elements, static_cast<std::size_t>(length)) != device::success) {
            device::free(*dptr);
            *dptr = nullptr;
            return -2;
        }
        if (store_record(*dptr, length, elements) != device::success ||
            device::memcpy(elements, data, bytes_of(length), device::copy_host_to_device) != device::success) {
            device::free(elements);
            device::free(*dptr);
            *dptr = nullptr;
            return -3;
        }
        return 1;
    }

    if (device::malloc_n(dptr, 1) != device::success) {
        *dptr = nullptr;
        return -4;
    }
    if (store_record(*dptr, 0, nullptr) != device::success) {
        device::free(*dptr);
        *dptr = nullptr;
        return -4;
    }
    return 1;
}

template <typename T>
void cuarray<T>::device_free(cuarray<T>** dptr)
{
    if (dptr == nullptr || *dptr == nullptr) return;
    cuarray<T> rec;
    fetch_record(*dptr, &rec);
    if (rec.data != nullptr) device::free(rec.data);
    forget(&rec);
    device::free(*dptr);
    *dptr = nullptr;
}

template <typename T>
int cuarray<T>::device_send(cuarray<T>** dptr) const
{
    if (dptr == nullptr) return -1;
    if (*dptr == nullptr || length == 0) return _device_send_overwrite(dptr) == 1 ? 1 : -1;

    cuarray<T> rec;
    if (fetch_record(*dptr, &rec) != device::success) return -1;
    T* elements = rec.data;
    const int devlength = rec.length;
    forget(&rec);

    if (devlength >= length && elements != nullptr) {
        // The buffer is long enough; only the record's length may need correcting.
        if (device::memcpy(elements, data, bytes_of(length), device::copy_host_to_device) != device::success) return -1;
        if (devlength != length && store_record(*dptr, length, elements) != device::success) return -1;
        return 1;
    }

    // Too short: move the copy to a new buffer of length elements at the same *dptr.
    T* fresh = nullptr;
    if (device::malloc_n(&fresh, static_cast<std::size_t>(length)) != device::success) return -1;
    if (device::memcpy(fresh, data, bytes_of(length), device::copy_host_to_device) != device::success ||
        store_record(*dptr, length, fresh) != device::success) {
        device::free(fresh);
        return -1;
    }
    if (elements != nullptr) device::free(elements);
    return 1;
}

} // namespace qorcuda
