#include "fractallevelset/qorcufracls_outputfile.hpp"

#include <cerrno>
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
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) return errno;
    const int rc = ::fsync(fd);
    const int err = rc == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

} // namespace

int replace_file_atomically(const char* path, int (*write)(const char* tmppath, void* ctx), void* ctx)
{
    if (path == nullptr || path[0] == '\0') {
        std::printf("error: no output file name given\n");
        return -1;
    }
    const std::string target(path);
    if (name_of(target).empty()) return report(path, EISDIR);
    std::string tmp = directory_of(target) + "/." + name_of(target) + ".XXXXXX";
    const int fd = ::mkstemp(&tmp[0]);
    if (fd < 0) return report(path, errno);
    ::close(fd);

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
    if (::rename(tmp.c_str(), path) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return report(path, err);
    }
    return 1;
}

} // namespace fractallevelset
} // namespace qorcuda
