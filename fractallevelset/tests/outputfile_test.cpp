// Output files are replaced whole or not at all.

#include "fractallevelset/qorcufracls_outputfile.hpp"
#include "testsupport/stdout_capture.hpp"
#include "testsupport/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using qorcuda::fractallevelset::check_output_writable;
using qorcuda::fractallevelset::replace_file_atomically;
using qorcu_test::captured_stdout;

namespace {

// Binary mode returns the bytes as they are. A file that cannot be opened reads as an empty
// string, so a missing file also fails a comparison with real contents.
std::string read_all(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Skips just the two directory links, so a leftover temporary file is counted even if its name
// begins with a dot.
int count_entries(const std::string& dir)
{
    int n = 0;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
    closedir(d);
    return n;
}

int write_hello(const char* path, void*)
{
    std::FILE* f = std::fopen(path, "w+");
    if (f == nullptr) return -1;
    std::fputs("hello\n", f);
    // The close result matters because the text may still be in the stream buffer; a write error
    // can first appear when fclose flushes it.
    return std::fclose(f) == 0 ? 1 : -1;
}

int write_half_then_fail(const char* path, void*)
{
    std::FILE* f = std::fopen(path, "w+");
    std::fputs("half", f);
    std::fclose(f);
    // Set after fclose, since a library call may change errno. The reason in the error message is
    // expected to come from this value.
    errno = ENOSPC;
    return -1;
}

using OutputFile = qorcu_test::temp_dir_fixture;

TEST_F(OutputFile, WritesAndReplaces)
{
    const std::string path = dir_ + "/out.stl";
    // The unnamed stream is closed at the end of this statement, so the text is on file before the
    // next call. It is longer than the new text, so overwriting without truncation would leave a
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
        captured_stdout([&] { EXPECT_EQ(replace_file_atomically(path.c_str(), write_half_then_fail, nullptr), -1); });
    EXPECT_EQ(out, "error: cannot write " + path + ": No space left on device\n");
    // The callback has already written "half" by the time it fails, so finding the old text shows
    // that it was given another path than the target.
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
    // Only "sub" exists. The first path fails for lack of its parent directory, the other two
    // because a directory cannot be replaced by a file, with or without a trailing slash.
    const place cases[] = {{dir_ + "/missing/out.stl", "No such file or directory"},
                           {dir_ + "/sub", "Is a directory"},
                           {dir_ + "/sub/", "Is a directory"}};
    for (const place& p : cases) {
        SCOPED_TRACE(p.path);
        const std::string out =
            captured_stdout([&] { EXPECT_EQ(replace_file_atomically(p.path.c_str(), write_hello, nullptr), -1); });
        EXPECT_EQ(out, "error: cannot write " + p.path + ": " + p.reason + "\n");
    }
    // A failed attempt must also clean up: nothing inside "sub", and nothing beside it.
    EXPECT_EQ(count_entries(dir_ + "/sub"), 0);
    EXPECT_EQ(count_entries(dir_), 1);
}

TEST_F(OutputFile, ReadOnlyDirectoryIsReported)
{
    if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    const std::string ro = dir_ + "/ro";
    // Mode 0555 removes write permission, which creating a new entry in the directory requires.
    mkdir(ro.c_str(), 0555);
    const std::string out = captured_stdout(
        [&] { EXPECT_EQ(replace_file_atomically((ro + "/x.stl").c_str(), write_hello, nullptr), -1); });
    EXPECT_EQ(out, "error: cannot write " + ro + "/x.stl: Permission denied\n");
}

TEST_F(OutputFile, PlainNameGoesToTheWorkingDirectory)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    const int rc = replace_file_atomically("plain.stl", write_hello, nullptr);
    // The working directory belongs to the whole process, so it is restored before the result is
    // checked; later tests would otherwise run inside this temporary directory.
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
    // lstat describes the link itself, whereas stat would follow it and report the regular file
    // behind it. If the link had been replaced by a file, the contents read through it could still
    // look right.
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
    // The check must accept a device as well, in agreement with the write above.
    EXPECT_EQ(check_output_writable("/dev/null"), 1);
}

TEST_F(OutputFile, WritabilityIsCheckedWithoutLeavingAnything)
{
    // The target does not exist yet, so the check has to find out whether it could be created and
    // still leave the directory empty.
    EXPECT_EQ(qorcuda::fractallevelset::check_output_writable((dir_ + "/new.stl").c_str()), 1);
    EXPECT_EQ(count_entries(dir_), 0);
    const std::string missing = dir_ + "/missing/out.stl";
    const std::string out = captured_stdout(
        [&] { EXPECT_EQ(qorcuda::fractallevelset::check_output_writable(missing.c_str()), -1); });
    EXPECT_EQ(out, "error: cannot write " + missing + ": No such file or directory\n");
    // An existing directory is refused with the same message that replace_file_atomically gives,
    // so both report a bad path alike.
    EXPECT_EQ(captured_stdout([&] { EXPECT_EQ(qorcuda::fractallevelset::check_output_writable(dir_.c_str()), -1); }),
              "error: cannot write " + dir_ + ": Is a directory\n");
}

} // namespace
