// Output files are replaced whole or not at all.

#include "fractallevelset/files/output_file.hpp"
#include "testsupport/files.hpp"
#include "testsupport/flush_syncs.hpp"
#include "testsupport/stderr_capture.hpp"
#include "testsupport/stdout_capture.hpp"
#include "testsupport/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using qorcu_test::captured_stderr;
using qorcu_test::captured_stdout;
using qorcuda::fractallevelset::check_output_writable;
using qorcuda::fractallevelset::replace_file_atomically;

namespace {

using qorcu_test::read_all;

using qorcu_test::count_entries;

// Writer callback that succeeds. It returns 1 only if fclose does, because buffered bytes may
// reach the file, and fail, only there. The context pointer is unused, so the tests pass nullptr.
int write_hello(const char* path, void*)
{
    std::FILE* f = std::fopen(path, "w+");
    if (f == nullptr) return -1;
    std::fputs("hello\n", f);
    return std::fclose(f) == 0 ? 1 : -1;
}

// Writer callback that leaves a partial file and reports failure. errno is set after fclose, so
// that no library call can overwrite the reason that the error line is expected to show.
int write_half_then_fail(const char* path, void*)
{
    std::FILE* f = std::fopen(path, "w+");
    std::fputs("half", f);
    std::fclose(f);
    errno = ENOSPC;
    return -1;
}

using OutputFile = qorcu_test::temp_dir_fixture;

TEST_F(OutputFile, WritesAndReplaces)
{
    const std::string path = dir_ + "/out.stl";
    // The old text is longer than "hello\n", so overwriting it without truncation would leave a
    // visible tail.
    std::ofstream(path) << "old contents that are longer\n";
    EXPECT_EQ(replace_file_atomically(path.c_str(), write_hello, nullptr), 1);
    EXPECT_EQ(read_all(path), "hello\n");
    EXPECT_EQ(count_entries(dir_), 1) << "no temporary file is left behind";
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IRGRP, 0u) << "the file gets ordinary permissions, not the temporary's 0600";
}

TEST_F(OutputFile, FailedWriteLeavesTheOldFileUntouched)
{
    const std::string path = dir_ + "/out.stl";
    std::ofstream(path) << "precious\n";
    const std::string out =
        captured_stderr([&] { EXPECT_EQ(replace_file_atomically(path.c_str(), write_half_then_fail, nullptr), -1); });
    EXPECT_EQ(out, "error: cannot write " + path + ": No space left on device\n");
    EXPECT_EQ(read_all(path), "precious\n");
    EXPECT_EQ(count_entries(dir_), 1);
}

TEST_F(OutputFile, UnwritablePlacesAreReported)
{
    struct place {
        std::string path;
        std::string reason;
    };
    mkdir((dir_ + "/sub").c_str(), 0755);
    // Each path is paired with the system's text for its error. The directory is given with and
    // without a trailing slash, since splitting off the last name would yield an empty one for
    // "/sub/". The message must repeat the path as it was given.
    const place cases[] = {{dir_ + "/missing/out.stl", "No such file or directory"},
                           {dir_ + "/sub", "Is a directory"},
                           {dir_ + "/sub/", "Is a directory"}};
    for (const place& p : cases) {
        SCOPED_TRACE(p.path);
        const std::string out =
            captured_stderr([&] { EXPECT_EQ(replace_file_atomically(p.path.c_str(), write_hello, nullptr), -1); });
        EXPECT_EQ(out, "error: cannot write " + p.path + ": " + p.reason + "\n");
    }
    // Neither directory may hold a leftover temporary: "sub" stays empty and is itself the one
    // entry of dir_.
    EXPECT_EQ(count_entries(dir_ + "/sub"), 0);
    EXPECT_EQ(count_entries(dir_), 1);
}

TEST_F(OutputFile, ReadOnlyDirectoryIsReported)
{
    // Root may write anywhere: the program test Program.ReadOnlyDirectoryKeepsItsFile runs this as nobody.
    if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    const std::string ro = dir_ + "/ro";
    // Mode 0555 lets the directory be searched but not written, so no temporary file can be
    // created beside the target.
    mkdir(ro.c_str(), 0555);
    const std::string out =
        captured_stderr([&] { EXPECT_EQ(replace_file_atomically((ro + "/x.stl").c_str(), write_hello, nullptr), -1); });
    EXPECT_EQ(out, "error: cannot write " + ro + "/x.stl: Permission denied\n");
}

TEST_F(OutputFile, PlainNameGoesToTheWorkingDirectory)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    // The result is kept in rc and checked after changing back, because the working directory
    // belongs to the whole process and later tests share it.
    const int rc = replace_file_atomically("plain.stl", write_hello, nullptr);
    EXPECT_EQ(chdir(cwd), 0);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(read_all(dir_ + "/plain.stl"), "hello\n");
}

} // namespace

namespace {

TEST_F(OutputFile, SymbolicLinkReplacesTheFileItNames)
{
    const std::string real = dir_ + "/real.stl";
    const std::string link = dir_ + "/link.stl";
    std::ofstream(real) << "old\n";
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    EXPECT_EQ(replace_file_atomically(link.c_str(), write_hello, nullptr), 1);
    EXPECT_EQ(read_all(real), "hello\n");
    struct stat st;
    // lstat looks at the link itself; stat would follow it and report a regular file.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
}

TEST_F(OutputFile, SpecialFilesAreWrittenInPlace)
{
    // /dev/null cannot be renamed over; it is written directly and stays a device.
    EXPECT_EQ(replace_file_atomically("/dev/null", write_hello, nullptr), 1);
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(check_output_writable("/dev/null"), 1);
}

TEST_F(OutputFile, WritabilityIsCheckedWithoutLeavingAnything)
{
    // The target does not exist yet and still counts as writable, and the check must not create
    // it: the directory stays empty.
    EXPECT_EQ(qorcuda::fractallevelset::check_output_writable((dir_ + "/new.stl").c_str()), 1);
    EXPECT_EQ(count_entries(dir_), 0);
    const std::string missing = dir_ + "/missing/out.stl";
    const std::string out =
        captured_stderr([&] { EXPECT_EQ(qorcuda::fractallevelset::check_output_writable(missing.c_str()), -1); });
    EXPECT_EQ(out, "error: cannot write " + missing + ": No such file or directory\n");
    EXPECT_EQ(captured_stderr([&] { EXPECT_EQ(qorcuda::fractallevelset::check_output_writable(dir_.c_str()), -1); }),
              "error: cannot write " + dir_ + ": Is a directory\n");
}

} // namespace

namespace {

using qorcuda::fractallevelset::output_abort;
using qorcuda::fractallevelset::output_append_file;
using qorcuda::fractallevelset::output_commit;
using qorcuda::fractallevelset::output_file;
using qorcuda::fractallevelset::output_is_file;
using qorcuda::fractallevelset::output_is_stdout;
using qorcuda::fractallevelset::output_is_stream;
using qorcuda::fractallevelset::output_open;
using qorcuda::fractallevelset::output_open_seekable;
using qorcuda::fractallevelset::output_pwrite;
using qorcuda::fractallevelset::output_scratch_directory;
using qorcuda::fractallevelset::output_write;

TEST_F(OutputFile, StreamKeepsTheTargetsMode)
{
    const std::string path = dir_ + "/private.stl";
    std::ofstream(path) << "old\n";
    // Mode 0640 differs from both a temporary's 0600 and the common default 0644, so neither can
    // pass for the kept mode.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    output_file f;
    ASSERT_EQ(output_open(path.c_str(), &f), 1);
    // The last six characters are taken from the name itself, so this pins the directory, the
    // prefix and the length while leaving the variable part free.
    EXPECT_EQ(f.tmp, dir_ + "/.fractallevelset-" + f.tmp.substr(f.tmp.size() - 6)) << "a short fixed name";
    ASSERT_EQ(output_write(&f, "new\n", 4), 1);
    ASSERT_EQ(output_commit(&f), 1);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(read_all(path), "new\n");
    EXPECT_EQ(count_entries(dir_), 1);
}

TEST_F(OutputFile, AbortLeavesTheTargetAndNoTemporary)
{
    const std::string path = dir_ + "/keep.stl";
    std::ofstream(path) << "keep\n";
    output_file f;
    ASSERT_EQ(output_open(path.c_str(), &f), 1);
    ASSERT_EQ(output_write(&f, "partial", 7), 1);
    // Aborting takes the place of the commit: the 7 bytes written so far are dropped with the
    // temporary file.
    output_abort(&f);
    EXPECT_EQ(read_all(path), "keep\n");
    EXPECT_EQ(count_entries(dir_), 1);
}

TEST_F(OutputFile, DanglingLinkCreatesTheFileItNames)
{
    const std::string link = dir_ + "/link.stl";
    // The link's text is relative, so it has to be resolved against the directory of the link and
    // not the working directory. The new file is therefore expected in dir_.
    ASSERT_EQ(symlink("made.stl", link.c_str()), 0);
    EXPECT_EQ(replace_file_atomically(link.c_str(), write_hello, nullptr), 1);
    EXPECT_EQ(read_all(dir_ + "/made.stl"), "hello\n");
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(OutputFile, SameFileThroughLinks)
{
    const std::string deck = dir_ + "/a.deck";
    std::ofstream(deck) << "Nx = 4\n";
    ASSERT_EQ(symlink("a.deck", (dir_ + "/sym").c_str()), 0);
    ASSERT_EQ(link(deck.c_str(), (dir_ + "/hard").c_str()), 0);
    EXPECT_TRUE(output_is_file(deck.c_str(), deck.c_str()));
    EXPECT_TRUE(output_is_file((dir_ + "/sym").c_str(), deck.c_str()));
    // A hard link shares no path with the deck even after links are resolved, so only the identity
    // of the file itself can show that they match.
    EXPECT_TRUE(output_is_file((dir_ + "/hard").c_str(), deck.c_str()));
    // A name that does not exist yet is simply a different file, not an error.
    EXPECT_FALSE(output_is_file((dir_ + "/other.stl").c_str(), deck.c_str()));
    EXPECT_TRUE(output_is_stdout("-"));
    EXPECT_FALSE(output_is_stdout(deck.c_str()));
}

TEST_F(OutputFile, PipeWithoutReaderIsAFailedWrite)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With the only read end closed, a write to the pipe fails with EPIPE.
    close(fds[0]);
    // The /proc path gives an unnamed pipe a name, so it can go through the same open call as any
    // other output.
    const std::string path = "/proc/self/fd/" + std::to_string(fds[1]);
    // The default action of SIGPIPE would end the test program before the write could return its
    // error. The previous handler is put back at the end.
    void (*old)(int) = signal(SIGPIPE, SIG_IGN);
    output_file f;
    ASSERT_EQ(output_open(path.c_str(), &f), 1);
    EXPECT_TRUE(f.tmp.empty()) << "a pipe is written in place";
    const std::string out = captured_stderr([&] { EXPECT_EQ(output_write(&f, "x", 1), -1); });
    EXPECT_EQ(out, "error: cannot write " + path + ": Broken pipe\n");
    EXPECT_EQ(output_write(&f, "x", 1), -1) << "every later call fails, silently";
    output_abort(&f);
    signal(SIGPIPE, old);
    close(fds[1]);
}

} // namespace

namespace {

// Everything readable on fd until its write ends are closed.
std::string drain(int fd)
{
    // Reading stops at end of file, which a pipe reports only when its last write descriptor is
    // closed. A caller that keeps one open would wait here for ever.
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    return got;
}

// Directs spool files to a private directory and offers a pipe as the output, so a test can look
// at both what the spool leaves behind and which bytes the pipe gets. The environment is shared by
// the whole process, so the old values are saved and put back.
class SeekableOutput : public OutputFile {
protected:
    void SetUp() override
    {
        OutputFile::SetUp();
        const char* old = std::getenv("TMPDIR");
        had_tmpdir_ = old != nullptr;
        // The value is copied because the string getenv returns may change once setenv is called.
        if (had_tmpdir_) old_tmpdir_ = old;
        // The spool directory's own override would win over TMPDIR.
        const char* own = std::getenv("QORCU_SPOOL_DIR");
        had_own_ = own != nullptr;
        if (had_own_) old_own_ = own;
        unsetenv("QORCU_SPOOL_DIR");
        spool_dir_ = dir_ + "/spool";
        ASSERT_EQ(mkdir(spool_dir_.c_str(), 0700), 0);
        setenv("TMPDIR", spool_dir_.c_str(), 1);
        ASSERT_EQ(pipe(fds_), 0);
        path_ = "/proc/self/fd/" + std::to_string(fds_[1]);
    }
    void TearDown() override
    {
        if (had_tmpdir_)
            setenv("TMPDIR", old_tmpdir_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        // No else is needed: SetUp has already unset the variable, which is the right state if
        // there was no value before.
        if (had_own_) setenv("QORCU_SPOOL_DIR", old_own_.c_str(), 1);
        close(fds_[0]);
        // received() marks the write end as closed with -1. Closing the number a second time could
        // hit an unrelated descriptor that has since reused it.
        if (fds_[1] >= 0) close(fds_[1]);
        OutputFile::TearDown();
    }
    // What the pipe received once the output is finished.
    std::string received()
    {
        // The test's own write end must go before draining, or the read would never see the end.
        // The output must be committed, aborted or never opened by then, so that it holds no write
        // end either.
        close(fds_[1]);
        fds_[1] = -1;
        return drain(fds_[0]);
    }
    // The flags tell a variable that was unset from one set to an empty string, which the saved
    // strings alone cannot.
    bool had_tmpdir_ = false, had_own_ = false;
    std::string old_tmpdir_, old_own_, spool_dir_, path_;
    int fds_[2] = {-1, -1};
};

// A header patched at the end reaches a pipe as it would lie in a file, and
// the spool has no name in TMPDIR at any time.
TEST_F(SeekableOutput, PipeGetsTheSpooledBytesOnCommit)
{
    output_file f;
    ASSERT_EQ(output_open_seekable(path_.c_str(), &f), 1);
    EXPECT_TRUE(f.tmp.empty());
    // An open stream descriptor marks a spooled output; for a regular target it stays -1.
    EXPECT_GE(f.stream, 0);
    EXPECT_EQ(output_scratch_directory(f), spool_dir_);
    ASSERT_EQ(output_write(&f, "0000 body", 9), 1);
    EXPECT_EQ(count_entries(spool_dir_), 0) << "the spool is unlinked as soon as it is made";
    // The patch at offset 0 turns "0000 body" into "1234 body" and must not move the place of the
    // next write: " end" still goes after the body, giving "1234 body end".
    ASSERT_EQ(output_pwrite(&f, "1234", 4, 0), 1);
    ASSERT_EQ(output_write(&f, " end", 4), 1);
    ASSERT_EQ(output_commit(&f), 1);
    EXPECT_EQ(f.fd, -1);
    EXPECT_EQ(f.stream, -1);
    EXPECT_EQ(received(), "1234 body end");
    EXPECT_EQ(count_entries(spool_dir_), 0);
}

TEST_F(SeekableOutput, AbortSendsNothing)
{
    output_file f;
    ASSERT_EQ(output_open_seekable(path_.c_str(), &f), 1);
    ASSERT_EQ(output_write(&f, "half a file", 11), 1);
    output_abort(&f);
    // Nothing may go to the pipe before the commit. That this returns at all also shows that the
    // abort closed the output's descriptor of the pipe.
    EXPECT_EQ(received(), "");
    EXPECT_EQ(count_entries(spool_dir_), 0);
}

// A regular target keeps its temporary file beside it; a spool that cannot be
// made is one line naming the directory, and nothing is opened.
TEST_F(SeekableOutput, RegularFileIsNotSpooledAndAMissingSpoolDirFails)
{
    output_file f;
    ASSERT_EQ(output_open_seekable(path("out.ply").c_str(), &f), 1);
    EXPECT_FALSE(f.tmp.empty());
    EXPECT_EQ(f.stream, -1);
    EXPECT_EQ(output_scratch_directory(f), dir_);
    output_abort(&f);
    // After the abort no such file exists, and a missing name still counts as a regular target
    // rather than a stream.
    EXPECT_FALSE(output_is_stream(path("out.ply").c_str()));
    EXPECT_TRUE(output_is_stream("-"));
    EXPECT_TRUE(output_is_stream("/dev/null"));
    EXPECT_TRUE(output_is_stream(path_.c_str()));

    // Changed in mid-test, after the regular file has been handled; TearDown restores the value
    // saved at the start.
    setenv("TMPDIR", (dir_ + "/missing").c_str(), 1);
    output_file g;
    const std::string out = captured_stderr([&] { EXPECT_EQ(output_open_seekable(path_.c_str(), &g), -1); });
    EXPECT_EQ(out, "error: cannot write " + path_ + ": creating a spool file in " + dir_ +
                       "/missing: No such file or directory\n");
    // A failed open leaves both descriptors at -1, so the caller has nothing to close or abort.
    EXPECT_EQ(g.fd, -1);
    EXPECT_EQ(g.stream, -1);
    EXPECT_EQ(received(), "");
}

} // namespace

namespace {

using qorcu_test::write_all;

// A scratch file of n deterministic bytes, open for reading.
int source_of(const std::string& path, std::size_t n, std::string* bytes)
{
    bytes->resize(n);
    // The product alone repeats every 256 bytes, which would hide a piece copied to the wrong
    // place. The slow second term shifts the pattern: the byte at 0 is 0, while the byte 4194304
    // further on is 1023 & 0xff = 255.
    for (std::size_t i = 0; i < n; ++i) (*bytes)[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
    write_all(path, *bytes);
    return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// One source and the part of it to append, which runs from at to the end. at must not exceed
// bytes, because the length asked for is their difference: 1000 bytes from 7 append 993.
struct append_case {
    std::size_t bytes; // of the source
    off_t at;          // where the copy starts
    bool kernel;       // copy_file_range allowed
};

// Appended bytes land between what was written before and after them, in a
// regular file (copied in the kernel or not) and in a pipe (which the kernel
// refuses), over more than one piece of the user-space copy.
TEST_F(OutputFile, AppendedFileLandsBetweenTheWritesAroundIt)
{
    const std::size_t piece = std::size_t(1) << 22;
    // An empty source must append nothing and still succeed. 2 * piece + 5 bytes need two full
    // pieces and a short third, and the starts at 7 and 3 show that the offset is honoured when it
    // is not aligned.
    const append_case cases[] = {
        {0, 0, true}, {1000, 0, true}, {1000, 7, false}, {2 * piece + 5, 3, true}, {2 * piece + 5, 0, false}};
    for (append_case const& c : cases) {
        for (bool pipe_out : {false, true}) {
            SCOPED_TRACE(std::to_string(c.bytes) + " bytes from " + std::to_string(c.at) +
                         (c.kernel ? ", kernel" : ", user space") + (pipe_out ? ", pipe" : ", file"));
            std::string src;
            const int in = source_of(dir_ + "/src", c.bytes, &src);
            ASSERT_GE(in, 0);
            int fds[2] = {-1, -1};
            std::string out_path = dir_ + "/out.bin", got;
            std::thread reader;
            if (pipe_out) {
                ASSERT_EQ(pipe(fds), 0);
                out_path = "/proc/self/fd/" + std::to_string(fds[1]);
                // The reader must run before the first write: a pipe holds far less than the 8 MiB
                // of the large cases, and the writer would block for good.
                reader = std::thread([&] { got = drain(fds[0]); });
            }
            qorcuda::fractallevelset::output_set_kernel_copy(c.kernel);
            output_file f;
            ASSERT_EQ(output_open(out_path.c_str(), &f), 1);
            EXPECT_EQ(output_write(&f, "head", 4), 1);
            EXPECT_EQ(output_append_file(&f, in, c.at, static_cast<long long>(c.bytes - c.at)), 1);
            EXPECT_EQ(output_write(&f, "tail", 4), 1);
            EXPECT_EQ(output_commit(&f), 1);
            // The switch is global, so it is turned back on before the next case or test.
            qorcuda::fractallevelset::output_set_kernel_copy(true);
            close(in);
            if (pipe_out) {
                // Order matters: closing the last write end lets drain return, the join makes got
                // safe to read, and only then may the read end go.
                close(fds[1]);
                reader.join();
                close(fds[0]);
            } else {
                got = read_all(out_path);
            }
            // A plain comparison inside EXPECT_TRUE keeps a failure from printing megabytes of
            // binary data; the sizes are shown instead.
            EXPECT_TRUE(got == "head" + src.substr(static_cast<std::size_t>(c.at)) + "tail")
                << "got " << got.size() << " bytes";
        }
    }
}

// A scratch source appended with release gives up its blocks as it is copied
// (where the file system punches holes), in either copy, and the bytes land
// as without release: the disk does not hold a spooled section twice.
TEST_F(OutputFile, ReleasedSourceGivesUpItsBlocks)
{
    const std::size_t bytes = (std::size_t(1) << 26) + 12345; // more than one release piece
    for (bool kernel : {true, false}) {
        SCOPED_TRACE(kernel ? "kernel" : "user space");
        std::string src;
        const int in = source_of(dir_ + "/src", bytes, &src);
        ASSERT_GE(in, 0);
        ASSERT_EQ(fsync(in), 0);
        struct stat before {};
        ASSERT_EQ(fstat(in, &before), 0);
        qorcuda::fractallevelset::output_set_kernel_copy(kernel);
        output_file f;
        const std::string out_path = dir_ + "/out.bin";
        ASSERT_EQ(output_open(out_path.c_str(), &f), 1);
        EXPECT_EQ(output_append_file(&f, in, 0, static_cast<long long>(bytes), true), 1);
        EXPECT_EQ(output_commit(&f), 1);
        qorcuda::fractallevelset::output_set_kernel_copy(true);
        struct stat after {};
        ASSERT_EQ(fstat(in, &after), 0);
        EXPECT_EQ(after.st_size, before.st_size) << "the size stays; only blocks go";
        const bool punches = fallocate(in, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 1) == 0;
        if (punches) {
            EXPECT_LT(after.st_blocks, before.st_blocks / 8) << before.st_blocks << " blocks before";
        }
        close(in);
        // The copy is compared with the bytes kept in memory, since a released source need not
        // hold them any longer.
        EXPECT_TRUE(read_all(out_path) == src);
    }
}

// A source shorter than the bytes asked for fails with one line, in either
// copy, and the target stays as it was.
TEST_F(OutputFile, AppendingPastTheSourcesEndFails)
{
    for (bool kernel : {true, false}) {
        std::string src;
        const int in = source_of(dir_ + "/src", 100, &src);
        ASSERT_GE(in, 0);
        const std::string target = dir_ + "/out.bin";
        write_all(target, "old");
        qorcuda::fractallevelset::output_set_kernel_copy(kernel);
        output_file f;
        ASSERT_EQ(output_open(target.c_str(), &f), 1);
        // The source has 100 bytes and 101 are asked for, so the copy runs out one byte early. No
        // system call fails at that point, yet the shortage has to be reported, as an input/output
        // error.
        const std::string err = captured_stderr([&] { EXPECT_EQ(output_append_file(&f, in, 0, 101), -1); });
        qorcuda::fractallevelset::output_set_kernel_copy(true);
        EXPECT_EQ(err, "error: cannot write " + target + ": Input/output error\n") << kernel;
        // The failed append sticks to the output: the commit refuses to replace the target and
        // cleans up, so no abort is needed.
        EXPECT_EQ(output_commit(&f), -1);
        close(in);
        EXPECT_EQ(read_all(target), "old");
        EXPECT_EQ(count_entries(dir_), 2) << "the source and the target, no temporary";
    }
}

} // namespace

namespace {

using qorcuda::fractallevelset::flush_set_step;
using qorcuda::fractallevelset::flush_set_sync;

using qorcu_test::counted_sync;
using qorcu_test::failing_sync;
// The counter is shared with the flush functions. It is atomic because they run on the flushing
// thread while the test reads it.
std::atomic<int>& syncs = qorcu_test::flush_syncs;

// Waits (up to a few seconds) for the flush behind the writer to have run.
bool flushed_behind()
{
    // Gives up after 5000 waits of a millisecond, so a flush that never comes fails the test
    // instead of hanging it. The counter must be reset before the writes, or an earlier flush
    // would end the wait at once.
    for (int i = 0; i < 5000 && syncs.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return syncs.load() > 0;
}

// A small step between flushes and a counted (or failing) flush, put back
// when the test ends.
class FlushBehind : public OutputFile {
protected:
    void SetUp() override
    {
        OutputFile::SetUp();
        // The counter outlives a test, so each one starts it from zero.
        syncs = 0;
        flush_set_step(step);
        flush_set_sync(counted_sync);
    }
    void TearDown() override
    {
        // The step, the flush function and the copy switch are global and would otherwise leak
        // into later tests. The switch is included because write_through leaves it as its last
        // case set it.
        flush_set_step(qorcuda::fractallevelset::flush_default_step);
        flush_set_sync(nullptr);
        qorcuda::fractallevelset::output_set_kernel_copy(true);
        OutputFile::TearDown();
    }
    // 65536 bytes, small enough for a test file to cross many steps.
    static constexpr std::size_t step = std::size_t(1) << 16;
};

// The ways data can enter an output: in separate writes, or as one appended file with the kernel's
// copy allowed or not. Each must start the flushing by itself.
enum class write_way { pieces, kernel_append, user_append };

// Writes bytes into f the given way; the append's source is a scratch file.
void write_through(output_file* f, std::string const& bytes, write_way way, std::string const& scratch)
{
    if (way == write_way::pieces) {
        // 10000 does not divide the step, so writes straddle its boundaries: the seventh piece is
        // the first to pass 65536. The 1048699 bytes of the large test take 105 writes, the last
        // one of 8699 bytes.
        for (std::size_t at = 0; at < bytes.size(); at += 10000)
            ASSERT_EQ(output_write(f, bytes.data() + at, std::min<std::size_t>(10000, bytes.size() - at)), 1);
        return;
    }
    write_all(scratch, bytes);
    const int in = open(scratch.c_str(), O_RDONLY | O_CLOEXEC);
    // A failed ASSERT leaves only this function, so the calling test goes on to its own checks.
    ASSERT_GE(in, 0);
    qorcuda::fractallevelset::output_set_kernel_copy(way == write_way::kernel_append);
    EXPECT_EQ(output_append_file(f, in, 0, static_cast<long long>(bytes.size()), true), 1);
    close(in);
}

// Past the step the data is flushed behind the writer, by a thread started
// then (a smaller file has none, nor has a pipe), every step before the
// commit's fsync, and the file commits whole.
TEST_F(FlushBehind, LargeWriteIsFlushedBehindAndCommits)
{
    // 1048699 bytes: sixteen whole steps and a remainder, so the end does not fall on a boundary.
    const std::size_t big = 16 * step + 123;
    for (write_way way : {write_way::pieces, write_way::kernel_append, write_way::user_append}) {
        SCOPED_TRACE(static_cast<int>(way));
        syncs = 0;
        std::string bytes;
        // Only the generated bytes are wanted here, so the descriptor is closed at once.
        close(source_of(dir_ + "/src", big, &bytes));
        const std::string target = dir_ + "/out.bin";
        write_all(target, "old");
        output_file f;
        ASSERT_EQ(output_open(target.c_str(), &f), 1);
        ASSERT_EQ(output_write(&f, "head", 4), 1);
        EXPECT_EQ(f.flush.worker, nullptr) << "no thread before the first step";
        write_through(&f, bytes, way, dir_ + "/scratch");
        EXPECT_NE(f.flush.worker, nullptr);
        // The start of the file may already have been flushed when it is patched, and the change
        // must still be in the committed file.
        ASSERT_EQ(output_pwrite(&f, "HEAD", 4, 0), 1);
        ASSERT_EQ(output_commit(&f), 1);
        EXPECT_GT(syncs.load(), 0) << "the steps written are flushed before the commit's fsync";
        EXPECT_EQ(f.flush.worker, nullptr) << "stopped before the file was closed";
        EXPECT_TRUE(read_all(target) == "HEAD" + bytes);
        // The helper files go so that the count sees just the target and any leftover. In the
        // pieces case there is no scratch file, and the failed unlink does not matter.
        unlink((dir_ + "/src").c_str());
        unlink((dir_ + "/scratch").c_str());
        EXPECT_EQ(count_entries(dir_), 1) << "no temporary file is left behind";
    }

    // A file under one step, and a pipe, get no thread.
    syncs = 0;
    output_file small;
    ASSERT_EQ(output_open((dir_ + "/small.bin").c_str(), &small), 1);
    // One byte short of the step, the largest size that must not start a thread.
    const std::string under(step - 1, 'x');
    ASSERT_EQ(output_write(&small, under.data(), under.size()), 1);
    EXPECT_EQ(small.flush.worker, nullptr);
    ASSERT_EQ(output_commit(&small), 1);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string got;
    std::thread reader([&] { got = drain(fds[0]); });
    output_file piped;
    ASSERT_EQ(output_open(("/proc/self/fd/" + std::to_string(fds[1])).c_str(), &piped), 1);
    // Four steps would start the thread for a regular file, so only the target being a pipe
    // explains its absence. The amount also exceeds a pipe's usual capacity, hence the reader
    // thread.
    const std::string over(4 * step, 'y');
    ASSERT_EQ(output_write(&piped, over.data(), over.size()), 1);
    EXPECT_EQ(piped.flush.worker, nullptr);
    ASSERT_EQ(output_commit(&piped), 1);
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_EQ(got.size(), over.size());
    // Both commits are included in this zero, so the counted function stands for the flushes
    // behind the writer and not for the final fsync.
    EXPECT_EQ(syncs.load(), 0);
}

// A flush behind the writer that fails fails the file with the line a failed
// fsync prints (the final fsync need not see the error again), once, whether
// the commit comes next (which has the step flushed first) or the writer goes
// on and meets it at a later step; the old target stays. An abort stops the
// thread and leaves nothing behind.
TEST_F(FlushBehind, FailedFlushFailsTheCommitAndKeepsTheOldTarget)
{
    flush_set_sync(failing_sync);
    const std::string target = dir_ + "/out.bin";
    write_all(target, "old");
    // Two steps in a single write, enough to start the flushing thread at once.
    const std::string bytes(2 * step, 'z');
    for (bool write_on : {false, true}) {
        SCOPED_TRACE(write_on ? "writer goes on" : "commit next");
        syncs = 0;
        output_file f;
        ASSERT_EQ(output_open(target.c_str(), &f), 1);
        // One capture spans the writes and the commit, so comparing the whole text shows that the
        // error is printed once, whichever call meets it first.
        const std::string err = captured_stderr([&] {
            ASSERT_EQ(output_write(&f, bytes.data(), bytes.size()), 1);
            if (write_on) {
                // Waits until the failing flush has been called, so that the error arises while
                // the writer is still going.
                ASSERT_TRUE(flushed_behind());
                int rc = 1;
                // The failure is noticed at some later step, not necessarily by the next write, so
                // writing goes on until one is refused. The bound of 1000 rounds limits the file
                // to about 125 MiB if that never happens.
                for (int i = 0; i < 1000 && rc == 1; ++i) {
                    rc = output_write(&f, bytes.data(), bytes.size());
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                EXPECT_EQ(rc, -1) << "a later step sees the failure";
                // Even one byte, far less than a step, is refused once the output has failed.
                EXPECT_EQ(output_write(&f, "x", 1), -1);
            }
            EXPECT_EQ(output_commit(&f), -1);
        });
        EXPECT_EQ(err, "error: cannot write " + target + ": Input/output error\n");
        EXPECT_EQ(f.flush.worker, nullptr);
        EXPECT_EQ(read_all(target), "old");
        EXPECT_EQ(count_entries(dir_), 1) << "the temporary file is removed";
    }

    // A working flush is put back, so what follows tests the abort alone and not the handling of
    // an error.
    flush_set_sync(counted_sync);
    output_file g;
    ASSERT_EQ(output_open(target.c_str(), &g), 1);
    ASSERT_EQ(output_write(&g, bytes.data(), bytes.size()), 1);
    EXPECT_NE(g.flush.worker, nullptr);
    output_abort(&g);
    // The abort has to stop the thread before the descriptor it flushes is closed; a null worker
    // shows that it is gone.
    EXPECT_EQ(g.flush.worker, nullptr);
    EXPECT_EQ(read_all(target), "old");
    EXPECT_EQ(count_entries(dir_), 1);
}

} // namespace
