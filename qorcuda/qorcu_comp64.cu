#include "qorcuda/qorcu_comp64.hpp"

#include <cstdio>

namespace qorcuda {
namespace cmp {

template class cucomp<float>;

void test_cucomp64_1()
{
    std::printf("sizeof float=%ld\n", static_cast<long>(sizeof(float) * 8));
    std::printf("sizeof double=%ld\n", static_cast<long>(sizeof(double) * 8));
    std::printf("sizeof complex64=%ld\n", static_cast<long>(sizeof(cucomp64) * 8));

    const cucomp64 a(1.0f, 1.0f);
    const cucomp64 b(1.0f, -1.0f);
    std::printf("a=%1.4f + %1.4fi\n", a.re, a.im);
    std::printf("b=%1.4f + %1.4fi\n", b.re, b.im);
    cucomp64 c = a + b;
    std::printf("c=a+b: c=%1.4f + %1.4fi\n", c.re, c.im);
    c = a - b;
    std::printf("c=a-b: c=%1.4f + %1.4fi\n", c.re, c.im);
    c = a * b;
    std::printf("c=a*b: c=%1.4f + %1.4fi\n", c.re, c.im);
    c = a / b;
    std::printf("c=a/b: c=%1.4f + %1.4fi\n", c.re, c.im);
    std::printf("abs(a)=%1.4f\n", abs(a));
    std::printf("abs(a)=%1.4f pi\n", arg(a) / pi);
}

} // namespace cmp
} // namespace qorcuda
