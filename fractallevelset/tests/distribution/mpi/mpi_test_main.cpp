// Runs the MPI tests on every rank: rank 0 reports as usual, other ranks
// report only their failures; the program fails when any rank failed.

#include <gtest/gtest.h>
#include <mpi.h>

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
    MPI_Init(&argc, &argv);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    ::testing::InitGoogleTest(&argc, argv);
    if (rank != 0) {
        ::testing::TestEventListeners& l = ::testing::UnitTest::GetInstance()->listeners();
        delete l.Release(l.default_result_printer());
        l.Append(new rank_failures(rank));
    }
    int failed = RUN_ALL_TESTS() != 0 ? 1 : 0;
    MPI_Allreduce(MPI_IN_PLACE, &failed, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    std::fflush(stdout);
    MPI_Finalize();
    return failed;
}
