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
