// The program's entry point: the banner, then the run driver.

#include "fractallevelset/qorcufracls_driver.hpp"

#include <cstdio>

int main(int argc, char** argv)
{
    std::puts("QOR Cuda Fractal Levelset Tests.");
    const int status = qorcuda::fractallevelset::inputmain(argc, argv);
    std::fflush(stdout);
    return status;
}
