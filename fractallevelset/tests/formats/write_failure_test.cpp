// A write that fails part way, in any format, leaves an existing file as it
// was and no temporary behind, and says so in one line.
#include "fractallevelset/formats/format_table.hpp"
#include "fractallevelset/formats/mesh_writer.hpp"
#include "testsupport/output.hpp"
#include "testsupport/stderr_capture.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/resource.h>

namespace {

using namespace output_test;

// Makes mesh writes fail in four output formats and checks what is left behind: the return code,
// the text on standard error, the bytes of the file that was there before and the names in the
// scratch directory. Most tests go through the fixture's write(), which sends one sphere mesh
// through a writer while standard error is captured. Those failures come from a lowered file size
// limit, a full device, a missing directory and a triangle limit. Two further tests do without it,
// to end a run as failed and to hand plain triangles to welded formats.
constexpr fls::mesh_format all_formats[] = {fls::mesh_format::stl, fls::mesh_format::binary_stl, fls::mesh_format::ply,
                                            fls::mesh_format::ascii_ply};

// Lowers the file size limit of this process while alive; a write past it
// fails with EFBIG instead of raising SIGXFSZ.
class file_size_limit {
public:
    explicit file_size_limit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // Ignored before the limit drops, since the default action of SIGXFSZ ends the process.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit r = saved_;
        // The hard limit stays as it was, so the destructor may raise the soft limit again without
        // privileges.
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~file_size_limit()
    {
        // Undone in reverse: the limit goes back up while the signal is still ignored.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit saved_;
    void (*old_handler_)(int);
};

class OutputWriteFailure : public ScratchDir {
protected:
    // Writes the ring sphere in format to out, as the welded slabs or, for
    // ASCII STL, as their triangles; *message is what went to the standard error.
    int write(fls::mesh_format f, const std::string& out, std::string* message, fls::mesh_writer* keep = nullptr)
    {
        const ring_sphere sphere{30, 60};
        const std::vector<fixture_slab> slabs = sphere.slabs(4);
        fls::mesh_writer local;
        fls::mesh_writer* w = keep != nullptr ? keep : &local;
        // A writer passed as keep must already be initialised, for the same format; out is then
        // not looked at and f just picks the path below.
        if (keep == nullptr) fls::mesh_writer_init(w, f, out.c_str(), {nullptr, nullptr});
        qorcu_test::stderr_capture cap;
        int rc;
        if (f == fls::mesh_format::stl) {
            std::vector<float> all;
            for (auto const& s : slabs) all.insert(all.end(), s.welded.begin(), s.welded.end());
            // Nine floats make a triangle, so 18 floats count as 2.
            rc = fls::write_triangles_through(fls::mesh_writer_sink(w), all.data(), static_cast<long>(all.size() / 9),
                                              0);
        } else {
            rc = run_welded(fls::mesh_writer_sink(w), slabs);
        }
        *message = cap.text();
        return rc;
    }
};

TEST_F(OutputWriteFailure, FileSizeLimitPartWayLeavesTheOldFile)
{
    const std::string out = path("mesh.out");
    for (fls::mesh_format f : all_formats) {
        // Written anew in each round, because the unlimited write at the end of the previous one
        // replaced it.
        write_all(out, "the old mesh\n");
        std::string message;
        int rc;
        {
            // The limit lives in its own block, so the checks and the second write below run
            // without it.
            file_size_limit limit(20000);
            rc = write(f, out, &message);
        }
        EXPECT_EQ(rc, -1) << fls::mesh_format_name(f);
        EXPECT_EQ(message, "error: cannot write " + out + ": File too large\n") << fls::mesh_format_name(f);
        EXPECT_EQ(read_all(out), "the old mesh\n") << fls::mesh_format_name(f);
        EXPECT_EQ(entries(dir_), std::vector<std::string>{"mesh.out"}) << fls::mesh_format_name(f);
        // The same write without the limit succeeds and is bigger than it.
        ASSERT_EQ(write(f, out, &message), 1) << message;
        // Shows that the limit did strike part way: a mesh of 20000 bytes or less would have
        // fitted.
        EXPECT_GT(read_all(out).size(), 20000u);
    }
}

TEST_F(OutputWriteFailure, FullDeviceIsReportedAndRegularFileFormatsRefuseIt)
{
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    for (fls::mesh_format f : all_formats) {
        std::string message;
        EXPECT_EQ(write(f, "/dev/full", &message), -1) << fls::mesh_format_name(f);
        // ASCII STL is held to the device's own error, the other formats to the prefix alone,
        // since they may refuse the path for another reason.
        if (f == fls::mesh_format::stl)
            EXPECT_EQ(message, "error: cannot write /dev/full: No space left on device\n");
        else
            EXPECT_NE(message.find("error: cannot write /dev/full: "), std::string::npos) << message;
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    }
}

TEST_F(OutputWriteFailure, MissingDirectoryWritesNothing)
{
    for (fls::mesh_format f : all_formats) {
        std::string message;
        EXPECT_EQ(write(f, path("no/such/dir/m"), &message), -1);
        EXPECT_EQ(message, "error: cannot write " + path("no/such/dir/m") + ": No such file or directory\n");
        // The empty listing also shows that the writer does not create the missing parents.
        EXPECT_TRUE(entries(dir_).empty());
    }
}

TEST_F(OutputWriteFailure, TooManyTrianglesForBinaryStlAreRefusedBeforeWriting)
{
    const std::string out = path("big.stl");
    write_all(out, "the old mesh\n");
    fls::mesh_writer w;
    fls::mesh_writer_init(&w, fls::mesh_format::binary_stl, out.c_str(), {nullptr, nullptr});
    // Lowered on this one writer after its initialisation, so that the small sphere is enough to
    // pass the limit.
    w.max_triangles = 100; // stands for 2^32 - 1
    std::string message;
    EXPECT_EQ(write(fls::mesh_format::binary_stl, out, &message, &w), -1);
    EXPECT_EQ(message, "error: cannot write " + out +
                           ": the mesh has more than 100 triangles, more than binary STL can count\n");
    EXPECT_EQ(read_all(out), "the old mesh\n");
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"big.stl"});
}

// The count field holds 2^32 - 1: a mesh of exactly the limit is written, one
// more triangle is refused.
TEST_F(OutputWriteFailure, BinaryStlTakesExactlyWhatItsCountHolds)
{
    EXPECT_EQ(fls::format_row_of(fls::mesh_format::binary_stl).max_triangles, 4294967295u);
    const std::string out = path("edge.stl");
    std::string message;
    fls::mesh_writer probe;
    fls::mesh_writer_init(&probe, fls::mesh_format::binary_stl, out.c_str(), {nullptr, nullptr});
    // The probe run finds the mesh's triangle count n and its bytes; the sphere is the same on
    // each call, so n is the exact limit to test around.
    ASSERT_EQ(write(fls::mesh_format::binary_stl, out, &message, &probe), 1) << message;
    const long n = fls::mesh_writer_counts(probe).written;
    ASSERT_GT(n, 1);
    const std::string whole = read_all(out);
    for (long limit : {n, n - 1}) {
        SCOPED_TRACE(limit);
        // Without this the file of the probe or of the first round would still be there, and the
        // check for nothing written would fail.
        std::remove(out.c_str());
        fls::mesh_writer w;
        fls::mesh_writer_init(&w, fls::mesh_format::binary_stl, out.c_str(), {nullptr, nullptr});
        w.max_triangles = static_cast<std::uint64_t>(limit);
        const int rc = write(fls::mesh_format::binary_stl, out, &message, &w);
        if (limit == n) {
            EXPECT_EQ(rc, 1) << message;
            EXPECT_EQ(read_all(out), whole);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(message, "error: cannot write " + out + ": the mesh has more than " + std::to_string(limit) +
                                   " triangles, more than binary STL can count\n");
            EXPECT_FALSE(std::ifstream(out).good()) << "nothing written";
        }
    }
}

TEST_F(OutputWriteFailure, ARunThatFailsLeavesTheOldFile)
{
    const std::string out = path("m");
    const ring_sphere sphere{6, 8};
    const auto slabs = sphere.slabs(2);
    for (fls::mesh_format f : all_formats) {
        write_all(out, "the old mesh\n");
        fls::mesh_writer w;
        fls::mesh_writer_init(&w, f, out.c_str(), {nullptr, nullptr});
        fls::mesh_sink sink = fls::mesh_writer_sink(&w);
        const bool text = f == fls::mesh_format::stl;
        // Two slabs are announced and one is delivered, so the run stops half done. Exactly one of
        // the two flags is set: plain triangles for ASCII STL, welded ones for the others.
        ASSERT_EQ(sink.begin(sink.ctx, {2, 0, text, !text}), 1);
        fls::slab_mesh s = welded_slab(slabs, 0);
        s.ntriangles = slabs[0].n();
        s.triangles = slabs[0].welded.data();
        fls::mesh_welder welder;
        ASSERT_EQ(fls::weld_into_slab(&welder, &s), 1);
        ASSERT_EQ(sink.slab(sink.ctx, s), 1);
        // Ending with false discards the output, and for the sink that is a success: it returns 1,
        // not -1.
        EXPECT_EQ(sink.end(sink.ctx, false), 1);
        EXPECT_EQ(read_all(out), "the old mesh\n") << fls::mesh_format_name(f);
        EXPECT_EQ(entries(dir_), std::vector<std::string>{"m"}) << fls::mesh_format_name(f);
    }
}

TEST_F(OutputWriteFailure, WeldedFormatsNeedTheWeldedTriangles)
{
    // ASCII STL is left out because it takes plain triangles, as write() shows.
    for (fls::mesh_format f : {fls::mesh_format::binary_stl, fls::mesh_format::ply, fls::mesh_format::ascii_ply}) {
        fls::mesh_writer w;
        fls::mesh_writer_init(&w, f, path("w").c_str(), {nullptr, nullptr});
        qorcu_test::stderr_capture cap;
        const float t[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        EXPECT_EQ(fls::write_triangles_through(fls::mesh_writer_sink(&w), t, 1, 0.0), -1);
        const std::string m = cap.text();
        EXPECT_NE(m.find("needs the welded triangles of the lattice pipeline"), std::string::npos) << m;
        EXPECT_TRUE(entries(dir_).empty());
    }
}

} // namespace
