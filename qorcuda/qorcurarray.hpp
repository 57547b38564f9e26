#pragma once
// curarray<T>: a ragged array (Narrays sub-arrays, each with its own length)
// with a host copy and a device copy kept in step by explicit push and pull.
//
// The device copy has the host record's layout: device, devptr null, Narrays,
// Nx pointing to a device table of lengths, hostarrays null, devarrays
// pointing to a device table of per-sub-array device buffers. Kernels take
// devptr and index devarrays[i][j] for j < Nx[i], i < Narrays.
//
// A sub-array has length 0 exactly when its host buffer is null; its device
// buffer, when present, holds Nx[i] elements. A sub-array whose device buffer
// could not be allocated shows as empty on the device.
//
// The curarray_* operations switch the calling thread to the record's device
// for their duration, report device errors through cuda_errortrap and carry
// on. They return 1 when every step succeeded and -1 otherwise.

#include "qorcuda/qorcu_cudafunctions.hpp"
#include "qorcuda/qorcu_device.hpp"
#include "qorbase/messages.hpp"

#include <cstddef>
#include <cstdio>
#include <new>
#include <type_traits>

namespace qorcuda {

template <typename T>
class curarray;

// Host contents to the device copy. Sub-arrays whose length or device buffer
// changed get a new device buffer (none when empty); every non-empty one is
// copied. Without a device copy, or when the copy was made for another
// Narrays, a new copy is made as device_send does.
template <typename T>
int curarray_push(curarray<T>* a);

// Device contents to the host: lengths, device buffer pointers and elements.
// A host buffer that cannot be reallocated leaves its sub-array unchanged.
template <typename T>
int curarray_pull(curarray<T>* a);

// Frees every device allocation of the record; device becomes -1.
template <typename T>
int curarray_device_delete(curarray<T>* a);

namespace detail {

// The fields of a curarray<T> as plain data: local images of device records.
template <typename T>
struct curarray_image {
    int device;
    curarray<T>* devptr;
    int Narrays;
    int* Nx;
    T** hostarrays;
    T** devarrays;
};

// Makes ordinal the calling thread's current device until the end of the scope.
class curarray_device_scope {
public:
    explicit curarray_device_scope(int ordinal)
    {
        if (device::get_device(&saved_) != device::success) saved_ = -1;
        if (ordinal >= 0 && ordinal != saved_) {
            switched_ = device::set_device(ordinal) == device::success;
            ok_ = switched_;
        }
    }
    ~curarray_device_scope()
    {
        if (switched_) device::set_device(saved_);
    }
    curarray_device_scope(const curarray_device_scope&) = delete;
    curarray_device_scope& operator=(const curarray_device_scope&) = delete;
    bool ok() const { return ok_; }

private:
    int saved_ = -1;
    bool switched_ = false;
    bool ok_ = true;
};

template <typename T>
bool same_layout()
{
    using rec = curarray<T>;
    using img = curarray_image<T>;
    static_assert(std::is_standard_layout<rec>::value, "curarray must be standard layout");
    static_assert(sizeof(rec) == sizeof(img), "curarray image layout");
    static_assert(offsetof(rec, device) == offsetof(img, device), "curarray image layout");
    static_assert(offsetof(rec, devptr) == offsetof(img, devptr), "curarray image layout");
    static_assert(offsetof(rec, Narrays) == offsetof(img, Narrays), "curarray image layout");
    static_assert(offsetof(rec, Nx) == offsetof(img, Nx), "curarray image layout");
    static_assert(offsetof(rec, hostarrays) == offsetof(img, hostarrays), "curarray image layout");
    static_assert(offsetof(rec, devarrays) == offsetof(img, devarrays), "curarray image layout");
    return true;
}

template <typename T>
int fetch_image(const curarray<T>* devrec, curarray_image<T>* img)
{
    same_layout<T>();
    *img = curarray_image<T>{-1, nullptr, 0, nullptr, nullptr, nullptr};
    const int e = device::memcpy(img, devrec, sizeof(*img), device::copy_device_to_host);
    if (e != device::success) *img = curarray_image<T>{-1, nullptr, 0, nullptr, nullptr, nullptr};
    return e;
}

template <typename T>
int store_image(curarray<T>* devrec, const curarray_image<T>& img)
{
    same_layout<T>();
    return device::memcpy(devrec, &img, sizeof(img), device::copy_host_to_device);
}

// Copies n elements between host and device; nothing to do when n <= 0.
template <typename U>
int copy_n(U* dst, const U* src, int n, int kind)
{
    if (n <= 0) return device::success;
    return device::memcpy(dst, src, static_cast<std::size_t>(n) * sizeof(U), kind);
}

} // namespace detail

template <typename T>
class curarray {
    static_assert(std::is_trivially_copyable<T>::value, "curarray elements are copied bytewise to the device");

public:
    int device;
    curarray<T>* devptr;
    int Narrays;
    int* Nx;
    T** hostarrays;
    T** devarrays;

    QORCU_HD curarray() : device(-1), devptr(nullptr), Narrays(0), Nx(nullptr), hostarrays(nullptr), devarrays(nullptr)
    {}
    ~curarray() { release(); }

    // The record owns its tables and buffers: copying it would free them twice.
    curarray(const curarray&) = delete;
    curarray& operator=(const curarray&) = delete;

    // Gives the record narrays empty sub-arrays (narrays < 0 as 0) and binds it
    // to the current device. Whatever the record held before, host and device,
    // is released first. Returns 1, or -1 when a table cannot be allocated
    // (the record is then left with no sub-arrays).
    int resize(int narrays);

    // Resizes sub-array i on the host to n elements (n < 0 as 0), keeping the
    // first min(Nx[i], n) and zeroing the rest. The device side follows at the
    // next curarray_push. Returns 1, or -1 for an index out of range or a
    // failed allocation (the sub-array is then unchanged).
    int resize_array(int i, int n);

    // Makes the device copy on the current device, deleting any previous one.
    // Returns 1, or -1 when a step fails; then nothing stays allocated on the
    // device, devptr is null and device is -1.
    int device_send();

private:
    void release();
    void free_device_buffers();
};

template <typename T>
void curarray<T>::free_device_buffers()
{
    if (devarrays == nullptr) return;
    for (int i = 0; i < Narrays; ++i) {
        if (devarrays[i] != nullptr) device::free(devarrays[i]);
        devarrays[i] = nullptr;
    }
}

template <typename T>
void curarray<T>::release()
{
    detail::curarray_device_scope scope(device);
    if (devptr != nullptr) curarray_device_delete(this);
    device = -1;
    free_device_buffers();
    for (int i = 0; i < Narrays; ++i) {
        if (hostarrays != nullptr) {
            delete[] hostarrays[i];
            hostarrays[i] = nullptr;
        }
        if (Nx != nullptr) Nx[i] = 0;
    }
    delete[] Nx;
    delete[] hostarrays;
    delete[] devarrays;
    Nx = nullptr;
    hostarrays = nullptr;
    devarrays = nullptr;
    Narrays = 0;
}

template <typename T>
int curarray<T>::resize(int narrays)
{
    release();
    int current = -1;
    if (device::get_device(&current) == device::success) device = current;
    if (narrays <= 0) return 1;

    int* nx = new (std::nothrow) int[narrays]();
    T** host = new (std::nothrow) T*[narrays]();
    T** dev = new (std::nothrow) T*[narrays]();
    if (nx == nullptr || host == nullptr || dev == nullptr) {
        delete[] nx;
        delete[] host;
        delete[] dev;
        return -1;
    }
    Nx = nx;
    hostarrays = host;
    devarrays = dev;
    Narrays = narrays;
    return 1;
}

template <typename T>
int curarray<T>::resize_array(int i, int n)
{
    if (i < 0 || i >= Narrays) {
        qor::error_line("curarray::resize_array: sub-array %d out of range (%d sub-arrays)", i, Narrays);
        return -1;
    }
    if (n < 0) n = 0;
    if (n == Nx[i]) return 1;
    if (n == 0) {
        delete[] hostarrays[i];
        hostarrays[i] = nullptr;
        Nx[i] = 0;
        return 1;
    }
    T* fresh = new (std::nothrow) T[n]();
    if (fresh == nullptr) return -1;
    if (hostarrays[i] != nullptr) {
        const int keep = Nx[i] < n ? Nx[i] : n;
        for (int j = 0; j < keep; ++j) fresh[j] = hostarrays[i][j];
    }
    delete[] hostarrays[i];
    hostarrays[i] = fresh;
    Nx[i] = n;
    return 1;
}

template <typename T>
int curarray<T>::device_send()
{
    if (devptr != nullptr) curarray_device_delete(this);
    int current = -1;
    device::get_device(&current);
    device = current;

    detail::curarray_image<T> local{device, nullptr, Narrays, nullptr, nullptr, nullptr};
    curarray<T>* rec = nullptr;
    bool ok = device::malloc_n(&local.Nx, static_cast<std::size_t>(Narrays)) == device::success &&
              detail::copy_n(local.Nx, Nx, Narrays, device::copy_host_to_device) == device::success;
    for (int i = 0; ok && i < Narrays; ++i) {
        if (devarrays[i] != nullptr) device::free(devarrays[i]);
        devarrays[i] = nullptr;
        if (Nx[i] > 0) {
            ok = device::malloc_n(&devarrays[i], static_cast<std::size_t>(Nx[i])) == device::success &&
                 detail::copy_n(devarrays[i], hostarrays[i], Nx[i], device::copy_host_to_device) == device::success;
        }
    }
    ok = ok && device::malloc_n(&local.devarrays, static_cast<std::size_t>(Narrays)) == device::success &&
         detail::copy_n(local.devarrays, devarrays, Narrays, device::copy_host_to_device) == device::success;
    ok = ok && device::malloc_n(&rec, 1) == device::success && detail::store_image(rec, local) == device::success;

    if (!ok) {
        free_device_buffers();
        device::free(local.Nx);
        device::free(local.devarrays);
        device::free(rec);
        devptr = nullptr;
        device = -1;
        return -1;
    }
    devptr = rec;
    return 1;
}

template <typename T>
int curarray_push(curarray<T>* a)
{
    if (a == nullptr) return -1;
    if (a->devptr == nullptr) return a->device_send();

    detail::curarray_device_scope scope(a->device);
    bool ok = scope.ok();
    detail::curarray_image<T> rec;
    if (detail::fetch_image(a->devptr, &rec) != device::success) {
        cuda_errortrap("curarray_push cuda error:");
        return -1;
    }
    if (rec.Narrays != a->Narrays) {
        // The device tables were sized for another number of sub-arrays.
        curarray_device_delete(a);
        const int r = a->device_send();
        cuda_errortrap("curarray_push cuda error:");
        return r;
    }

    const int n = a->Narrays;
    T** dptrs = n > 0 ? new (std::nothrow) T*[n]() : nullptr;
    int* dlens = n > 0 ? new (std::nothrow) int[n]() : nullptr;
    if (n > 0 && (dptrs == nullptr || dlens == nullptr)) {
        qor::error_line("curarray_push error: failed to allocate temporary tables");
        delete[] dptrs;
        delete[] dlens;
        return -1;
    }
    const bool tables = detail::copy_n(dptrs, rec.devarrays, n, device::copy_device_to_host) == device::success &&
                        detail::copy_n(dlens, rec.Nx, n, device::copy_device_to_host) == device::success;
    if (!tables) {
        // Without the device tables nothing can be compared or freed safely.
        cuda_errortrap("curarray_push cuda error:");
        delete[] dptrs;
        delete[] dlens;
        return -1;
    }

    for (int i = 0; i < n; ++i) {
        // Stale: resized on the host, pointer changed, or an empty sub-array
        // still holding a device buffer.
        if (a->Nx[i] != dlens[i] || a->devarrays[i] != dptrs[i] || (a->Nx[i] <= 0 && dptrs[i] != nullptr)) {
            if (dptrs[i] != nullptr && device::free(dptrs[i]) != device::success) ok = false;
            dptrs[i] = nullptr;
            a->devarrays[i] = nullptr;
            if (a->Nx[i] > 0 &&
                device::malloc_n(&a->devarrays[i], static_cast<std::size_t>(a->Nx[i])) != device::success) {
                a->devarrays[i] = nullptr;
                ok = false;
            }
        }
        if (a->Nx[i] > 0 && a->devarrays[i] != nullptr &&
            detail::copy_n(a->devarrays[i], a->hostarrays[i], a->Nx[i], device::copy_host_to_device) != device::success)
            ok = false;
        // A sub-array left without a device buffer shows as empty to kernels.
        dlens[i] = a->devarrays[i] != nullptr ? a->Nx[i] : 0;
    }

    rec.device = a->device;
    rec.Narrays = n;
    rec.devptr = nullptr;
    rec.hostarrays = nullptr;
    if (detail::copy_n(rec.Nx, dlens, n, device::copy_host_to_device) != device::success) ok = false;
    if (detail::copy_n(rec.devarrays, a->devarrays, n, device::copy_host_to_device) != device::success) ok = false;
    if (detail::store_image(a->devptr, rec) != device::success) ok = false;

    cuda_errortrap("curarray_push cuda error:");
    delete[] dptrs;
    delete[] dlens;
    return ok ? 1 : -1;
}

template <typename T>
int curarray_pull(curarray<T>* a)
{
    if (a == nullptr) return -1;
    detail::curarray_device_scope scope(a->device);
    bool ok = scope.ok();
    cuda_errortrap("dbg1");
    if (a->devptr == nullptr) return -1;

    detail::curarray_image<T> rec;
    const bool fetched = detail::fetch_image(a->devptr, &rec) == device::success;
    const int n = a->Narrays;
    T** dptrs = n > 0 ? new (std::nothrow) T*[n]() : nullptr;
    int* dlens = n > 0 ? new (std::nothrow) int[n]() : nullptr;
    cuda_errortrap("dbg2");
    const auto finish = [&](int result) {
        delete[] dptrs;
        delete[] dlens;
        return result;
    };
    if (n > 0 && (dptrs == nullptr || dlens == nullptr)) {
        qor::error_line("curarray_pull error: failed to allocate temporary tables");
        return finish(-1);
    }
    if (!fetched) return finish(-1);
    if (rec.Narrays != n) {
        qor::error_line("curarray_pull error: the device copy holds %d sub-arrays, the record %d", rec.Narrays, n);
        return finish(-1);
    }
    const bool tables = detail::copy_n(dptrs, rec.devarrays, n, device::copy_device_to_host) == device::success &&
                        detail::copy_n(dlens, rec.Nx, n, device::copy_device_to_host) == device::success;
    cuda_errortrap("dbg3");
    if (!tables) return finish(-1);

    for (int i = 0; i < n; ++i) {
        a->devarrays[i] = dptrs[i];
        const int dn = dlens[i] > 0 ? dlens[i] : 0;
        bool sized = true;
        if (dn != a->Nx[i]) {
            if (dn > 0) {
                T* fresh = new (std::nothrow) T[dn]();
                if (fresh == nullptr) {
                    sized = false;
                    ok = false;
                } else {
                    delete[] a->hostarrays[i];
                    a->hostarrays[i] = fresh;
                    a->Nx[i] = dn;
                }
            } else {
                delete[] a->hostarrays[i];
                a->hostarrays[i] = nullptr;
                a->Nx[i] = 0;
            }
        }
        if (sized && a->hostarrays[i] != nullptr && a->devarrays[i] != nullptr) {
            if (detail::copy_n(a->hostarrays[i], a->devarrays[i], a->Nx[i], device::copy_device_to_host) !=
                device::success)
                ok = false;
            char label[50];
            std::snprintf(label, sizeof label, "%d dbg %d", i, a->Nx[i]);
            cuda_errortrap(label);
        }
    }
    return finish(ok ? 1 : -1);
}

template <typename T>
int curarray_device_delete(curarray<T>* a)
{
    if (a == nullptr) return -1;
    if (a->devptr == nullptr) return 1;
    detail::curarray_device_scope scope(a->device);
    bool ok = scope.ok();
    detail::curarray_image<T> rec;
    if (detail::fetch_image(a->devptr, &rec) != device::success) ok = false;
    if (a->devarrays != nullptr) {
        for (int i = 0; i < a->Narrays; ++i) {
            if (a->devarrays[i] != nullptr && device::free(a->devarrays[i]) != device::success) ok = false;
            a->devarrays[i] = nullptr;
        }
    }
    if (device::free(rec.devarrays) != device::success) ok = false;
    if (device::free(rec.Nx) != device::success) ok = false;
    if (device::free(a->devptr) != device::success) ok = false;
    a->device = -1;
    a->devptr = nullptr;
    return ok ? 1 : -1;
}

// Each thread t of T writes devarrays[i][j] = j for its sub-arrays
// i = t, t + T, ... (i < Narrays), j < Nx[i]; a is the device copy.
QORCU_GLOBAL void test_qorcurarray1_kf1(curarray<int>* a);

// Sends a 100-sub-array curarray<int>, resizes, pushes, runs the kernel and
// pulls, printing the first five sizes twice. Returns the last cuda_errortrap.
bool test_qorcurarray1();

} // namespace qorcuda
