#pragma once
// Replacing an output file without ever leaving it half-written, as a whole
// (replace_file_atomically) or as a stream (output_open ... output_commit).
//
// A regular target is written to a fresh temporary file beside it, named
// ".fractallevelset-XXXXXX", and renamed over it only when complete; the
// replacement keeps the existing file's permissions (and its owner and group
// where the process may set them). A symbolic link is followed, also when it
// names a file that does not exist yet, and the file it names is written; the
// link stays. A pipe, device or other non-regular target is opened write-only
// and written in place, or, for a writer that revisits its bytes, spooled
// (output_open_seekable). While a temporary file exists it is registered, so
// that SIGINT, SIGTERM or SIGHUP remove it (see output_install_signal_cleanup).
// A temporary file's data is flushed to the disk behind the writer as it grows
// (flush_behind.hpp), so that the fsync before its rename has only the tail left.

#include "fractallevelset/files/flush_behind.hpp"

#include <cstddef>
#include <cstdio>
#include <string>
#include <sys/types.h>

namespace qorcuda {
namespace fractallevelset {

// Writes a file through write(tmppath, ctx) into a fresh temporary file beside
// path, flushes it to the disk and renames it over path. When anything fails
// (write returns a negative value, the directory is missing or not writable,
// the disk is full) the temporary file is removed, any existing file at path
// is left untouched, one line naming the problem is printed, and -1 is
// returned; 1 on success. A non-regular target (for example /dev/null) is
// passed to write itself.
int replace_file_atomically(const char* path, int (*write)(const char* tmppath, void* ctx), void* ctx);

// Checks, before any long work, that an output could be created for path
// (for a regular target: its temporary file). Prints the same one line and
// returns -1 if not. "-" and non-regular targets are not opened.
int check_output_writable(const char* path);

// True when path, once links are followed, is the existing file other (same
// device and inode): an output that would replace the input.
bool output_is_file(const char* path, const char* other);

// True when the names a and b would write or read the same file, pipe or
// device: the same device and inode when both exist (links followed; "-" is
// the standard output's file), else the same name in the same directory,
// directories compared by device and inode (so a bind mount or a link to a
// directory is seen through). /dev/null is the same file as nothing.
bool output_same_file(const char* a, const char* b);

// True when path is "-" or names the file, pipe or terminal that is the
// standard output (/dev/stdout, or the file it was redirected to).
bool output_is_stdout(const char* path);
// True when path names what the standard error is and not the standard
// output: the stream of the run's messages.
bool output_is_stderr(const char* path);

// Moves the standard output aside for the mesh: "-" writes to a copy of the
// original standard output, and file descriptor 1 (printf, puts) then goes to
// the standard error, so the stream holds the mesh alone. Returns 1 or -1.
int output_claim_stdout();

// Installs handlers for SIGINT, SIGTERM and SIGHUP that remove every
// registered temporary file, call the note (when set), and end the process
// with status 128 + signal.
void output_install_signal_cleanup();
// The last words of a run ended by a signal; note must be async-signal-safe.
void output_set_signal_note(void (*note)(int sig));

// An output being written as a stream: a fresh temporary file beside the
// target (renamed over it by output_commit), or the target itself when it is
// a pipe, device or "-" (the standard output), opened write-only.
struct output_file {
    int fd = -1;
    std::string path;      // as the user gave it, for messages
    std::string target;    // the file that will be replaced
    std::string tmp;       // the temporary file; empty when written in place or spooled
    int slot = -1;         // its entry in the signal clean-up registry
    bool failed = false;   // a write failed (reported once)
    int stream = -1;       // spooled: the pipe, device or standard output fd takes its bytes to
    std::string spool_dir; // spooled: the directory of the spool (scratch files go there too)
    flush_behind flush;    // the temporary file's data flushed behind the writer
};

// Opens the stream for path. Returns 1, or -1 after one printed line.
int output_open(const char* path, output_file* f);
// output_open for a writer that overwrites bytes it wrote before (a count in
// a header): a pipe, device or "-" is not written in place but spooled to a
// nameless temporary file in default_spool_dir() (section_spool.hpp), whose bytes
// output_commit copies to the stream once the file is complete, so the
// stream receives the very bytes a regular file would hold. The spool is
// unlinked as soon as it is made: nothing is left behind on any path.
// Returns 1, or -1 after one printed line.
int output_open_seekable(const char* path, output_file* f);
// The directory for scratch files of f (beside its target, or beside its spool).
std::string output_scratch_directory(output_file const& f);
// The directory the output file for path is made in (links followed): where
// its temporary file and its scratch files go.
std::string output_target_directory(const char* path);
// True when path names a pipe, device or "-": nothing beside it to check.
bool output_is_stream(const char* path);
// Appends n bytes. Returns 1, or -1 after one printed line (a full disk, a
// file size limit, a reader that went away). After a failure every call fails.
int output_write(output_file* f, const void* data, std::size_t n);
// Appends n bytes of the file in from its offset at (in's file position is
// left alone): copied in the kernel (copy_file_range) where both files allow
// it, else, from wherever the kernel stopped, read and written in pieces.
// With release (in is a scratch file, read once) the copied blocks of in are
// freed as the copy goes, so the disk never holds the bytes twice. Returns 1,
// or -1 after one printed line as output_write.
int output_append_file(output_file* f, int in, off_t at, long long n, bool release = false);
// False makes output_append_file copy through user space only (to compare the
// two copies); true, the default, lets the kernel copy.
void output_set_kernel_copy(bool on);
// Overwrites n bytes at offset at of a regular temporary file or a spool (a
// header whose counts are known only at the end). Returns 1 or -1 as output_write.
int output_pwrite(output_file* f, const void* data, std::size_t n, off_t at);
// Flushes to the disk and renames the temporary file over the target (a
// spool: copies it to the stream and closes it). Returns 1, or -1 after one
// printed line; on failure the target is untouched and the temporary removed.
// output_commit is output_seal and then output_rename.
int output_commit(output_file* f);
// The file complete: flushed to the disk and closed, its temporary file still
// beside the target (a spool is copied to its stream, a stream closed).
// Returns 1, or -1 after one printed line with the temporary removed.
int output_seal(output_file* f);
// Renames a sealed temporary file over its target (nothing for a stream).
// Returns 1, or -1 after one printed line with the temporary removed.
int output_rename(output_file* f);
// Removes the temporary file (or the spool) and closes; the target stays as it was.
void output_abort(output_file* f);

} // namespace fractallevelset
} // namespace qorcuda
