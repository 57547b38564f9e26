/*
 * Turns an element count into a host thread count.
 */
#include "qorcuda/qorcu_cputhreading.hpp"

namespace qorcuda {
namespace util {

int qorcpu_cputhreading_threadplan(int n)
{
    // With h = 8, n = 10000 gives t = 9, cut to 6.
    const int h = hardware_threads();
    if (n <= 1024) return 1;
    int t = n >> 10;
    if (t >= h - 1) t = h - 2;
    if (t < 1) t = 1;
    if (t > 8) t = 8;
    return t;
}

} // namespace util
} // namespace qorcuda
