// One process's output_target: sections in order, replaced whole or not at all.

#include "fractallevelset/files/local_output.hpp"
#include "fractallevelset/distribution/shared_output.hpp"
#include "testsupport/fake_slabs.hpp"
#include "testsupport/files.hpp"
#include "testsupport/stderr_capture.hpp"
#include "testsupport/stdout_capture.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/temp_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

using namespace qorcuda::fractallevelset;
using qorcu_test::stderr_capture;
using qorcu_test::stdout_capture;
using qorcu_test::temp_file;

namespace {

// A directory of its own holding the target "out", so the temporary file
// beside it is the only other entry.
class LocalOutputDir : public qorcu_test::temp_dir_fixture {
protected:
    // Replaces "out" with the given bytes and returns its path. The stream is a temporary object
    // that is destroyed at the end of its statement, so the bytes are on file and the stream
    // closed before a test opens the target.
    std::string target(const std::string& bytes) const
    {
        std::ofstream(path("out"), std::ios::binary) << bytes;
        return path("out");
    }
    std::string contents() const
    {
        std::ifstream in(path("out"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    int temporaries() const
    {
        // Anything not called "out" counts, so the tests do not depend on how the temporary file
        // is named.
        const std::vector<std::string> names = qorcu_test::entries(dir_);
        return static_cast<int>(
            std::count_if(names.begin(), names.end(), [](std::string const& n) { return n != "out"; }));
    }
};

} // namespace

TEST_F(LocalOutputDir, WritesTheSectionsOneAfterAnother)
{
    const std::string out_path = target("old");
    local_output o;
    output_target t;
    ASSERT_EQ(local_output_open(out_path.c_str(), 3, &o, &t), 1);
    // The calls come in the order 1, 2, 1, 0 to show that the section number, not the time of the
    // call, decides the place. Two writes to one section join in call order, so "body2," follows
    // "body1," although "end" was written between them.
    EXPECT_EQ(target_write(t, 1, "body1,", 6), 1);
    EXPECT_EQ(target_write(t, 2, "end", 3), 1);
    EXPECT_EQ(target_write(t, 1, "body2,", 6), 1);
    EXPECT_EQ(target_write(t, 0, "head,", 5), 1);
    EXPECT_EQ(target_finish(t, true), 1);
    EXPECT_EQ(contents(), "head,body1,body2,end");
    EXPECT_EQ(temporaries(), 0);
}

TEST_F(LocalOutputDir, AFailedRunLeavesTheOldFileAndNoTemporary)
{
    const std::string out_path = target("old contents");
    local_output o;
    output_target t;
    ASSERT_EQ(local_output_open(out_path.c_str(), 2, &o, &t), 1);
    // The temporary exists from the open on, before any section is written. Seeing 1 here gives
    // the 0 after the finish its meaning.
    EXPECT_EQ(temporaries(), 1);
    EXPECT_EQ(target_write(t, 1, "new", 3), 1);
    // The write succeeded, yet finishing with false returns -1: the result carries the failure of
    // the run.
    EXPECT_EQ(target_finish(t, false), -1);
    EXPECT_EQ(contents(), "old contents");
    EXPECT_EQ(temporaries(), 0);
}

TEST(LocalOutput, AFakeRunWritesHeaderBodyAndFooter)
{
    temp_file f("");
    local_output o;
    output_target t;
    ASSERT_EQ(local_output_open(f.c_str(), 3, &o, &t), 1);
    distributed_result r;
    // The run finishes the target itself, so the file can be read right after it without a
    // target_finish here.
    ASSERT_EQ(qorcu_test::fake_run_to(single_process_distribution(), qorcu_test::fake_request(9, 1), t, &r), 1);
    const std::string bytes = f.contents();
    // A run of 10 triangles would give 84 + 500 + 4 = 588 bytes. This must be an ASSERT, because
    // size() - 4 below would wrap around on a shorter string.
    ASSERT_EQ(bytes.size(), 84 + 50 * r.triangles + 4);
    EXPECT_EQ(bytes.substr(0, 5), "fake ");
    EXPECT_EQ(bytes.substr(bytes.size() - 4), "end\n");
}

TEST_F(LocalOutputDir, AWriterFailureLeavesTheOldFile)
{
    const std::string out_path = target("old contents");
    local_output o;
    output_target t;
    ASSERT_EQ(local_output_open(out_path.c_str(), 3, &o, &t), 1);
    distributed_result r;
    // The capture has to start before the run, which reports the failed write on stdout.
    stdout_capture out;
    // The extra last argument makes the fake writer fail. The run then has to discard the target
    // on its own, since nothing here finishes it.
    EXPECT_EQ(qorcu_test::fake_run_to(single_process_distribution(), qorcu_test::fake_request(9, 1), t, &r, 4), -1);
    EXPECT_EQ(out.text(), "error: cannot write the fake output: No space left on device\n");
    EXPECT_EQ(contents(), "old contents");
    EXPECT_EQ(temporaries(), 0);
}

TEST(LocalOutput, AFakeWeldedRunNumbersEachKeyOnce)
{
    temp_file f("");
    local_output o;
    output_target t;
    ASSERT_EQ(local_output_open(f.c_str(), 4, &o, &t), 1);
    ASSERT_EQ(qorcu_test::fake_ply_run_to(single_process_distribution(), qorcu_test::fake_request(12, 3), t), 1);
    // The distinct keys and the triangles of the whole strip.
    std::vector<float> pos;
    std::vector<weld_key> keys;
    qorcu_test::fake_welded(0, 12, &pos, &keys);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> distinct;
    // Pairs bring the ordering and equality that sort and unique need, over both halves of the
    // key. The sort must come first because unique drops only neighbouring duplicates: the keys A,
    // B, A would otherwise still count as three.
    for (weld_key const& k : keys) distinct.emplace_back(k.a, k.b);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    // Three keys make one triangle, with repeats kept, so faces are counted from keys and vertices
    // from distinct.
    const std::size_t nv = distinct.size(), nf = keys.size() / 3;
    const std::string head =
        "ply\nelement vertex " + std::to_string(nv) + "\nelement face " + std::to_string(nf) + "\nend_header\n";
    const std::string bytes = f.contents();
    // Each vertex and each face takes 12 bytes: 4 vertices and 2 faces would add 48 + 24 = 72
    // bytes to the header. A key numbered twice would make the file longer.
    ASSERT_EQ(bytes.size(), head.size() + 12 * nv + 12 * nf);
    EXPECT_EQ(bytes.substr(0, head.size()), head);
}

TEST(SharedOutput, OneProcessWritesThroughTheOutputFileAndReleasesAtFinish)
{
    temp_file f("old");
    const run_distribution d = single_process_distribution();
    output_target t;
    ASSERT_EQ(shared_output_open(d, f.c_str(), 4, qorcu_test::fake_ply_groups, &t), 1);
    ASSERT_EQ(qorcu_test::fake_ply_run_to(d, qorcu_test::fake_request(6, 2), t), 1);
    EXPECT_EQ(f.contents().substr(0, 4), "ply\n");
    // The same target is opened again with no release call between, which relies on the finish
    // inside the run having let go of the first output.
    ASSERT_EQ(shared_output_open(d, f.c_str(), 2, nullptr, &t), 1);
    EXPECT_EQ(target_write(t, 1, "x", 1), 1);
    EXPECT_EQ(target_finish(t, false), -1);
    // The discarded second output leaves the result of the first run in place.
    EXPECT_EQ(f.contents().substr(0, 4), "ply\n");
    stderr_capture out;
    EXPECT_EQ(shared_output_open(d, "/nonexistent/dir/out.ply", 2, nullptr, &t), -1);
    EXPECT_EQ(out.text(), "error: cannot write /nonexistent/dir/out.ply: No such file or directory\n");
}
