/*
 * Repeats write or pwrite until all bytes are taken, because one call may accept fewer than it was
 * given.
 */
#include "fractallevelset/files/write_all.hpp"

#include <cerrno>

#include <unistd.h>

namespace qorcuda {
namespace fractallevelset {

int write_all(int fd, const void* data, std::size_t n)
{
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            // The interrupted call moved no bytes, so p and n still describe what is left and the
            // same call is made again.
            if (errno == EINTR) continue;
            return errno;
        }
        if (w == 0) return EIO;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return 0;
}

int pwrite_all(int fd, const void* data, std::size_t n, off_t at)
{
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, n, at);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (w == 0) return EIO;
        p += w;
        // pwrite leaves the file position alone, so the offset advances here: if 60 of 100 bytes
        // at offset 0 are taken, the next call writes 40 at offset 60.
        at += w;
        n -= static_cast<std::size_t>(w);
    }
    return 0;
}

} // namespace fractallevelset
} // namespace qorcuda
