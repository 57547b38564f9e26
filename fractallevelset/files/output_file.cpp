#include "fractallevelset/files/output_file.hpp"

#include "fractallevelset/files/write_all.hpp"
#include "qorbase/messages.hpp"

#include "fractallevelset/files/section_spool.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace qorcuda {
namespace fractallevelset {

namespace {

int stdout_copy = -1; // where "-" writes once the standard output is claimed

int report(const char* path, int err)
{
    qor::error_line("error: cannot write %s: %s", path, std::strerror(err));
    return -1;
}

// --- temporary files removed on a signal --------------------------------

constexpr int registry_slots = 8;
constexpr std::size_t registry_path_bytes = PATH_MAX + 64;
char registry_paths[registry_slots][registry_path_bytes];
volatile std::sig_atomic_t registry_used[registry_slots];

void (*volatile signal_note)(int sig) = nullptr;

void remove_registered_and_exit(int sig)
{
    for (int i = 0; i < registry_slots; ++i)
        if (registry_used[i] != 0) ::unlink(registry_paths[i]);
    if (void (*note)(int) = signal_note) note(sig);
    ::_exit(128 + sig);
}

// Creates the temporary file for target in a registry slot; returns its open
// descriptor and the slot, or -1 with errno set.
int create_registered(const std::string& dir, std::string& tmp, int& slot)
{
    const std::string name = dir + "/.fractallevelset-XXXXXX";
    if (name.size() >= registry_path_bytes) {
        errno = ENAMETOOLONG;
        return -1;
    }
    slot = -1;
    for (int i = 0; i < registry_slots; ++i)
        if (registry_used[i] == 0) {
            slot = i;
            break;
        }
    if (slot < 0) {
        errno = EMFILE;
        return -1;
    }
    char* buf = registry_paths[slot];
    std::memcpy(buf, name.c_str(), name.size() + 1);
    // The name is registered before the file exists: a signal during mkstemp
    // finds either no file or the one it made.
    registry_used[slot] = 1;
    const int fd = ::mkostemp(buf, O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        registry_used[slot] = 0;
        slot = -1;
        errno = err;
        return -1;
    }
    tmp = buf;
    return fd;
}

void release_slot(int& slot)
{
    if (slot >= 0) registry_used[slot] = 0;
    slot = -1;
}

// --- targets -------------------------------------------------------------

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

// Where the file will really be written: symbolic links are followed, also a
// dangling one, so that the file a link names is written rather than the link
// replaced. A link to something that is no path (a pipe under /proc) is kept.
std::string resolve_target(const char* path)
{
    struct stat st;
    if (::lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (::stat(path, &st) == 0) {
        char* real = ::realpath(path, nullptr);
        if (real == nullptr) return path;
        std::string target(real);
        std::free(real);
        return target;
    }
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf - 1);
        if (n <= 0) return p;
        const std::string link(buf, static_cast<std::size_t>(n));
        p = link[0] == '/' ? link : directory_of(p) + "/" + link;
    }
    return p;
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

// The file path will be written to, and its kind; -1 (reported) when path
// cannot name an output file.
int find_target(const char* path, std::string& target, target_kind& kind)
{
    if (path == nullptr || path[0] == '\0') {
        qor::error_line("error: no output file name given");
        return -1;
    }
    target = resolve_target(path);
    kind = name_of(target).empty() ? target_directory : kind_of(target);
    if (kind == target_directory) return report(path, EISDIR);
    return 1;
}

// Gives the temporary file the existing target's permissions, owner and
// group where the process may; a new target gets 0666 less the umask.
void take_target_mode(int fd, const std::string& target)
{
    struct stat st;
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
            if (::fchown(fd, st.st_uid, st.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
                // Not ours to give away: the replacement stays the process's own.
            }
        }
        ::fchmod(fd, st.st_mode & 07777);
        return;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
}

// Creates the registered temporary file beside target with the target's
// mode; returns its descriptor, or -1 with errno set.
int make_temporary(const std::string& target, std::string& tmp, int& slot)
{
    const int fd = create_registered(directory_of(target), tmp, slot);
    if (fd < 0) return -1;
    take_target_mode(fd, target);
    return fd;
}

void remove_temporary(std::string& tmp, int& slot)
{
    if (!tmp.empty()) ::unlink(tmp.c_str());
    release_slot(slot);
    tmp.clear();
}

// Flushes the file's data to the disk, where a full disk shows at the latest.
int sync_file(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int rc = ::fsync(fd);
    const int err = rc == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

} // namespace

void output_set_signal_note(void (*note)(int sig)) { signal_note = note; }

void output_install_signal_cleanup()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = remove_registered_and_exit;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, sig);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored when the program started (nohup, a background job) stays ignored.
        struct sigaction old;
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &sa, nullptr);
    }
}

namespace {

// The file a name stands for when outputs are compared: an existing file (or
// device, or pipe) by its device and inode, one not there yet by the device
// and inode of its directory and its name there, so that links, bind mounts
// and other aliases of a directory are seen through.
struct file_identity {
    bool exists = false;
    bool regular = false;
    bool null_device = false; // /dev/null takes any number of outputs
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name; // not there yet: its name in the directory dev, ino
};

void take_stat(file_identity& id, const struct stat& st)
{
    id.exists = true;
    id.regular = S_ISREG(st.st_mode);
    id.null_device = S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
}

// The identity of the file on descriptor fd; exists is false when fd is closed.
file_identity identity_of_fd(int fd)
{
    file_identity id;
    struct stat st;
    if (::fstat(fd, &st) == 0) take_stat(id, st);
    return id;
}

file_identity identity_of(const char* path)
{
    if (std::strcmp(path, "-") == 0) return identity_of_fd(stdout_copy >= 0 ? stdout_copy : 1);
    file_identity id;
    const std::string target = resolve_target(path);
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        take_stat(id, st);
        return id;
    }
    // Not there yet: its directory, as it stands or as a path when that is missing too.
    if (::stat(directory_of(target).c_str(), &st) == 0) {
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        id.name = name_of(target);
    } else {
        id.name = target;
    }
    return id;
}

bool same_identity(const file_identity& x, const file_identity& y)
{
    if (x.exists != y.exists) return false;
    if (x.exists) return x.dev == y.dev && x.ino == y.ino && !x.null_device;
    return x.dev == y.dev && x.ino == y.ino && x.name == y.name;
}

} // namespace

bool output_same_file(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr) return false;
    return same_identity(identity_of(a), identity_of(b));
}

bool output_is_file(const char* path, const char* other)
{
    if (path == nullptr || other == nullptr || std::strcmp(path, "-") == 0) return false;
    struct stat a, b;
    if (::stat(resolve_target(path).c_str(), &a) != 0 || ::stat(other, &b) != 0) return false;
    return same_file(a, b);
}

bool output_is_stdout(const char* path)
{
    if (path == nullptr) return false;
    if (std::strcmp(path, "-") == 0) return true;
    const file_identity out = identity_of_fd(stdout_copy >= 0 ? stdout_copy : 1);
    return out.exists && !out.null_device && same_identity(identity_of(path), out);
}

bool output_is_stderr(const char* path)
{
    if (path == nullptr || output_is_stdout(path)) return false;
    const file_identity err = identity_of_fd(2);
    return err.exists && !err.null_device && same_identity(identity_of(path), err);
}

int output_claim_stdout()
{
    if (stdout_copy >= 0) return 1;
    std::fflush(stdout);
    const int copy = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (copy < 0 || ::dup2(2, 1) < 0) {
        if (copy >= 0) ::close(copy);
        return -1;
    }
    stdout_copy = copy;
    return 1;
}

int check_output_writable(const char* path)
{
    if (path != nullptr && std::strcmp(path, "-") == 0) return 1;
    std::string target;
    target_kind kind;
    if (find_target(path, target, kind) < 0) return -1;
    if (kind == target_special) return 1;
    std::string tmp;
    int slot = -1;
    const int fd = make_temporary(target, tmp, slot);
    if (fd < 0) return report(path, errno);
    ::close(fd);
    remove_temporary(tmp, slot);
    return 1;
}

int replace_file_atomically(const char* path, int (*write)(const char* tmppath, void* ctx), void* ctx)
{
    std::string target;
    target_kind kind;
    if (find_target(path, target, kind) < 0) return -1;
    if (kind == target_special) {
        errno = 0;
        if (write(target.c_str(), ctx) < 0) return report(path, errno != 0 ? errno : EIO);
        return 1;
    }

    std::string tmp;
    int slot = -1;
    const int fd = make_temporary(target, tmp, slot);
    if (fd < 0) return report(path, errno);
    ::close(fd);

    errno = 0;
    if (write(tmp.c_str(), ctx) < 0) {
        const int err = errno != 0 ? errno : EIO;
        remove_temporary(tmp, slot);
        return report(path, err);
    }
    if (const int err = sync_file(tmp.c_str())) {
        remove_temporary(tmp, slot);
        return report(path, err);
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        remove_temporary(tmp, slot);
        return report(path, err);
    }
    release_slot(slot);
    return 1;
}

std::string output_scratch_directory(output_file const& f)
{
    if (f.stream >= 0) return f.spool_dir;
    return directory_of(f.target.empty() ? f.path : f.target);
}

std::string output_target_directory(const char* path)
{
    return directory_of(resolve_target(path != nullptr ? path : ""));
}

bool output_is_stream(const char* path)
{
    if (path == nullptr || path[0] == '\0') return false;
    if (std::strcmp(path, "-") == 0) return true;
    return kind_of(resolve_target(path)) == target_special;
}

int output_open(const char* path, output_file* f)
{
    *f = output_file();
    f->path = path != nullptr ? path : "";
    if (f->path == "-") {
        f->fd = stdout_copy >= 0 ? stdout_copy : 1;
        return 1;
    }
    target_kind kind;
    if (find_target(path, f->target, kind) < 0) return -1;
    if (kind == target_special) {
        // Write-only: a pipe's reader that goes away is then seen as a failed write.
        f->fd = ::open(f->target.c_str(), O_WRONLY | O_CLOEXEC);
        if (f->fd < 0) return report(path, errno);
        return 1;
    }
    f->fd = make_temporary(f->target, f->tmp, f->slot);
    if (f->fd < 0) {
        const int err = errno;
        f->tmp.clear();
        return report(path, err);
    }
    return 1;
}

int output_open_seekable(const char* path, output_file* f)
{
    if (output_open(path, f) < 0) return -1;
    if (!f->tmp.empty()) return 1;
    // A stream: the file is made in a spool and copied to it when complete.
    // The spool's name is registered only until it is unlinked.
    const std::string dir = default_spool_dir();
    std::string tmp;
    int slot = -1;
    const int fd = create_registered(dir, tmp, slot);
    if (fd < 0) {
        const int err = errno;
        output_abort(f);
        qor::error_line("error: cannot write %s: creating a spool file in %s: %s", f->path.c_str(), dir.c_str(),
                        std::strerror(err));
        return -1;
    }
    ::unlink(tmp.c_str());
    release_slot(slot);
    f->stream = f->fd;
    f->fd = fd;
    f->spool_dir = dir;
    return 1;
}

namespace {

// Copies the whole spool f->fd to f->stream. Returns 0 or an errno value.
int copy_spool_to_stream(output_file* f)
{
    const std::size_t chunk = std::size_t(1) << 20;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[chunk]);
    if (!buf) return ENOMEM;
    off_t at = 0;
    for (;;) {
        const ssize_t r = ::pread(f->fd, buf.get(), chunk, at);
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (r == 0) return 0;
        at += r;
        if (const int err = write_all(f->stream, buf.get(), static_cast<std::size_t>(r))) return err;
    }
}

int stream_failed(output_file* f, int err)
{
    if (f->failed) return -1;
    f->failed = true;
    return report(f->path.c_str(), err != 0 ? err : EIO);
}

bool is_stdout_fd(int fd) { return fd == 1 || (stdout_copy >= 0 && fd == stdout_copy); }

// Counts n bytes written to f; a temporary file's are flushed behind the
// writer. Returns 1, or -1 after one printed line when a flush failed.
int note_written(output_file* f, long long n)
{
    if (f->tmp.empty()) return 1;
    if (const int err = flush_note_written(&f->flush, f->fd, n)) return stream_failed(f, err);
    return 1;
}

} // namespace

namespace {

bool kernel_copy = true;

// copy_file_range errors that say only that this pair of files cannot be
// copied in the kernel (other file systems, a pipe or device, an old kernel).
bool kernel_copy_refused(int err)
{
    return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP || err == EBADF ||
           err == ETXTBSY;
}

// Frees the blocks of [at, at + n) of scratch file in (a hole punched; where
// the file system cannot, the blocks stay until the file is closed).
void release_copied(int in, off_t at, long long n)
{
    if (n > 0) (void)::fallocate(in, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, static_cast<off_t>(n));
}

// Pieces of a release append: the most the disk holds twice.
constexpr long long release_piece = 1ll << 26;

// Copies up to n bytes of in from at to f's position in the kernel; returns
// the bytes copied (fewer than n when it was refused), -1 with errno, or -2
// when a flush behind it failed (reported).
long long copy_in_kernel(output_file* f, int in, off_t at, long long n, bool release)
{
    long long done = 0;
    while (done < n) {
        loff_t from = static_cast<loff_t>(at + done);
        const std::size_t want =
            static_cast<std::size_t>(std::min<long long>(n - done, release ? release_piece : 1ll << 30));
        const ssize_t r = ::copy_file_range(in, &from, f->fd, nullptr, want, 0);
        if (r > 0) {
            if (release) release_copied(in, at + done, r);
            done += r;
            if (note_written(f, r) < 0) return -2;
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else if (r < 0 && !kernel_copy_refused(errno)) {
            return -1;
        } else {
            break;
        }
    }
    return done;
}

} // namespace

void output_set_kernel_copy(bool on) { kernel_copy = on; }

int output_append_file(output_file* f, int in, off_t at, long long n, bool release)
{
    if (f->failed || f->fd < 0) return -1;
    long long done = kernel_copy ? copy_in_kernel(f, in, at, n, release) : 0;
    if (done == -2) return -1;
    if (done < 0) return stream_failed(f, errno);
    if (done == n) return 1;
    const std::size_t chunk = std::size_t(1) << 22;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[chunk]);
    if (!buf) return stream_failed(f, ENOMEM);
    while (done < n) {
        const std::size_t want = static_cast<std::size_t>(std::min<long long>(n - done, static_cast<long long>(chunk)));
        const ssize_t r = ::pread(in, buf.get(), want, at + done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return stream_failed(f, r < 0 ? errno : EIO);
        if (const int err = write_all(f->fd, buf.get(), static_cast<std::size_t>(r))) return stream_failed(f, err);
        if (release) release_copied(in, at + done, r);
        done += r;
        if (note_written(f, r) < 0) return -1;
    }
    return 1;
}

int output_write(output_file* f, const void* data, std::size_t n)
{
    if (f->failed || f->fd < 0) return -1;
    if (const int err = write_all(f->fd, data, n)) return stream_failed(f, err);
    return note_written(f, static_cast<long long>(n));
}

int output_pwrite(output_file* f, const void* data, std::size_t n, off_t at)
{
    if (f->failed || f->fd < 0) return -1;
    if (f->tmp.empty() && f->stream < 0) return stream_failed(f, ESPIPE);
    if (const int err = pwrite_all(f->fd, data, n, at)) return stream_failed(f, err);
    return note_written(f, static_cast<long long>(n));
}

int output_seal(output_file* f)
{
    if (f->failed || f->fd < 0) {
        output_abort(f);
        return -1;
    }
    if (f->stream >= 0) {
        int err = copy_spool_to_stream(f);
        ::close(f->fd);
        f->fd = -1;
        const int stream = f->stream;
        f->stream = -1;
        if (!is_stdout_fd(stream) && ::close(stream) != 0 && err == 0) err = errno;
        return err != 0 ? stream_failed(f, err) : 1;
    }
    if (f->tmp.empty()) {
        const int fd = f->fd;
        f->fd = -1;
        if (fd != 1 && !(stdout_copy >= 0 && fd == stdout_copy) && ::close(fd) != 0) return stream_failed(f, errno);
        return 1;
    }
    // A flush behind the writer that failed fails the file, though this
    // fsync need not see its error again.
    const int behind = flush_finish(&f->flush);
    int err = ::fsync(f->fd) == 0 ? 0 : errno;
    if (behind != 0) err = behind;
    if (::close(f->fd) != 0 && err == 0) err = errno;
    f->fd = -1;
    if (err != 0) {
        output_abort(f);
        return stream_failed(f, err);
    }
    return 1;
}

int output_rename(output_file* f)
{
    if (f->tmp.empty()) return 1;
    if (::rename(f->tmp.c_str(), f->target.c_str()) != 0) {
        const int err = errno;
        output_abort(f);
        return stream_failed(f, err);
    }
    f->tmp.clear();
    release_slot(f->slot);
    return 1;
}

int output_commit(output_file* f)
{
    if (output_seal(f) < 0) return -1;
    return output_rename(f);
}

void output_abort(output_file* f)
{
    flush_cancel(&f->flush);
    if (f->fd >= 0 && !is_stdout_fd(f->fd)) ::close(f->fd);
    f->fd = -1;
    if (f->stream >= 0 && !is_stdout_fd(f->stream)) ::close(f->stream);
    f->stream = -1;
    remove_temporary(f->tmp, f->slot);
}

} // namespace fractallevelset
} // namespace qorcuda
