#include <cstdio>

int main(int, char**)
{
    std::puts("QOR Cuda Fractal Levelset Tests.");
    return 0;
}
