/*
 * Keeps records in a stdio stream over an unlinked temporary file. scratch_open has to succeed
 * first, because put, rewind and get use the stream without testing it, and scratch_rewind must
 * stand between the last put and the first get. Failures go through scratch_failed, which prints
 * the line and supplies the -1.
 */
#include "fractallevelset/files/scratch_records.hpp"

#include "qorbase/messages.hpp"

#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace qorcuda {
namespace fractallevelset {

namespace {

int scratch_failed(scratch_records const& s, const char* what)
{
    qor::error_line("error: the %s scratch file in %s could not be %s: %s", s.owner.c_str(), s.dir.c_str(), what,
                    std::strerror(errno != 0 ? errno : EIO));
    return -1;
}

} // namespace

int scratch_open(scratch_records* s, std::string const& dir, const char* owner, const char* tag)
{
    scratch_close(s);
    s->dir = dir;
    s->owner = owner;
    const std::string path = dir + "/.fractallevelset-" + tag + "-XXXXXX";
    // mkstemp fills in the X characters in place, so it needs a writable copy with its own
    // terminating null.
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    errno = 0;
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return scratch_failed(*s, "made");
    ::unlink(name.data());
    s->file = ::fdopen(fd, "w+b");
    if (s->file == nullptr) {
        ::close(fd);
        return scratch_failed(*s, "opened");
    }
    return 1;
}

int scratch_put(scratch_records* s, const void* p, std::size_t size, std::size_t n)
{
    if (n == 0) return 1;
    errno = 0;
    return std::fwrite(p, size, n, s->file) == n ? 1 : scratch_failed(*s, "written");
}

int scratch_rewind(scratch_records* s)
{
    errno = 0;
    if (std::fflush(s->file) != 0 || std::fseek(s->file, 0, SEEK_SET) != 0) return scratch_failed(*s, "read back");
    return 1;
}

int scratch_get(scratch_records* s, void* p, std::size_t size, std::size_t n)
{
    if (n == 0) return 1;
    // Cleared so that a short read at end of file, which sets no errno, is reported as EIO and not
    // as some older error.
    errno = 0;
    return std::fread(p, size, n, s->file) == n ? 1 : scratch_failed(*s, "read back");
}

void scratch_close(scratch_records* s)
{
    if (s->file != nullptr) std::fclose(s->file);
    s->file = nullptr;
}

} // namespace fractallevelset
} // namespace qorcuda
