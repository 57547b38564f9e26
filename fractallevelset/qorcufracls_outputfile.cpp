/*
 * Writes output files so that a regular target changes only when a finished temporary from the
 * same directory is renamed over it. find_target resolves and classifies each file path; a device,
 * pipe or other special file gets no temporary and is written in place. replace_file_atomically
 * leaves the writing to a callback, while the stream functions keep a descriptor in output_file
 * from output_open until output_commit or output_abort. In that record an empty tmp means writing
 * in place and fd -1 means closed. The first write error is printed and sets failed, after which
 * writes return -1 silently.
 */
#include "fractallevelset/qorcufracls_outputfile.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qorcuda {
namespace fractallevelset {

namespace {

std::string directory_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string name_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int report(const char* path, int err)
{
    std::printf("error: cannot write %s: %s\n", path, std::strerror(err));
    return -1;
}

// Flushes the file's data to the disk, where a full disk shows at the latest.
int sync_file(const char* path)
{
    // The callback wrote through a descriptor of its own. fsync on this one still flushes the
    // file, but not bytes left in stdio buffers, so the callback must close or flush before it
    // returns.
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) return errno;
    const int rc = ::fsync(fd);
    const int err = rc == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

} // namespace

namespace {

// Where the file will really be written: a symbolic link is resolved, so that
// the file it names is replaced rather than the link.
std::string resolve_target(const char* path)
{
    struct stat st;
    if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        char* real = ::realpath(path, nullptr);
        if (real != nullptr) {
            std::string target(real);
            std::free(real);
            return target;
        }
    }
    return path;
}

enum target_kind { target_new_or_regular, target_directory, target_special };

target_kind kind_of(const std::string& target)
{
    struct stat st;
    if (::stat(target.c_str(), &st) != 0) return target_new_or_regular;
    if (S_ISDIR(st.st_mode)) return target_directory;
    if (!S_ISREG(st.st_mode)) return target_special;
    return target_new_or_regular;
}

// Creates the temporary file beside target; returns its name, or an empty
// string with errno set.
std::string make_temporary(const std::string& target)
{
    // The same directory keeps the final rename within one file system, where it is atomic. For
    // out/mesh.stl the template is out/.mesh.stl.XXXXXX, and mkstemp fills in the last six
    // characters.
    std::string tmp = directory_of(target) + "/." + name_of(target) + ".XXXXXX";
    const int fd = ::mkstemp(&tmp[0]);
    if (fd < 0) return std::string();
    ::close(fd);
    return tmp;
}

} // namespace

namespace {

// The file path will be written to, and its kind; -1 (reported) when path
// cannot name an output file.
int find_target(const char* path, std::string& target, target_kind& kind)
{
    if (path == nullptr || path[0] == '\0') {
        std::printf("error: no output file name given\n");
        return -1;
    }
    target = resolve_target(path);
    // A path ending in a slash has no name part, so it counts as a directory even if nothing
    // exists there.
    kind = name_of(target).empty() ? target_directory : kind_of(target);
    if (kind == target_directory) return report(path, EISDIR);
    return 1;
}

} // namespace

int check_output_writable(const char* path)
{
    std::string target;
    target_kind kind;
    if (find_target(path, target, kind) < 0) return -1;
    if (kind == target_special) return 1;
    // Tests the directory, not the target's own permissions, because the later rename works on
    // directory entries.
    const std::string tmp = make_temporary(target);
    if (tmp.empty()) return report(path, errno);
    ::unlink(tmp.c_str());
    return 1;
}

int replace_file_atomically(const char* path, int (*write)(const char* tmppath, void* ctx), void* ctx)
{
    std::string target;
    target_kind kind;
    if (find_target(path, target, kind) < 0) return -1;
    if (kind == target_special) {
        // Cleared so that a callback failing without setting errno is reported as EIO, not as some
        // older error.
        errno = 0;
        if (write(target.c_str(), ctx) < 0) return report(path, errno != 0 ? errno : EIO);
        return 1;
    }

    const std::string tmp = make_temporary(target);
    if (tmp.empty()) return report(path, errno);
    // umask can be read only by setting it, so it is put straight back. mkstemp makes the file
    // private to its owner, and the rename would carry that over; with mask 022 the result is
    // 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(tmp.c_str(), 0666 & ~mask);

    errno = 0;
    if (write(tmp.c_str(), ctx) < 0) {
        const int err = errno != 0 ? errno : EIO;
        ::unlink(tmp.c_str());
        return report(path, err);
    }
    if (const int err = sync_file(tmp.c_str())) {
        ::unlink(tmp.c_str());
        return report(path, err);
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return report(path, err);
    }
    return 1;
}

} // namespace fractallevelset
} // namespace qorcuda

namespace qorcuda {
namespace fractallevelset {

// Resets *f without closing anything, so an earlier stream held in it must be committed or aborted
// first.
int output_open(const char* path, output_file* f)
{
    *f = output_file();
    f->path = path != nullptr ? path : "";
    if (f->path == "-") {
        // Descriptor 1 is borrowed: neither commit nor abort closes it.
        f->fd = 1;
        return 1;
    }
    target_kind kind;
    if (find_target(path, f->target, kind) < 0) return -1;
    if (kind == target_special) {
        f->fd = ::open(f->target.c_str(), O_WRONLY);
        if (f->fd < 0) return report(path, errno);
        return 1;
    }
    f->tmp = make_temporary(f->target);
    if (f->tmp.empty()) return report(path, errno);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(f->tmp.c_str(), 0666 & ~mask);
    f->fd = ::open(f->tmp.c_str(), O_WRONLY);
    if (f->fd < 0) {
        const int err = errno;
        ::unlink(f->tmp.c_str());
        f->tmp.clear();
        return report(path, err);
    }
    return 1;
}

namespace {

int stream_failed(output_file* f, int err)
{
    if (f->failed) return -1;
    f->failed = true;
    return report(f->path.c_str(), err != 0 ? err : EIO);
}

} // namespace

int output_write(output_file* f, const void* data, std::size_t n)
{
    if (f->failed || f->fd < 0) return -1;
    const char* p = static_cast<const char*>(data);
    // write may accept only part: 4 of 10 bytes leaves p advanced by 4 and n at 6. With n = 0 the
    // function succeeds without a call.
    while (n > 0) {
        const ssize_t w = ::write(f->fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return stream_failed(f, errno);
        }
        if (w == 0) return stream_failed(f, EIO);
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return 1;
}

int output_pwrite(output_file* f, const void* data, std::size_t n, off_t at)
{
    if (f->failed || f->fd < 0) return -1;
    if (f->tmp.empty()) return stream_failed(f, ESPIPE);
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        // pwrite leaves the descriptor's position alone, so later output_write calls go on from
        // where the last one ended.
        const ssize_t w = ::pwrite(f->fd, p, n, at);
        if (w < 0) {
            if (errno == EINTR) continue;
            return stream_failed(f, errno);
        }
        if (w == 0) return stream_failed(f, EIO);
        p += w;
        at += w;
        n -= static_cast<std::size_t>(w);
    }
    return 1;
}

int output_commit(output_file* f)
{
    if (f->failed || f->fd < 0) {
        output_abort(f);
        return -1;
    }
    if (f->tmp.empty()) {
        const int fd = f->fd;
        f->fd = -1;
        if (fd != 1 && ::close(fd) != 0) return stream_failed(f, errno);
        return 1;
    }
    if (::fsync(f->fd) != 0 || ::close(f->fd) != 0) {
        const int err = errno;
        f->fd = -1;
        output_abort(f);
        return stream_failed(f, err);
    }
    f->fd = -1;
    if (::rename(f->tmp.c_str(), f->target.c_str()) != 0) {
        const int err = errno;
        output_abort(f);
        return stream_failed(f, err);
    }
    // The temporary name is gone after the rename; clearing it keeps a later output_abort from
    // unlinking anything.
    f->tmp.clear();
    return 1;
}

// Does nothing when called again or after a successful commit, as both leave fd at -1 and tmp
// empty. path is kept, since stream_failed may still print it.
void output_abort(output_file* f)
{
    if (f->fd >= 0 && f->fd != 1) ::close(f->fd);
    f->fd = -1;
    if (!f->tmp.empty()) ::unlink(f->tmp.c_str());
    f->tmp.clear();
}

} // namespace fractallevelset
} // namespace qorcuda
