// The mesh file and its picture replace their old files together: when
// either cannot be written (a device that is full, a file system without room
// for the second), both old files stay as they were and no temporary file is
// left beside them.

#include "testsupport/program.hpp"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace {

using namespace program_test;

const char* const pair_deck = "Nx = 6\nNy = 6\nNz = 6\nmaxiter = 8\nworkers = 2\n";

class CommitTogether : public Program {
protected:
    void old_files(const std::string& mesh, const std::string& picture) const
    {
        write(mesh, "the old mesh\n");
        write(picture, "the old picture\n");
    }
    // Both old files as they were, and nothing else beside them in dir but
    // the others it held (no temporary file left).
    void expect_old_files(const std::string& mesh, const std::string& picture, const std::string& dir,
                          int entries) const
    {
        EXPECT_EQ(contents(mesh), "the old mesh\n");
        EXPECT_EQ(contents(picture), "the old picture\n");
        EXPECT_EQ(qorcu_test::count_entries(dir_ + "/" + dir), entries);
    }
};

TEST_F(CommitTogether, AFullDeviceForEitherKeepsBothOldFiles)
{
    write("d.deck", pair_deck);
    const char* const pipelines[] = {"lattice", "direct"};
    for (const char* pipeline : pipelines) {
        for (const char* format : {"stl", "ply"}) {
            if (std::string(pipeline) == "direct" && std::string(format) == "ply") continue;
            SCOPED_TRACE(std::string(pipeline) + " " + format);
            const std::string settings = std::string("-s pipeline=") + pipeline + " -s format=" + format;
            old_files("m.out", "p.png");
            run_result r = run("-q " + settings + " -s preview=/dev/full d.deck m.out");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(stderr_, "error: cannot write /dev/full: No space left on device\n");
            expect_old_files("m.out", "p.png", ".", 3);
            r = run("-q " + settings + " -s preview=p.png d.deck /dev/full");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(stderr_, "error: cannot write /dev/full: No space left on device\n");
            expect_old_files("m.out", "p.png", ".", 3);
            // With room for both, both are replaced.
            r = run("-q " + settings + " -s preview=p.png d.deck m.out");
            EXPECT_EQ(r.status, 0) << stderr_;
            EXPECT_NE(contents("m.out"), "the old mesh\n");
            EXPECT_EQ(contents("p.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
        }
    }
}

TEST_F(CommitTogether, ASmallFileSystemForEitherKeepsBothOldFiles)
{
    write("d.deck", pair_deck);
    ASSERT_EQ(run("-q -s preview=p.png d.deck m.stl").status, 0) << stderr_;
    const long page = sysconf(_SC_PAGESIZE);
    const long mesh_pages = (static_cast<long>(contents("m.stl").size()) + page - 1) / page;
    const long picture_pages = (static_cast<long>(contents("p.png").size()) + page - 1) / page;
    ASSERT_GT(picture_pages, 2);
    ASSERT_EQ(mkdir((dir_ + "/fs").c_str(), 0755), 0);
    struct room {
        const char* what;
        long pages; // besides the two old files
    };
    // Room for the mesh but not for the picture beside it, then not even for the mesh.
    const room rooms[] = {{"the picture does not fit", mesh_pages + picture_pages / 2},
                          {"the mesh does not fit", mesh_pages / 2}};
    for (const room& r : rooms) {
        SCOPED_TRACE(r.what);
        const std::string size = "size=" + std::to_string((r.pages + 2) * page);
        if (mount("tmpfs", (dir_ + "/fs").c_str(), "tmpfs", 0, size.c_str()) != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
        old_files("fs/m.stl", "fs/p.png");
        const run_result run_r = run("-q -s preview=fs/p.png d.deck fs/m.stl");
        EXPECT_EQ(run_r.status, 1);
        const std::vector<std::string> lines = lines_of(stderr_);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind("error: ", 0), 0u) << stderr_;
        expect_old_files("fs/m.stl", "fs/p.png", "fs", 2);
        EXPECT_EQ(umount((dir_ + "/fs").c_str()), 0);
    }
}

} // namespace
