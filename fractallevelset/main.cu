// The program's entry point: the run driver, which prints the banner once it
// knows where the standard output goes.

#include "fractallevelset/qorcufracls_driver.hpp"

#include <cstdio>

int main(int argc, char** argv)
{
    // Line by line even into a pipe or file, so a long run shows each stage as it ends.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int status = qorcuda::fractallevelset::inputmain(argc, argv);
    std::fflush(stdout);
    return status;
}
