// The output's name chooses its format only by an extension that names one:
// another is refused before any work with the known extensions, unless the
// format key is given; names without an extension, the standard output and
// existing pipes and devices get the default.

#include "fractallevelset/formats/format_table.hpp"
#include "testsupport/program.hpp"

#include <sys/stat.h>

namespace {

using namespace program_test;
namespace fls = qorcuda::fractallevelset;

const std::string deck = "Nx = 8\nNy = 8\nNz = 8\nmaxiter = 4\n";

TEST(OutputName, TheExtensionIsTheLastNamesTail)
{
    const struct {
        const char* path;
        const char* extension;
    } cases[] = {
        {"bulb.stl", ".stl"},
        {"a/b.c/bulb.3MF", ".3MF"},
        {"bulb.stl.gz", ".gz"},
        {"bulb", ""},
        {".hidden", ""},
        {"dir.ply/out", ""},
        {"-", ""},
        {"a/.b.obj", ".obj"},
        {"bulb.", "."},
    };
    for (auto const& c : cases) EXPECT_EQ(fls::path_extension(c.path), c.extension) << c.path;
    EXPECT_TRUE(fls::extension_names_format(".PLY"));
    EXPECT_FALSE(fls::extension_names_format(".plyx"));
    EXPECT_FALSE(fls::extension_names_format(""));
}

TEST_F(Program, AnExtensionThatNamesNoFormatIsRefusedUnlessTheFormatIsGiven)
{
    write("d.deck", deck);
    write("old.foo", "kept\n");
    ASSERT_EQ(mkdir((dir_ + "/dir.ply").c_str(), 0755), 0);
    const struct {
        const char* args;
        int status;
        const char* written; // the file the run leaves, or "" when it leaves none
    } cases[] = {
        {"d.deck new.foo", 2, ""},
        {"d.deck old.foo", 2, ""},
        {"d.deck bulb.stl.gz", 2, ""},
        {"-n d.deck new.foo", 2, ""},
        {"d.deck bulb.", 2, ""},
        {"-s format=ply d.deck new.foo", 0, "new.foo"},
        {"-s format=stl d.deck bulb.stl.gz", 0, "bulb.stl.gz"},
        {"d.deck BULB.STL", 0, "BULB.STL"},
        {"d.deck Bulb.Obj", 0, "Bulb.Obj"},
        {"d.deck noext", 0, "noext"},
        {"d.deck .hidden", 0, ".hidden"},
        {"d.deck dir.ply/out", 0, "dir.ply/out"},
        {"d.deck /dev/null", 0, ""},
        {"-s operatingmode=2 d.deck area.foo", 0, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.args);
        const run_result r = run(std::string("-q ") + c.args);
        EXPECT_EQ(r.status, c.status) << stderr_;
        if (c.status == 2) {
            ASSERT_EQ(lines_of(stderr_).size(), 1u) << stderr_;
            for (const char* ext : {".stl", ".ply", ".obj"}) EXPECT_NE(stderr_.find(ext), std::string::npos) << stderr_;
            EXPECT_FALSE(exists("new.foo"));
            EXPECT_FALSE(exists("bulb.stl.gz"));
        }
        if (c.written[0] != '\0') {
            EXPECT_TRUE(exists(c.written));
        }
        EXPECT_EQ(contents("old.foo"), "kept\n");
    }
    // The standard output, and a pipe of any name, are streams: ASCII STL by default.
    EXPECT_EQ(script("\"$P\" -q d.deck - | head -c 6 > out.txt"), 0);
    EXPECT_EQ(contents("out.txt"), "solid ");
    EXPECT_EQ(script("mkfifo p.foo && (cat p.foo | head -c 6 > fifo.txt &) && \"$P\" -q d.deck p.foo; wait"), 0)
        << stderr_;
    EXPECT_EQ(contents("fifo.txt"), "solid ");
}

} // namespace
