/*
 * Holds bytes in a temporary file without a name until they can follow other output. A spool is
 * opened in the output's scratch directory, filled by appends that add to its byte count, and then
 * copied from offset 0 for exactly that count. The first error sets a flag that makes later writes
 * and the final copy return -1 without a second message, until the spool is opened again.
 */
#include "fractallevelset/files/spool_file.hpp"
#include "qorbase/messages.hpp"

#include "fractallevelset/files/write_all.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace qorcuda {
namespace fractallevelset {

namespace {

int spool_failed(spool_file* s, int err)
{
    if (s->failed) return -1;
    s->failed = true;
    qor::error_line("error: cannot write %s: %s", s->path.c_str(), std::strerror(err != 0 ? err : EIO));
    return -1;
}

} // namespace

int spool_open(spool_file* s, output_file const& out)
{
    // Closing first matters for a reused spool: the reset below overwrites fd and would lose an
    // open descriptor.
    spool_close(s);
    *s = spool_file();
    s->path = out.path;
    const std::string dir = output_scratch_directory(out);
    s->fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (s->fd < 0) {
        // No nameless files here: a named one, unlinked at once.
        std::string name = dir + "/.spool.XXXXXX";
        s->fd = ::mkstemp(&name[0]);
        if (s->fd < 0) return spool_failed(s, errno);
        ::unlink(name.c_str());
    }
    return 1;
}

int spool_write(spool_file* s, const void* data, std::size_t n)
{
    if (s->failed || s->fd < 0) return -1;
    if (const int err = write_all(s->fd, data, n)) return spool_failed(s, err);
    // Counted after the whole write succeeded, so bytes is the length spool_append_to may copy.
    s->bytes += static_cast<long long>(n);
    return 1;
}

int spool_append_to(spool_file* s, output_file* out)
{
    if (s->failed || s->fd < 0) return -1;
    return output_append_file(out, s->fd, 0, s->bytes, true);
}

void spool_close(spool_file* s)
{
    if (s->fd >= 0) ::close(s->fd);
    s->fd = -1;
}

} // namespace fractallevelset
} // namespace qorcuda
