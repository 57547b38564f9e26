#pragma once
// Growable array: exact capacity set by reserve, growth by a stored factor on
// insertion, element copies through the threaded buffer operations.

#include "qorstring/qorthreadedbuffer.hpp"

#include <functional>
#include <limits>
#include <new>

namespace qor {

constexpr int qorarray_success = 1;
constexpr int qorarray_failure = -1;
constexpr int qorarray_sortthreadpsize = 5000;

template <typename T>
class qorarray {
public:
    long length;
    long capacity;
    double growthfactor;
    T* data;

    qorarray() : length(0), capacity(0), growthfactor(1.5), data(nullptr) {}

    // The copy's capacity equals the source's length; a failed copy stays empty.
    qorarray(const qorarray& other) : qorarray()
    {
        const long n = other.length > 0 ? other.length : 0;
        if (reserve(n) != qorarray_success) return;
        if (buffer_cast_copy(data, other.data, n) != qorarray_success) {
            reserve(0);
            return;
        }
        length = n;
    }

    qorarray(qorarray&& other) noexcept
        : length(other.length), capacity(other.capacity), growthfactor(other.growthfactor), data(other.data)
    {
        other.length = 0;
        other.capacity = 0;
        other.growthfactor = 0.0;
        other.data = nullptr;
    }

    // Capacity becomes the source's length; the own growth factor is kept.
    // The new content is built aside, so a failure leaves the target unchanged.
    qorarray& operator=(const qorarray& other)
    {
        if (this == &other) return *this;
        const long n = other.length > 0 ? other.length : 0;
        qorarray tmp;
        if (tmp.reserve(n) != qorarray_success) return *this;
        if (buffer_cast_copy(tmp.data, other.data, n) != qorarray_success) return *this;
        release();
        data = tmp.data;
        capacity = tmp.capacity;
        length = n;
        tmp.data = nullptr;
        tmp.capacity = 0;
        return *this;
    }

    qorarray& operator=(qorarray&& other) noexcept
    {
        if (this == &other) return *this;
        release();
        length = other.length;
        capacity = other.capacity;
        growthfactor = other.growthfactor;
        data = other.data;
        other.length = 0;
        other.capacity = 0;
        other.growthfactor = 0.0;
        other.data = nullptr;
        return *this;
    }

    ~qorarray()
    {
        length = 0;
        capacity = 0;
        growthfactor = 1.5;
        delete[] data;
        data = nullptr;
    }

    long size() const { return length; }

    T& at(long i) { return data[i]; }
    const T& at(long i) const { return data[i]; }
    T& operator[](long i) { return data[i]; }
    const T& operator[](long i) const { return data[i]; }

    // Sets the capacity to exactly n (n < 1 frees everything). New slots hold
    // T(); the first min(capacity, n) old slots are copied over. On failure
    // (allocation, or a copy worker that could not start) nothing changes.
    int reserve(long n)
    {
        if (n < 1) {
            release();
            return qorarray_success;
        }
        if (n == capacity) return qorarray_success;
        T* newdata = new (std::nothrow) T[n];
        if (newdata == nullptr) return qorarray_failure;
        if (buffer_set(newdata, 0L, n, T()) != qorarray_success) {
            delete[] newdata;
            return qorarray_failure;
        }
        if (data != nullptr) {
            const long ncopy = capacity < n ? capacity : n;
            if (buffer_cast_copy(newdata, static_cast<const T*>(data), ncopy) != qorarray_success) {
                delete[] newdata;
                return qorarray_failure;
            }
            delete[] data;
        }
        data = newdata;
        if (length > n) length = n;
        capacity = n;
        return qorarray_success;
    }

    // Exact size: length and capacity both become n (negative counts as 0).
    int resize(long n)
    {
        if (n < 0) n = 0;
        if (reserve(n) != qorarray_success) return qorarray_failure;
        length = n;
        return qorarray_success;
    }

    // Sets length to n: grows the capacity to n * growthfactor when n exceeds
    // it, shrinks it to n when n falls below capacity / growthfactor.
    int resize_insert(long n)
    {
        if (n <= 0) {
            if (reserve(0) != qorarray_success) return qorarray_failure;
            length = 0;
            return qorarray_success;
        }
        const double g = growthfactor;
        int res = qorarray_success;
        if (g > 1.0) {
            if (n > capacity) {
                const double want = static_cast<double>(n) * g;
                long newcap = n;
                // Products beyond the long range stay at n.
                if (want < static_cast<double>(std::numeric_limits<long>::max())) newcap = static_cast<long>(want);
                if (newcap < n) newcap = n;
                res = reserve(newcap);
            } else {
                const long threshold = static_cast<long>(static_cast<double>(capacity) * (1.0 / g));
                if (n < threshold) res = reserve(n);
            }
        } else {
            res = reserve(n);
        }
        if (res != qorarray_success) return qorarray_failure;
        length = n;
        return qorarray_success;
    }

    // Inserts a copy of v at pos, shifting later elements up; a pos beyond the
    // length extends the array to pos + 1. v may be an element of this array.
    int insert(long pos, const T& v)
    {
        if (pos < 0 || pos == std::numeric_limits<long>::max()) return qorarray_failure;
        if (aliases(&v)) {
            const T copy(v);
            return insert_value(pos, copy);
        }
        return insert_value(pos, v);
    }

    int append(const T& v) { return insert(length, v); }
    void push_back(const T& v) { append(v); }

private:
    void release()
    {
        delete[] data;
        data = nullptr;
        length = 0;
        capacity = 0;
    }

    bool aliases(const T* p) const
    {
        if (data == nullptr) return false;
        const std::less<const T*> lt;
        return !lt(p, data) && lt(p, data + capacity);
    }

    int insert_value(long pos, const T& v)
    {
        if (pos <= length) {
            const long oldlength = length;
            if (resize_insert(length + 1) != qorarray_success) return qorarray_failure;
            for (long j = oldlength; j > pos; --j) data[j] = static_cast<T&&>(data[j - 1]);
            data[pos] = v;
        } else {
            if (resize_insert(pos + 1) != qorarray_success) return qorarray_failure;
            data[pos] = v;
        }
        return qorarray_success;
    }
};

} // namespace qor
