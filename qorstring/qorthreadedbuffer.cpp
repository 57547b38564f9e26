/*
 * Clamps the hardware thread count so that it fits threaded_execute's fixed worker array.
 */
#include "qorstring/qorthreadedbuffer.hpp"

namespace qor {

int threaded_workers()
{
    int n = hardware_threads();
    if (n <= 0) n = 1;
    if (n > qormathutil25_maxthreads) n = qormathutil25_maxthreads;
    return n;
}

} // namespace qor
