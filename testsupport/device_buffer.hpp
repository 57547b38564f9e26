#pragma once
// A device buffer for tests, released on scope exit: n elements, or a device
// copy of a host vector.

#include "qorcuda/qorcu_device.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace qorcu_test {

template <typename T>
struct device_buffer {
    explicit device_buffer(std::size_t count) : n(count)
    {
        EXPECT_EQ(qorcuda::device::malloc_n(&ptr, n), qorcuda::device::success);
    }
    explicit device_buffer(const std::vector<T>& host) : device_buffer(host.size()) { set(host); }
    ~device_buffer() { qorcuda::device::free(ptr); }
    device_buffer(const device_buffer&) = delete;
    device_buffer& operator=(const device_buffer&) = delete;

    // The elements as they are on the device now.
    std::vector<T> to_host() const
    {
        std::vector<T> out(n);
        if (n > 0) qorcuda::device::memcpy(out.data(), ptr, n * sizeof(T), qorcuda::device::copy_device_to_host);
        return out;
    }
    // Copies host (at most n elements) to the device.
    void set(const std::vector<T>& host)
    {
        const std::size_t k = host.size() < n ? host.size() : n;
        if (k > 0) qorcuda::device::memcpy(ptr, host.data(), k * sizeof(T), qorcuda::device::copy_host_to_device);
    }

    T* ptr = nullptr;
    std::size_t n;
};

} // namespace qorcu_test
