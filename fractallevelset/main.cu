// The program's entry point: the banner, then the run driver.

#include "fractallevelset/qorcufracls_driver.hpp"

#include <cstdio>

int main(int argc, char** argv)
{
    // Line by line even into a pipe or file, so a long run shows each stage as it ends.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::puts("QOR Cuda Fractal Levelset Tests.");
    const int status = qorcuda::fractallevelset::inputmain(argc, argv);
    std::fflush(stdout);
    return status;
}
