#pragma once
// Stand-ins for fdatasync behind an output's writer (flush_set_sync): one that
// flushes and one that fails as a failing disk does, both counting their calls.

#include <atomic>
#include <cerrno>
#include <unistd.h>

namespace qorcu_test {

inline std::atomic<int> flush_syncs{0};

inline int counted_sync(int fd)
{
    flush_syncs.fetch_add(1);
    return fdatasync(fd) == 0 ? 0 : errno;
}

inline int failing_sync(int)
{
    flush_syncs.fetch_add(1);
    return EIO;
}

} // namespace qorcu_test
