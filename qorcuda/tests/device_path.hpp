#pragma once
// Runs a function over a table of inputs inside a kernel, copies the results
// back and compares them bit for bit with the same function run on the host.
//
// An Op is a struct with the types input and output and a static QORCU_HD
// function `output run(input const&)`. output is a values<S, K> record, so
// results compare element by element (NaN included, padding never).

#include "qorcuda/qorcu_device.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qorcu_test {

template <typename S, int K>
struct values {
    S v[K];
};

template <typename Op>
QORCU_GLOBAL void device_path_kf(typename Op::input const* in, typename Op::output* out, int n)
{
    const long t = qorcuda::qorcu_thread_index();
    const long T = qorcuda::qorcu_thread_count();
    for (long i = t; i < n; i += T) out[i] = Op::run(in[i]);
}

// Op::run of every input, computed in a kernel of 2 blocks of 3 threads (so
// that threads walk more than one input); empty when a device call fails.
template <typename Op>
std::vector<typename Op::output> run_on_device(std::vector<typename Op::input> const& in)
{
    using input = typename Op::input;
    using output = typename Op::output;
    namespace dev = qorcuda::device;
    const int n = static_cast<int>(in.size());
    std::vector<output> out(in.size());
    input* din = nullptr;
    output* dout = nullptr;
    bool ok = dev::malloc_n(&din, in.size()) == dev::success && dev::malloc_n(&dout, in.size()) == dev::success &&
              dev::memcpy(din, in.data(), n * sizeof(input), dev::copy_host_to_device) == dev::success;
    if (ok) {
        qorcuda::qorcu_launch(device_path_kf<Op>, 2, 3, din, dout, n);
        ok = dev::synchronize() == dev::success && dev::get_last_error() == dev::success &&
             dev::memcpy(out.data(), dout, n * sizeof(output), dev::copy_device_to_host) == dev::success;
    }
    dev::free(din);
    dev::free(dout);
    if (!ok) out.clear();
    return out;
}

template <typename S>
bool same_bits(S const& a, S const& b)
{
    return std::memcmp(&a, &b, sizeof(S)) == 0;
}

// Expects the kernel results of Op to equal the host results bit for bit.
template <typename Op>
void expect_device_matches_host(std::vector<typename Op::input> const& in)
{
    const std::vector<typename Op::output> dev = run_on_device<Op>(in);
    ASSERT_EQ(dev.size(), in.size()) << "a device call failed";
    for (std::size_t i = 0; i < in.size(); ++i) {
        const typename Op::output host = Op::run(in[i]);
        for (std::size_t k = 0; k < sizeof(host.v) / sizeof(host.v[0]); ++k)
            EXPECT_TRUE(same_bits(dev[i].v[k], host.v[k]))
                << "input " << i << ", result " << k << ": device " << dev[i].v[k] << ", host " << host.v[k];
    }
}

} // namespace qorcu_test
