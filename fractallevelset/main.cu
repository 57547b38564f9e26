// The program's entry point: the ranks of the run (one process unless the MPI
// build runs under mpirun), then the run driver, which prints the banner once
// it knows where the standard output goes.

#include "fractallevelset/program/driver.hpp"

#include <cstdio>

int main(int argc, char** argv)
{
    // Line by line even into a pipe or file, so a long run shows each stage as it ends.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    namespace fls = qorcuda::fractallevelset;
    // One process, or in the MPI build the ranks mpirun started.
    fls::run_distribution dist;
    if (fls::run_distribution_open(&argc, &argv, &dist) < 0) return fls::run_failed;
    const int status = fls::inputmain(argc, argv, dist);
    std::fflush(stdout);
    fls::run_distribution_close(&dist);
    return status;
}
