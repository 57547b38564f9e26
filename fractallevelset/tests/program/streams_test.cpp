// The welded formats to a pipe, a device and a redirected standard output:
// the stream gets the bytes of the file a regular target would hold, through a
// spool in TMPDIR that never shows a name there.

#include "testsupport/output.hpp"
#include "testsupport/program.hpp"

namespace {

using namespace program_test;

const std::string stream_deck = "Nx = 20\nNy = 18\nNz = 22\nmaxiter = 8\nworkers = 2\nslab_layers = 5\n";

TEST_F(Program, WeldedFormatsThroughStreamsMatchTheFile)
{
    write("s.deck", stream_deck);
    ASSERT_EQ(mkdir((dir_ + "/spool").c_str(), 0700), 0);
    for (const char* format : {"binary-stl", "ply", "ascii-ply"}) {
        SCOPED_TRACE(format);
        const std::string f = std::string(" -s format=") + format + " s.deck ";
        ASSERT_EQ(run("-q" + f + "file.out").status, 0) << stderr_;
        const std::string file = contents("file.out");
        ASSERT_GT(file.size(), 84u);
        const int rc = script("export TMPDIR=\"$PWD/spool\" QORCU_SPOOL_DIR=\n"
                              "\"$P\" -q" +
                              f +
                              "- > dash.out; echo $?\n"
                              "\"$P\" -q" +
                              f +
                              "- | cat > pipe.out; echo ${PIPESTATUS[0]}\n"
                              "\"$P\" -q" +
                              f +
                              "/dev/stdout | cat > dev.out; echo ${PIPESTATUS[0]}\n"
                              "\"$P\" -q" +
                              f +
                              "/dev/null; echo $?\n"
                              "ls -A spool | wc -l");
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(out_, "0\n0\n0\n0\n0\n") << stderr_;
        EXPECT_EQ(stderr_, "");
        for (const char* name : {"dash.out", "pipe.out", "dev.out"}) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(contents(name) == file) << "sizes " << contents(name).size() << " and " << file.size();
        }
    }
}

// The mesh lines of a run to /dev/null say what went there, as for a file.
TEST_F(Program, DeviceTargetReportsItsCounts)
{
    write("s.deck", stream_deck);
    const run_result file = run("-s format=ply s.deck file.ply");
    ASSERT_EQ(file.status, 0) << stderr_;
    const run_result dev = run("-s format=ply s.deck /dev/null");
    ASSERT_EQ(dev.status, 0) << stderr_;
    const std::vector<std::string> a = lines_of(file.out), b = lines_of(dev.out);
    ASSERT_GE(a.size(), 2u);
    ASSERT_GE(b.size(), 2u);
    EXPECT_EQ(a[a.size() - 2], b[b.size() - 2]) << "the counts line";
    EXPECT_EQ(b.back().rfind("wrote /dev/null: ", 0), 0u) << b.back();
}

// A run stopped while it writes a spooled stream leaves nothing in TMPDIR, and
// a spool that cannot be made fails before any byte reaches the stream.
TEST_F(Program, SpoolLeavesNothingBehind)
{
    write("big.deck", "Nx = 160\nNy = 160\nNz = 160\nworkers = 2\nformat = ply\n");
    ASSERT_EQ(mkdir((dir_ + "/spool").c_str(), 0700), 0);
    const int rc = script("export TMPDIR=\"$PWD/spool\" QORCU_SPOOL_DIR=\n"
                          "env --default-signal=TERM \"$P\" -q big.deck /dev/null 2> /dev/null &\n"
                          "pid=$!\nsleep 0.3\nkill -TERM $pid\nwait $pid\necho $?\n"
                          "ls -A spool | wc -l\n"
                          "TMPDIR=\"$PWD/none\" \"$P\" -q big.deck - > got.ply 2> err.txt; echo $?\n"
                          "wc -c < got.ply");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out_, "143\n0\n1\n0\n");
    EXPECT_EQ(contents("err.txt"),
              "error: cannot write -: creating a spool file in " + dir_ + "/none: No such file or directory\n")
        << "one line, under -q too";
}

// A run that filters components and cannot make its scratch file fails
// before any byte reaches the stream, in every format.
TEST_F(Program, AFilterWithoutItsScratchFileWritesNothing)
{
    write("s.deck", stream_deck);
    for (const char* format : {"stl", "binary-stl", "ply"}) {
        SCOPED_TRACE(format);
        const int rc = script(std::string("export TMPDIR=\"$PWD/none\" QORCU_SPOOL_DIR=\n"
                                          "\"$P\" -q -s components=largest -s format=") +
                              format + " s.deck - 2> err.txt | cat > got.out; echo ${PIPESTATUS[0]}\nwc -c < got.out");
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(out_, "1\n0\n");
        const std::vector<std::string> lines = lines_of(contents("err.txt"));
        ASSERT_EQ(lines.size(), 1u) << contents("err.txt");
        EXPECT_NE(lines[0].find(dir_ + "/none"), std::string::npos) << lines[0];
    }
}

} // namespace
