/*
 * Buffers the bytes of numbered sections until their total sizes are known, then replays each
 * section from its start. spool_write fills a section's memory and, each time that reaches the
 * limit, spill appends it to the section's own temporary file. The file therefore holds the older
 * bytes and memory the newest, and both spool_read and spool_append_section take them in that
 * order. spool_open must come before the writes, and spool_close ends the use by closing the
 * descriptors.
 */
#include "fractallevelset/files/section_spool.hpp"
#include "qorbase/messages.hpp"

#include "fractallevelset/files/write_all.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace qorcuda {
namespace fractallevelset {

std::string default_spool_dir()
{
    for (const char* name : {"QORCU_SPOOL_DIR", "TMPDIR"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && v[0] != '\0') return v;
    }
    return "/tmp";
}

void spool_open(section_spool* s, int nsections, const char* what, const char* dir, std::size_t memory_limit)
{
    // A spool_section does not close its descriptor when destroyed, so a reused spool has to be
    // closed before assign replaces its sections.
    spool_close(s);
    s->sections.assign(static_cast<std::size_t>(std::max(0, nsections)), spool_section());
    s->dir = dir != nullptr && dir[0] != '\0' ? std::string(dir) : default_spool_dir();
    s->what = what != nullptr ? what : "";
    s->memory_limit = memory_limit > 0 ? memory_limit : (std::size_t(4) << 20);
    s->failed = false;
}

namespace {

// Prints for the first failure only and returns -1, so callers can return its result directly. An
// err of 0 is reported as EIO.
int spool_failed(section_spool* s, const char* doing, int err)
{
    if (s->failed) return -1;
    s->failed = true;
    qor::error_line("error: cannot write %s: %s spool file in %s: %s", s->what.c_str(), doing, s->dir.c_str(),
                    std::strerror(err != 0 ? err : EIO));
    return -1;
}

// Moves the section's memory into its temporary file.
int spill(section_spool* s, spool_section& sec)
{
    if (sec.fd < 0) {
        std::string name = s->dir + "/.qorcu-spool.XXXXXX";
        // mkstemp replaces the X's in name itself, and unlink needs that final name.
        sec.fd = ::mkstemp(&name[0]);
        if (sec.fd < 0) return spool_failed(s, "creating a", errno);
        ::unlink(name.c_str());
    }
    // Writes go on from the descriptor's own position, which the pread in spool_read does not
    // move, so a section can still grow after being read.
    if (const int err = write_all(sec.fd, sec.mem.data(), sec.mem.size())) return spool_failed(s, "writing the", err);
    sec.file_bytes += sec.mem.size();
    sec.mem.clear();
    return 1;
}

} // namespace

int spool_write(section_spool* s, int section, const void* data, std::size_t n)
{
    if (s->failed) return -1;
    if (section < 0 || section >= static_cast<int>(s->sections.size())) {
        qor::error_line("error: cannot write %s: no section %d", s->what.c_str(), section);
        s->failed = true;
        return -1;
    }
    spool_section& sec = s->sections[static_cast<std::size_t>(section)];
    const std::size_t limit = std::max<std::size_t>(1, s->memory_limit);
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        // Memory is below the limit here, so take is at least 1 and the loop advances. With a
        // limit of 4 MiB and 3 MiB held, a 6 MiB write takes 1, 4 and 1 MiB, spilling twice: 8 MiB
        // in the file, 1 MiB in memory.
        const std::size_t take = std::min(limit - std::min(limit, sec.mem.size()), n);
        sec.mem.insert(sec.mem.end(), p, p + take);
        p += take;
        n -= take;
        if (sec.mem.size() >= limit && spill(s, sec) < 0) return -1;
    }
    return 1;
}

std::uint64_t spool_size(section_spool const& s, int section)
{
    if (section < 0 || section >= static_cast<int>(s.sections.size())) return 0;
    spool_section const& sec = s.sections[static_cast<std::size_t>(section)];
    return sec.file_bytes + sec.mem.size();
}

int spool_read(section_spool* s, int section,
               int (*consume)(void* ctx, const void* data, std::size_t n, std::uint64_t at), void* ctx)
{
    if (section < 0 || section >= static_cast<int>(s->sections.size())) return -1;
    spool_section& sec = s->sections[static_cast<std::size_t>(section)];
    std::uint64_t at = 0;
    if (sec.file_bytes > 0) {
        std::vector<char> buf(std::min<std::uint64_t>(sec.file_bytes, std::max<std::size_t>(s->memory_limit, 1 << 16)));
        while (at < sec.file_bytes) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), sec.file_bytes - at));
            const ssize_t r = ::pread(sec.fd, buf.data(), want, static_cast<off_t>(at));
            if (r < 0 && errno == EINTR) continue;
            // A result of 0 is an early end of file; it must end the loop, since at would no
            // longer advance.
            if (r <= 0) {
                qor::error_line("error: cannot write %s: reading the spool file in %s: %s", s->what.c_str(),
                                s->dir.c_str(), r < 0 ? std::strerror(errno) : "file shorter than written");
                return -1;
            }
            if (consume(ctx, buf.data(), static_cast<std::size_t>(r), at) < 0) return -1;
            at += static_cast<std::uint64_t>(r);
        }
    }
    if (!sec.mem.empty() && consume(ctx, sec.mem.data(), sec.mem.size(), at) < 0) return -1;
    return 1;
}

int spool_append_section(section_spool* s, int section, output_file* out)
{
    if (section < 0 || section >= static_cast<int>(s->sections.size())) return -1;
    spool_section& sec = s->sections[static_cast<std::size_t>(section)];
    // The last argument frees the file's blocks during the copy, so a spilled section can be
    // appended only once and not read afterwards.
    if (sec.file_bytes > 0 && output_append_file(out, sec.fd, 0, static_cast<long long>(sec.file_bytes), true) < 0) return -1;
    if (!sec.mem.empty() && output_write(out, sec.mem.data(), sec.mem.size()) < 0) return -1;
    return 1;
}

// Calling this again is harmless, as no sections remain. The failed flag stays set until
// spool_open.
void spool_close(section_spool* s)
{
    for (spool_section& sec : s->sections) {
        if (sec.fd >= 0) ::close(sec.fd);
        sec.fd = -1;
    }
    s->sections.clear();
}

} // namespace fractallevelset
} // namespace qorcuda
