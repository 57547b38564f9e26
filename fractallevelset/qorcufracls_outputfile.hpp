#pragma once
// Replacing an output file without ever leaving it half-written.

namespace qorcuda {
namespace fractallevelset {

// Writes a file through write(tmppath, ctx) into a fresh temporary file beside
// path, flushes it to the disk and renames it over path. When anything fails
// (write returns a negative value, the directory is missing or not writable,
// the disk is full) the temporary file is removed, any existing file at path
// is left untouched, one line naming the problem is printed, and -1 is
// returned; 1 on success.
// A path that names an existing device, pipe or other non-regular file (for
// example /dev/stdout) is written in place, as no rename can replace it; a
// symbolic link is followed, and the file it names is replaced.
int replace_file_atomically(const char* path, int (*write)(const char* tmppath, void* ctx), void* ctx);

// Checks, before any long work, that replace_file_atomically could create its
// temporary file for path. Prints the same one line and returns -1 if not.
int check_output_writable(const char* path);

} // namespace fractallevelset
} // namespace qorcuda

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace qorcuda {
namespace fractallevelset {

// An output being written as a stream: a fresh temporary file beside the
// target (renamed over it by output_commit), or the target itself when it is
// a pipe, device or "-" (the standard output), opened write-only.
struct output_file {
    int fd = -1;
    std::string path;    // as the user gave it, for messages
    std::string target;  // the file that will be replaced
    std::string tmp;     // the temporary file; empty when written in place
    bool failed = false; // a write failed (reported once)
};

// Opens the stream for path. Returns 1, or -1 after one printed line.
int output_open(const char* path, output_file* f);
// Appends n bytes. Returns 1, or -1 after one printed line (a full disk, a
// file size limit, a reader that went away). After a failure every call fails.
int output_write(output_file* f, const void* data, std::size_t n);
// Overwrites n bytes at offset at of a regular temporary file (a header whose
// counts are known only at the end). Returns 1 or -1 as output_write.
int output_pwrite(output_file* f, const void* data, std::size_t n, off_t at);
// Flushes to the disk and renames the temporary file over the target.
// Returns 1, or -1 after one printed line; on failure the target is untouched
// and the temporary removed.
int output_commit(output_file* f);
// Removes the temporary file and closes; the target stays as it was.
void output_abort(output_file* f);

} // namespace fractallevelset
} // namespace qorcuda
