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
int replace_file_atomically(const char* path, int (*write)(const char* tmppath, void* ctx), void* ctx);

} // namespace fractallevelset
} // namespace qorcuda
