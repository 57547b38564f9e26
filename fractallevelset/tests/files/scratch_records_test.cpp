// The scratch records come back in the order written, from a file that has no
// name on the disk, and a directory that cannot hold one fails with one line.

#include "fractallevelset/files/scratch_records.hpp"
#include "testsupport/files.hpp"
#include "testsupport/stderr_capture.hpp"
#include "testsupport/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace qorcuda::fractallevelset;
using qorcu_test::stderr_capture;

using ScratchRecordsDir = qorcu_test::temp_dir_fixture;

// Takes scratch records through open, put, rewind, get and close, where 1 means success and -1
// failure. Each record is a count followed by that many ids, so a reader must get the count before
// it can size the next get. The other test covers an open that fails.
TEST_F(ScratchRecordsDir, ReadsBackWhatWasWrittenAndLeavesNoName)
{
    scratch_records s;
    ASSERT_EQ(scratch_open(&s, dir_, "test's", "test"), 1);
    EXPECT_EQ(qorcu_test::count_entries(dir_), 0);
    std::vector<std::int64_t> ids;
    for (int round = 0; round < 300; ++round) {
        // Lengths run from 0 to 6, so every seventh round, starting with round 0, puts and gets
        // zero ids, which must still return 1.
        ids.assign(static_cast<std::size_t>(round % 7), round);
        const long n = static_cast<long>(ids.size());
        ASSERT_EQ(scratch_put(&s, &n, sizeof n, 1), 1);
        ASSERT_EQ(scratch_put(&s, ids.data(), sizeof(std::int64_t), ids.size()), 1);
    }
    ASSERT_EQ(scratch_rewind(&s), 1);
    for (int round = 0; round < 300; ++round) {
        long n = -1;
        ASSERT_EQ(scratch_get(&s, &n, sizeof n, 1), 1);
        ASSERT_EQ(n, round % 7);
        // No round writes -1, so an id the get left untouched fails the check below.
        ids.assign(static_cast<std::size_t>(n), -1);
        ASSERT_EQ(scratch_get(&s, ids.data(), sizeof(std::int64_t), ids.size()), 1);
        for (std::int64_t id : ids) ASSERT_EQ(id, round);
    }
    // Past the end: one line naming the file.
    stderr_capture out;
    long extra = 0;
    EXPECT_EQ(scratch_get(&s, &extra, sizeof extra, 1), -1);
    EXPECT_EQ(out.text(),
              "error: the test's scratch file in " + dir_ + " could not be read back: Input/output error\n");
    scratch_close(&s);
    // Closing twice is allowed, even after a failed get.
    scratch_close(&s);
    EXPECT_EQ(qorcu_test::count_entries(dir_), 0);
}

TEST(ScratchRecords, AMissingDirectoryFailsWithOneLine)
{
    scratch_records s;
    stderr_capture out;
    EXPECT_EQ(scratch_open(&s, "/nonexistent/scratch", "components'", "components"), -1);
    EXPECT_EQ(
        out.text(),
        "error: the components' scratch file in /nonexistent/scratch could not be made: No such file or directory\n");
    // A failed open leaves the file null, and closing the records is still allowed.
    EXPECT_EQ(s.file, nullptr);
    scratch_close(&s);
}
