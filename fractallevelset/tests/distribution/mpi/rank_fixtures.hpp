#pragma once
// Fixtures of the ranked tests: kernels on two workers a rank while a test
// runs, and a sink that fails on one rank.

#include "fractallevelset/distribution/mpi/mpi_distribution.hpp"
#include "fractallevelset/mesh/mesh_sink.hpp"
#include "qorcuda/qorcu_device.hpp"

#include <gtest/gtest.h>

namespace qorcu_mpi_test {

// Kernels on two workers per rank: four ranks share a small machine.
class two_workers_test : public ::testing::Test {
protected:
    void SetUp() override { qorcuda::device::set_host_workers(2); }
    void TearDown() override { qorcuda::device::set_host_workers(0); }
};

// A sink that fails on one rank, in its begin (in_begin) or in its first slab.
struct failing_sink {
    int rank;
    bool in_begin = false;
    static int begin(void* c, qorcuda::fractallevelset::mesh_run_info const&)
    {
        failing_sink* f = static_cast<failing_sink*>(c);
        return f->in_begin && f->rank == qorcuda::fractallevelset::mpi_world_distribution().rank ? -1 : 1;
    }
    static int slab(void* c, qorcuda::fractallevelset::slab_mesh const&)
    {
        return static_cast<failing_sink*>(c)->rank == qorcuda::fractallevelset::mpi_world_distribution().rank ? -1 : 1;
    }
    static int end(void*, bool) { return 1; }
};

} // namespace qorcu_mpi_test
