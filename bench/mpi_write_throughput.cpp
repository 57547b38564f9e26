// Bytes per second of the MPI output: every rank appends its share of a file
// in 1 MiB pieces (spooled), then the finish writes all parts at their offsets
// with MPI-IO and renames the file over the target. Prints, on rank 0, the
// time of both phases and the rates.
// Usage: mpirun -np N mpi_write_throughput [MIB [PATH]]   (default 1024 MiB, ./mpi_write_throughput.bin)

#include "fractallevelset/distribution/mpi/mpi_distribution.hpp"
#include "fractallevelset/distribution/mpi/mpi_output.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fls = qorcuda::fractallevelset;

int main(int argc, char** argv)
{
    fls::run_distribution d;
    if (fls::run_distribution_open(&argc, &argv, &d) < 0) return 1;
    const long mib = argc > 1 ? std::atol(argv[1]) : 1024;
    const char* path = argc > 2 ? argv[2] : "mpi_write_throughput.bin";
    const long mine = mib / d.size + (d.rank < mib % d.size ? 1 : 0);
    std::vector<char> piece(std::size_t(1) << 20, static_cast<char>('a' + d.rank % 26));

    fls::mpi_output o;
    fls::output_target t;
    int status = 0;
    if (fls::mpi_output_open(d, path, 2, nullptr, nullptr, &o, &t) < 0) {
        status = 1;
    } else {
        fls::dist_barrier(d);
        const auto t0 = std::chrono::steady_clock::now();
        bool ok = d.rank != 0 || fls::target_write(t, 0, "header\n", 7) > 0;
        for (long i = 0; i < mine && ok; ++i) ok = fls::target_write(t, 1, piece.data(), piece.size()) > 0;
        fls::dist_barrier(d);
        const auto t1 = std::chrono::steady_clock::now();
        if (fls::target_finish(t, ok) < 0) status = 1;
        const auto t2 = std::chrono::steady_clock::now();
        const double spool = std::chrono::duration<double>(t1 - t0).count();
        const double finish = std::chrono::duration<double>(t2 - t1).count();
        if (d.rank == 0 && status == 0)
            std::printf("%d ranks, %ld MiB: spool %.3f s (%.0f MiB/s), write at offsets + rename %.3f s (%.0f MiB/s), "
                        "whole %.0f MiB/s\n",
                        d.size, mib, spool, mib / spool, finish, mib / finish, mib / (spool + finish));
    }
    fls::run_distribution_close(&d);
    return status;
}
