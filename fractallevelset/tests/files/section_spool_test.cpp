// The section spool keeps bytes in order, in memory and beyond it in a file.

#include "fractallevelset/files/section_spool.hpp"
#include "testsupport/files.hpp"
#include "testsupport/stderr_capture.hpp"
#include "testsupport/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace qorcuda::fractallevelset;
using qorcu_test::stderr_capture;

namespace {

// Callback for spool_read that accepts a chunk only if its offset equals the length gathered so
// far. After 7 bytes the next chunk must come at 7; a gap, a repeat or a swapped chunk returns -1.
int append(void* ctx, const void* data, std::size_t n, std::uint64_t at)
{
    std::string* s = static_cast<std::string*>(ctx);
    if (at != s->size()) return -1;
    s->append(static_cast<const char*>(data), n);
    return 1;
}

// Returns a value, so it uses EXPECT: gtest's ASSERT macros need a void function. After a failure
// the caller still gets the bytes that arrived.
std::string read_section(section_spool* s, int i)
{
    std::string out;
    EXPECT_EQ(spool_read(s, i, append, &out), 1);
    return out;
}

} // namespace

TEST(SectionSpool, KeepsEachSectionsBytesInOrderAcrossTheMemoryLimit)
{
    // Memory limits below, at and above the sizes written.
    for (std::size_t limit : {std::size_t(1), std::size_t(7), std::size_t(64), std::size_t(1) << 20}) {
        SCOPED_TRACE(limit);
        section_spool s;
        spool_open(&s, 3, "out.stl", "/tmp", limit);
        std::string want[3];
        for (int round = 0; round < 40; ++round) {
            // Visits the sections in the order 0, 2, 1, so neighbouring writes never belong to the
            // same section and each one's bytes must be gathered from scattered places.
            const int sec = (round * 5) % 3;
            // Lengths vary from 3 to 35 bytes, 485 over all rounds, so the three small limits are
            // passed on the way and the largest never is.
            const std::string piece = std::to_string(round * 977) + (round % 4 == 0 ? std::string(30, 'x') : "");
            ASSERT_EQ(spool_write(&s, sec, piece.data(), piece.size()), 1);
            want[sec] += piece;
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(spool_size(s, i), want[i].size());
            EXPECT_EQ(read_section(&s, i), want[i]);
        }
        spool_close(&s);
    }
}

// Appended to an output file, the sections' bytes (in the spool file and in
// memory) land in order after what was written before, copied in the kernel
// or not.
using SectionSpoolDir = qorcu_test::temp_dir_fixture;

TEST_F(SectionSpoolDir, AppendsEachSectionToAnOutputFile)
{
    const std::string& dir = dir_;
    for (bool kernel : {true, false})
        for (std::size_t limit : {std::size_t(1), std::size_t(100), std::size_t(1) << 20}) {
            SCOPED_TRACE(std::to_string(limit) + (kernel ? ", kernel" : ", user space"));
            section_spool s;
            spool_open(&s, 2, "out.ply", dir.c_str(), limit);
            std::string want = "head";
            for (int sec = 0; sec < 2; ++sec)
                for (int round = 0; round < 30; ++round) {
                    // Section 0 gets 145 bytes and section 1 gets 180, so a limit of 100 is
                    // exceeded by either one alone.
                    const std::string piece = std::to_string(sec * 1000 + round * 31) + std::string(round % 5, 'y');
                    ASSERT_EQ(spool_write(&s, sec, piece.data(), piece.size()), 1);
                }
            // Reading must not use the sections up, as the same bytes are appended to the output
            // afterwards.
            for (int sec = 0; sec < 2; ++sec) want += read_section(&s, sec);
            output_set_kernel_copy(kernel);
            output_file f;
            const std::string path = dir + "/out.ply";
            ASSERT_EQ(output_open(path.c_str(), &f), 1);
            EXPECT_EQ(output_write(&f, "head", 4), 1);
            for (int sec = 0; sec < 2; ++sec) EXPECT_EQ(spool_append_section(&s, sec, &f), 1);
            EXPECT_EQ(output_commit(&f), 1);
            output_set_kernel_copy(true);
            spool_close(&s);
            EXPECT_EQ(qorcu_test::read_all(path), want);
        }
}

// Nothing is written, so even a limit of 0 with no directory given must leave both sections
// readable as empty.
TEST(SectionSpool, EmptySectionsReadNothing)
{
    section_spool s;
    spool_open(&s, 2, "out", nullptr, 0);
    EXPECT_EQ(spool_size(s, 0), 0u);
    EXPECT_EQ(read_section(&s, 1), "");
    spool_close(&s);
}

TEST(SectionSpool, AMissingSpoolDirectoryFailsOnceWithOneLine)
{
    section_spool s;
    // Ten bytes do not fit the limit of 4, so the first write needs the spool file and finds its
    // directory missing.
    spool_open(&s, 1, "out.ply", "/nonexistent/spool", 4);
    stderr_capture out;
    EXPECT_EQ(spool_write(&s, 0, "0123456789", 10), -1);
    // The spool remembers the failure: this write fails too but adds no second line to the
    // captured text.
    EXPECT_EQ(spool_write(&s, 0, "0123456789", 10), -1);
    EXPECT_EQ(out.text(),
              "error: cannot write out.ply: creating a spool file in /nonexistent/spool: No such file or directory\n");
    EXPECT_TRUE(s.failed);
    spool_close(&s);
}

TEST(SectionSpool, RefusesASectionItDoesNotHave)
{
    section_spool s;
    spool_open(&s, 2, "out", nullptr, 0);
    stderr_capture out;
    // Sections count from 0, so with two of them 2 is the first number out of range.
    EXPECT_EQ(spool_write(&s, 2, "a", 1), -1);
    EXPECT_EQ(out.text(), "error: cannot write out: no section 2\n");
    spool_close(&s);
}

TEST(SectionSpool, DefaultDirectoryFollowsTheEnvironment)
{
    const char* saved = std::getenv("QORCU_SPOOL_DIR");
    // Copied before setenv, which may invalidate the pointer. saved is afterwards only compared
    // with null, to tell unset from empty when restoring.
    const std::string keep = saved != nullptr ? saved : "";
    setenv("QORCU_SPOOL_DIR", "/var/tmp", 1);
    EXPECT_EQ(default_spool_dir(), "/var/tmp");
    if (saved != nullptr)
        setenv("QORCU_SPOOL_DIR", keep.c_str(), 1);
    else
        unsetenv("QORCU_SPOOL_DIR");
}
