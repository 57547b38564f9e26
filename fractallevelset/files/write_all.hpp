#pragma once
// Whole writes to a file descriptor: the output file and the spools write
// through these, so a short write or an interrupted one is carried on and
// only a real failure is reported.

#include <cstddef>
#include <sys/types.h>

namespace qorcuda {
namespace fractallevelset {

// Writes all n bytes at the file position. Returns 0, or the errno of the
// failure (EIO when the file takes no more bytes without saying why).
int write_all(int fd, const void* data, std::size_t n);
// Writes all n bytes at offset at, leaving the file position alone. Returns
// 0 or an errno as write_all.
int pwrite_all(int fd, const void* data, std::size_t n, off_t at);

} // namespace fractallevelset
} // namespace qorcuda
