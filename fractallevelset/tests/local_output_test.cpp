// One process's output_target: sections in order, replaced whole or not at all.

#include "fractallevelset/output/local_output.hpp"
#include "fractallevelset/output/shared_output.hpp"
#include "fractallevelset/tests/fake_slabs.hpp"
#include "testsupport/stdout_capture.hpp"
#include "testsupport/temp_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <string>
#include <unistd.h>

using namespace qorcuda::fractallevelset;
using qorcu_test::stdout_capture;
using qorcu_test::temp_file;

namespace {

// Matches stem anywhere in an entry's name, so a file whose name carries extra characters after
// the stem still counts.
int entries_named_like(const std::string& dir, const std::string& stem)
{
    int n = 0;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d))
        if (std::string(e->d_name).find(stem) != std::string::npos) ++n;
    closedir(d);
    return n;
}

// Takes what follows the last slash, so "/tmp/abc" gives "abc". With no slash, find_last_of
// returns npos, adding 1 wraps to 0, and the whole string comes back.
std::string name_in(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

} // namespace

TEST(LocalOutput, WritesTheSectionsOneAfterAnother)
{
    temp_file f("old");
    local_output o;
    output_target t;
    ASSERT_EQ(local_output_open(f.c_str(), 3, &o, &t), 1);
    // Sections are written out of order and section 1 twice. The bytes must come out by section
    // index, and within a section in the order of the calls.
    EXPECT_EQ(target_write(t, 1, "body1,", 6), 1);
    EXPECT_EQ(target_write(t, 2, "end", 3), 1);
    EXPECT_EQ(target_write(t, 1, "body2,", 6), 1);
    EXPECT_EQ(target_write(t, 0, "head,", 5), 1);
    EXPECT_EQ(target_finish(t, true), 1);
    EXPECT_EQ(f.contents(), "head,body1,body2,end");
    EXPECT_EQ(entries_named_like("/tmp", "." + name_in(f.path()) + "."), 0);
}

TEST(LocalOutput, AFailedRunLeavesTheOldFileAndNoTemporary)
{
    temp_file f("old contents");
    local_output o;
    output_target t;
    ASSERT_EQ(local_output_open(f.c_str(), 2, &o, &t), 1);
    // While the target is open, exactly one hidden entry carries the file's name between dots.
    // This shows that the pattern finds the temporary, so the zero after finish means it is gone.
    EXPECT_EQ(entries_named_like("/tmp", "." + name_in(f.path()) + "."), 1);
    EXPECT_EQ(target_write(t, 1, "new", 3), 1);
    // Finishing with false gives -1 even though the write before it succeeded, and the new bytes
    // never reach the path.
    EXPECT_EQ(target_finish(t, false), -1);
    EXPECT_EQ(f.contents(), "old contents");
    EXPECT_EQ(entries_named_like("/tmp", "." + name_in(f.path()) + "."), 0);
}

TEST(LocalOutput, AFakeRunWritesHeaderBodyAndFooter)
{
    temp_file f("");
    local_output o;
    output_target t;
    ASSERT_EQ(local_output_open(f.c_str(), 3, &o, &t), 1);
    distributed_result r;
    ASSERT_EQ(qorcu_test::fake_run_to(single_process_distribution(), qorcu_test::fake_request(9, 1), t, &r), 1);
    const std::string bytes = f.contents();
    // 84 bytes of header, 50 per triangle and a 4-byte footer: two triangles would make 84 + 100 +
    // 4 = 188 bytes.
    ASSERT_EQ(bytes.size(), 84 + 50 * r.triangles + 4);
    EXPECT_EQ(bytes.substr(0, 5), "fake ");
    EXPECT_EQ(bytes.substr(bytes.size() - 4), "end\n");
}

TEST(LocalOutput, AWriterFailureLeavesTheOldFile)
{
    temp_file f("old contents");
    local_output o;
    output_target t;
    ASSERT_EQ(local_output_open(f.c_str(), 3, &o, &t), 1);
    distributed_result r;
    stdout_capture out;
    // The extra argument 4 is the only difference from the successful run above. The run must
    // return -1, print one error line and remove its temporary.
    EXPECT_EQ(qorcu_test::fake_run_to(single_process_distribution(), qorcu_test::fake_request(9, 1), t, &r, 4), -1);
    EXPECT_EQ(out.text(), "error: cannot write the fake output: No space left on device\n");
    EXPECT_EQ(f.contents(), "old contents");
    EXPECT_EQ(entries_named_like("/tmp", "." + name_in(f.path()) + "."), 0);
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
    for (weld_key const& k : keys) distinct.emplace_back(k.a, k.b);
    // Sorting comes first because std::unique drops only neighbouring duplicates. The keys 5, 3, 5
    // become 3, 5, 5 and then 3, 5.
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    // Vertices are counted once per distinct key, but faces from the full key list, three keys to
    // a triangle.
    const std::size_t nv = distinct.size(), nf = keys.size() / 3;
    const std::string head = "ply\nelement vertex " + std::to_string(nv) + "\nelement face " + std::to_string(nf) +
                             "\nend_header\n";
    const std::string bytes = f.contents();
    // Each vertex and each face takes 12 bytes after the text header, so 4 vertices and 2 faces
    // would add 72.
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
    // The same path and target are opened again, which works because the run before has finished.
    // This second output is abandoned, so the first run's file must still be there.
    ASSERT_EQ(shared_output_open(d, f.c_str(), 2, nullptr, &t), 1);
    EXPECT_EQ(target_write(t, 1, "x", 1), 1);
    EXPECT_EQ(target_finish(t, false), -1);
    EXPECT_EQ(f.contents().substr(0, 4), "ply\n");
    stdout_capture out;
    // A missing directory is reported when the output is opened, before any section is written.
    EXPECT_EQ(shared_output_open(d, "/nonexistent/dir/out.ply", 2, nullptr, &t), -1);
    EXPECT_EQ(out.text(), "error: cannot write /nonexistent/dir/out.ply: No such file or directory\n");
}
