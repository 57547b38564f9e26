/*
 * Asks statvfs for the room left around a directory.
 */
#include "fractallevelset/files/free_space.hpp"

#include <sys/statvfs.h>

namespace qorcuda {
namespace fractallevelset {

double free_space_bytes(const char* dir)
{
    struct statvfs st;
    if (dir == nullptr || ::statvfs(dir, &st) != 0) return -1.0;
    // Both factors are converted before multiplying, so no integer product can wrap.
    return static_cast<double>(st.f_bavail) * static_cast<double>(st.f_frsize);
}

} // namespace fractallevelset
} // namespace qorcuda
