// Runs the MPI tests on every rank: rank 0 reports as usual, other ranks
// report only their failures; the program fails when any rank failed.

#include "fractallevelset/distribution/mpi/mpi_distribution.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

class rank_failures : public ::testing::EmptyTestEventListener {
public:
    explicit rank_failures(int rank) : rank_(rank) {}
    void OnTestPartResult(::testing::TestPartResult const& r) override
    {
        if (r.failed())
            std::printf("[rank %d] %s:%d: failure\n%s\n", rank_, r.file_name() != nullptr ? r.file_name() : "?",
                        r.line_number(), r.summary());
    }

private:
    int rank_;
};

} // namespace

int main(int argc, char** argv)
{
    namespace fls = qorcuda::fractallevelset;
    if (fls::mpi_start(&argc, &argv) < 0) return 1;
    const fls::run_distribution d = fls::mpi_world_distribution();
    const int rank = d.rank;
    ::testing::InitGoogleTest(&argc, argv);
    if (rank != 0) {
        ::testing::TestEventListeners& l = ::testing::UnitTest::GetInstance()->listeners();
        delete l.Release(l.default_result_printer());
        l.Append(new rank_failures(rank));
    }
    const bool passed = RUN_ALL_TESTS() == 0;
    const bool all_passed = fls::dist_all_ok(d, passed);
    std::fflush(stdout);
    fls::mpi_stop();
    return all_passed ? 0 : 1;
}
