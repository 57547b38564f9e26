// The preview sink: the PNG file it writes, what it writes for no triangles,
// and the files it leaves alone when the run or the write fails.
#include "testsupport/preview.hpp"
#include "fractallevelset/preview/preview_sink.hpp"
#include "testsupport/files.hpp"
#include "testsupport/stderr_capture.hpp"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace preview_test;
using qorcu_test::captured_stderr;

namespace {

// Drives the preview sink from opening a state to the finished PNG, and along the paths where the
// run or the write fails. A test opens a preview_state with a path, a size and the box below,
// takes a mesh_sink from it and feeds triangles through that sink, which writes the picture when
// the run ends. The state must outlive the sink, since the sink works through a pointer to it.
// Return values follow one convention, 1 for success and -1 for refusal or failure, and the
// scratch directory's entry count shows what was left on disk.
const qorcuda::cuvec3f box_lo{-1.2f, -1.2f, -1.2f};
const qorcuda::cuvec3f box_hi{1.2f, 1.2f, 1.2f};

using qorcu_test::read_all;

using qorcu_test::count_entries;

class PreviewSink : public mesher_test::DeviceTest {
protected:
    void SetUp() override
    {
        mesher_test::DeviceTest::SetUp();
        // mkdtemp replaces the six X's in place, so the template has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/qorcu_preview_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        // The directory goes before the base class is torn down, the reverse of SetUp.
        std::system(("rm -rf '" + dir_ + "'").c_str());
        mesher_test::DeviceTest::TearDown();
    }
    std::string dir_;
};

TEST_F(PreviewSink, SphereReadsBackAsAPictureOfTheSizeAsked)
{
    const std::vector<float> tris = sphere_triangles(16);
    // Neither picture may depend on a convenient size: 64 is a power of two, 100 is not.
    for (int size : {64, 100}) {
        const std::string path = dir_ + "/sphere" + std::to_string(size) + ".png";
        fls::preview_state st;
        ASSERT_EQ(fls::preview_open(&st, path.c_str(), size, box_lo, box_hi), 1);
        const fls::mesh_sink sink = fls::preview_sink(&st);
        ASSERT_EQ(feed(sink, tris, 3), 1);
        // A triangle is nine floats, three corners of x, y and z, so the float count over 9 is the
        // triangle count.
        EXPECT_EQ(st.triangles, static_cast<long>(tris.size() / 9));
        picture pic;
        ASSERT_TRUE(read_png(path, &pic));
        EXPECT_EQ(pic.width, size);
        EXPECT_EQ(pic.height, size);
        // The file holds the same picture as drawing the triangles directly.
        std::vector<unsigned char> rgb(3 * size * size);
        fls::preview_image im{0, 0, nullptr};
        ASSERT_EQ(fls::preview_image_alloc(&im, size, size), 1);
        fls::preview_clear(im);
        const fls::preview_view v = fls::preview_make_view(box_lo, box_hi, size, size);
        fls::preview_draw(v, im, tris.data(), static_cast<long>(tris.size() / 9));
        fls::preview_resolve(v, im, rgb.data());
        fls::preview_image_free(&im);
        // The whole buffer is compared, 12288 bytes at size 64, so one differing channel fails the
        // test.
        EXPECT_TRUE(pic.rgb == rgb);
        EXPECT_EQ(st.image.pixels, nullptr) << "the picture is released at the end";
    }
}

TEST_F(PreviewSink, WeldedTrianglesAreDrawnWhenTheSlabsCarryThem)
{
    const std::vector<float> tris = sphere_triangles(12);
    const std::string a = dir_ + "/ref.png", b = dir_ + "/welded.png";
    fls::preview_state sa, sb;
    ASSERT_EQ(fls::preview_open(&sa, a.c_str(), 48, box_lo, box_hi), 1);
    ASSERT_EQ(fls::preview_open(&sb, b.c_str(), 48, box_lo, box_hi), 1);
    ASSERT_EQ(feed(fls::preview_sink(&sa), tris, 2, false), 1);
    ASSERT_EQ(feed(fls::preview_sink(&sb), tris, 5, true), 1);
    // Comparing the files byte for byte relies on the encoder giving the same bytes for the same
    // pixels; the two feeds differ in their count, 2 and 5, and in the welded flag.
    EXPECT_EQ(read_all(a), read_all(b));
    EXPECT_EQ(sb.triangles, static_cast<long>(tris.size() / 9));
}

TEST_F(PreviewSink, EmptyMeshGivesTheBackgroundOnly)
{
    const std::string path = dir_ + "/empty.png";
    fls::preview_state st;
    ASSERT_EQ(fls::preview_open(&st, path.c_str(), 32, box_lo, box_hi), 1);
    ASSERT_EQ(feed(fls::preview_sink(&st), {}, 4), 1);
    picture pic;
    ASSERT_TRUE(read_png(path, &pic));
    ASSERT_EQ(pic.width, 32);
    ASSERT_EQ(pic.height, 32);
    // The assertion is fatal, so a wrong picture stops at its first bad pixel and does not report
    // up to 1024 of them.
    for (int p = 0; p < 32 * 32; ++p) ASSERT_TRUE(is_background(&pic.rgb[3 * p])) << "pixel " << p;
}

TEST_F(PreviewSink, FailedRunWritesNothingAndKeepsTheOldFile)
{
    const std::string path = dir_ + "/kept.png";
    {
        // The unnamed stream is destroyed at the end of this statement, so "old" is on disk before
        // the preview opens the same path.
        std::ofstream(path) << "old";
    }
    fls::preview_state st;
    ASSERT_EQ(fls::preview_open(&st, path.c_str(), 32, box_lo, box_hi), 1);
    const fls::mesh_sink sink = fls::preview_sink(&st);
    ASSERT_EQ(sink.begin(sink.ctx, fls::mesh_run_info{1, 0, true, false}), 1);
    // Passing false tells the sink that the run failed. Closing such a run is not itself an error,
    // so end still returns 1.
    EXPECT_EQ(sink.end(sink.ctx, false), 1);
    EXPECT_EQ(read_all(path), "old");
    // The one entry is kept.png, so no temporary file stays beside it.
    EXPECT_EQ(count_entries(dir_), 1);
    EXPECT_EQ(st.image.pixels, nullptr);
}

TEST_F(PreviewSink, FailedWriteIsReportedOnceAndLeavesNothing)
{
    // A full disk: the picture cannot be written in place.
    if (access("/dev/full", W_OK) == 0) {
        // On Linux /dev/full opens for writing but each write fails with ENOSPC. preview_open
        // therefore succeeds and the error appears only while feeding; systems without the device
        // skip this block.
        fls::preview_state st;
        ASSERT_EQ(fls::preview_open(&st, "/dev/full", 64, box_lo, box_hi), 1);
        const std::vector<float> tris = sphere_triangles(8);
        int rc = 0;
        const std::string out = captured_stderr([&] { rc = feed(fls::preview_sink(&st), tris, 1); });
        EXPECT_EQ(rc, -1);
        // One newline means one message: the failure is not reported again by a later step.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_NE(out.find("/dev/full"), std::string::npos) << out;
    }
    // A directory that goes away between the check and the write.
    const std::string sub = dir_ + "/gone";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    const std::string path = sub + "/p.png";
    fls::preview_state st;
    ASSERT_EQ(fls::preview_open(&st, path.c_str(), 16, box_lo, box_hi), 1);
    // rmdir removes only empty directories, so its success also shows that preview_open left no
    // file at the target.
    ASSERT_EQ(rmdir(sub.c_str()), 0);
    int rc = 0;
    const std::string out = captured_stderr([&] { rc = feed(fls::preview_sink(&st), {}, 1); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(count_entries(dir_), 0);
}

TEST_F(PreviewSink, UnwritablePathOrBadSizeIsRefusedBeforeAnyWork)
{
    struct refused {
        std::string path;
        int size;
        const char* says;
    };
    // The first two rows have a bad path, a missing parent and a directory in place of a file; the
    // other three have a bad size, too small, too large and negative.
    const refused cases[] = {
        {dir_ + "/missing/p.png", 64, "missing/p.png"}, {dir_, 64, dir_.c_str()},
        {dir_ + "/p.png", 8, "preview_size = 8"},       {dir_ + "/p.png", 100000, "preview_size = 100000"},
        {dir_ + "/p.png", -3, "preview_size = -3"},
    };
    for (const refused& c : cases) {
        const std::string out = captured_stderr([&] { EXPECT_EQ(fls::check_preview(c.path.c_str(), c.size), -1); });
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        // rfind with position 0 can match only at the start, which makes this a test for the
        // prefix.
        EXPECT_EQ(out.rfind("error: ", 0), 0u) << out;
    }
    EXPECT_EQ(count_entries(dir_), 0) << "checking leaves nothing behind";
    EXPECT_EQ(fls::check_preview((dir_ + "/p.png").c_str(), fls::preview_default_size), 1);
    EXPECT_EQ(count_entries(dir_), 0);
    // preview_open refuses the same sizes and an empty box.
    fls::preview_state st;
    // The captured text is dropped: only the return values count here, and the expected errors
    // stay out of the test log.
    captured_stderr([&] {
        EXPECT_EQ(fls::preview_open(&st, (dir_ + "/p.png").c_str(), 4, box_lo, box_hi), -1);
        EXPECT_EQ(fls::preview_open(&st, (dir_ + "/p.png").c_str(), 64, box_lo, box_lo), -1);
        EXPECT_EQ(fls::preview_open(&st, "", 64, box_lo, box_hi), -1);
    });
}

} // namespace
