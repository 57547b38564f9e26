// What the program refuses before any work, and that a refusal changes no
// file: outputs that would replace the deck or each other, settings that
// cannot run, and every error and warning on the standard error, with -q too.

#include "testsupport/program.hpp"

#include <fstream>
#include <map>
#include <unistd.h>

namespace {

using namespace program_test;
using names = std::vector<std::string>;

// The unit sphere on a 5 x 5 x 5 grid: a good deck that meshes quickly, so a refusal in these
// tests comes from what a case adds to it.
const char* const small_deck = "Nx = 5\nNy = 5\nNz = 5\nmaxiter = 0\nthreshold = 1\nworkers = 2\n";
// Mode 3 with one grid and one maxiter, the smallest study there is. The trailing space lets a
// case append the deck and the output directly.
const char* const study_options = "-s operatingmode=3 -s study_grids=4 -s study_maxiter=1 ";

// Adds to the program fixture a way to compare the whole directory before and after a run.
// Comparing contents as well as names catches a file that was overwritten under the same name.
class Refusals : public Program {
protected:
    // Every entry of the directory (links as links) and what it holds.
    std::map<std::string, std::string> snapshot() const
    {
        std::map<std::string, std::string> m;
        for (const std::string& n : files()) {
            const std::string p = dir_ + "/" + n;
            char buf[4096];
            // readlink fails on anything that is not a symbolic link, and such an entry is
            // recorded by its contents instead. For a link the target's text is kept, so replacing
            // a link with a regular file shows up even if the contents match. The length is needed
            // because readlink adds no terminating zero.
            const ssize_t len = readlink(p.c_str(), buf, sizeof buf);
            m[n] = len >= 0 ? "link to " + std::string(buf, static_cast<std::size_t>(len)) : contents(n);
        }
        return m;
    }
    // Makes a symbolic link whose target is taken relative to the test directory and need not
    // exist. The name hides the system's link() inside the tests, which is why the hard link below
    // is made with ::link.
    void link(const std::string& target, const std::string& name) const
    {
        ASSERT_EQ(symlink(target.c_str(), (dir_ + "/" + name).c_str()), 0);
    }
};

// Two names clash when writing both would end in one file, however they are spelled. The cases
// cover equal names, symbolic links, a hard link, "./" and "sub/..", and links to files that do
// not exist yet. The study's names count with their endings added: csv-link becomes csv-link.csv,
// which is a link to the deck.
TEST_F(Refusals, NoOutputReplacesTheDeckOrAnotherOutput)
{
    struct clash {
        std::string args;
        std::string line;
    };
    const std::string study = study_options;
    const clash cases[] = {
        {"-s preview=d.deck d.deck o.stl", "the preview d.deck is the deck d.deck itself"},
        {"-s preview=deck-link.png d.deck o.stl", "the preview deck-link.png is the deck d.deck itself"},
        {"-s operatingmode=2 -s preview=hard.png d.deck", "the preview hard.png is the deck d.deck itself"},
        {"-s preview=o.stl d.deck o.stl", "the preview o.stl is the output o.stl itself"},
        {"-s preview=new.stl d.deck ./new.stl", "the preview new.stl is the output ./new.stl itself"},
        {"-s preview=sub/../fresh.png d.deck fresh.png", "the preview sub/../fresh.png is the output fresh.png itself"},
        {"-s preview=dangling.png d.deck not-yet.stl", "the preview dangling.png is the output not-yet.stl itself"},
        {"-s preview=o.png d.deck out-link.ply", "the preview o.png is the output out-link.ply itself"},
        {study + "t.csv t", "the study's table t.csv is the deck t.csv itself"},
        {study + "d.deck csv-link", "the study's table csv-link.csv is the deck d.deck itself"},
        {study + "d.deck plot", "the study's plot plot.svg is the study's table plot.csv itself"},
    };
    write("d.deck", small_deck);
    write("t.csv", small_deck);
    write("o.stl", "the old mesh\n");
    write("o.png", "the old picture\n");
    // A hard link is a second name for the same file, with no target to follow, so comparing
    // resolved paths would not reveal this clash.
    ASSERT_EQ(::link((dir_ + "/d.deck").c_str(), (dir_ + "/hard.png").c_str()), 0);
    // sub has to exist, or the system could not resolve sub/../fresh.png to fresh.png.
    ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
    link("d.deck", "deck-link.png");
    // The target is missing on purpose: the preview written through this link would create the
    // very file that the mesh output names.
    link("not-yet.stl", "dangling.png");
    link("o.png", "out-link.ply");
    link("d.deck", "csv-link.csv");
    link("plot.csv", "plot.svg");
    // Taken once all files and links are in place and never again, so damage done by one case also
    // fails the cases after it.
    const auto before = snapshot();
    for (const clash& c : cases) {
        SCOPED_TRACE(c.args);
        for (const char* quiet : {"", "-q "}) {
            const run_result r = run(quiet + c.args);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, quiet[0] == '\0' ? banner : "");
            EXPECT_EQ(stderr_, "error: " + c.line + "; every output needs a name of its own\n");
            EXPECT_EQ(snapshot(), before) << "every file as it was";
        }
    }
    // Distinct names still run, also through a link to a file of their own.
    const run_result r = run("-s preview=p.png d.deck m.stl");
    EXPECT_EQ(r.status, 0) << stderr_;
    EXPECT_TRUE(exists("p.png") && exists("m.stl"));
}

// The same check with the mesh output itself: the link is followed to the deck, and the message
// adds the order of the arguments, since swapping them is an easy way to get here.
TEST_F(Refusals, TheOutputNamingTheDeckKeepsItsLine)
{
    write("d.deck", small_deck);
    link("d.deck", "l.stl");
    const auto before = snapshot();
    const run_result r = run("d.deck l.stl");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(stderr_, "error: the output l.stl is the deck d.deck itself; the deck comes first, then the output\n");
    EXPECT_EQ(snapshot(), before);
}

// Available memory from /proc/meminfo, in bytes; -1 when unknown.
double available_memory()
{
    std::ifstream in("/proc/meminfo");
    std::string key;
    double kib = 0;
    std::string unit;
    // Reads the file as triples of name, number and unit. The few entries without a unit would
    // upset this, but they come after MemAvailable, where the function has already returned. The
    // kernel's kB are units of 1024 bytes.
    while (in >> key >> kib >> unit)
        if (key == "MemAvailable:") return kib * 1024.0;
    return -1;
}

TEST_F(Refusals, EveryErrorIsOneLineOnTheStandardErrorWithAndWithoutQuiet)
{
    struct refusal {
        std::string args;
        int status;
        std::string line;
    };
    write("d.deck", small_deck);
    ASSERT_EQ(mkdir((dir_ + "/adir").c_str(), 0755), 0);
    std::ofstream(dir_ + "/huge.deck").close();
    // Extending the file by truncate makes it 16777217 bytes long, one more than the limit,
    // without writing that much to the disk.
    ASSERT_EQ(truncate((dir_ + "/huge.deck").c_str(), (16L << 20) + 1), 0);
    // Builds "1,2,...,65": one entry too many and no number twice, so only the length of the list
    // can be at fault.
    std::string many = "1";
    for (int i = 2; i <= 65; ++i) many += "," + std::to_string(i);
    // Status 2 stands for a request that makes no sense and 1 for a path that cannot be written.
    // Two boxes fail only once computed in floats: from -3e38 to 3e38 the extent is 6e38, which
    // becomes infinite, and 1e-44 is stored as 9.80909e-45, which divided by 1000 cubes rounds to
    // zero. The single quotes are for the shell, so a corner's three numbers arrive as one
    // argument.
    const refusal cases[] = {
        {"nosuch.deck o.stl", 2, "error: cannot read nosuch.deck: No such file or directory"},
        {"adir o.stl", 2, "readtextfile: could not read adir: Is a directory."},
        {"huge.deck o.stl", 2, "readtextfile: huge.deck is larger than 16777216 bytes."},
        {"-s study_grids=16,16 -s operatingmode=3 d.deck st", 2, "error: study_grids names 16 twice"},
        {"-s study_grids=16,16 -s operatingmode=0 d.deck", 2, "error: study_grids names 16 twice"},
        {"-s study_maxiter=4,8,4 -s operatingmode=0 d.deck", 2, "error: study_maxiter names 4 twice"},
        {"-s study_grids=" + many + " d.deck", 2,
         "error: study_grids = " + many +
             " has more than 64 entries, the most a list may hold; study_grids takes: cubes per axis of each study "
             "grid; whole numbers 1 to 3250"},
        {"-s threshold=1e308 d.deck", 2,
         "error: threshold = 1e308 is beyond the float range (at most 3.40282e+38 in size); threshold takes: the "
         "surface is where the final |z| equals this"},
        {"-s bailout=-1e39 d.deck", 2,
         "error: bailout = -1e39 is beyond the float range (at most 3.40282e+38 in size); bailout takes: "
         "iteration stops once |z| exceeds this"},
        {"-s 'xyz_min=-3e38 -3e38 -3e38' -s 'xyz_max=3e38 3e38 3e38' d.deck o.stl", 2,
         "error: xyz_max = (3e+38, 3e+38, 3e+38) with xyz_min = (-3e+38, -3e+38, -3e+38) gives a box whose extent on "
         "x is not a finite float above zero (inf); xyz_max takes: upper corner of the box; three numbers, each "
         "above xyz_min's"},
        {"-s 'xyz_min=0 0 0' -s 'xyz_max=1e-44 1 1' -s Nx=1000 d.deck o.stl", 2,
         "error: xyz_max = (9.80909e-45, 1, 1) with xyz_min = (0, 0, 0) gives a box whose cube spacing on x is not a "
         "finite float above zero (0); xyz_max takes: upper corner of the box; three numbers, each above "
         "xyz_min's"},
        {"-s nX=4 d.deck", 2, "error: -s nX=4: unknown key 'nX' (did you mean 'Nx'?)"},
        {"d.deck nodir/o.stl", 1, "error: cannot write nodir/o.stl: No such file or directory"},
        {"-s preview=nodir/p.png d.deck o.stl", 1, "error: cannot write nodir/p.png: No such file or directory"},
        // The study's two files are named by OUTPUT: never beside a device, never hidden in a directory.
        {std::string(study_options) + "d.deck /dev/null", 2,
         "error: the study writes OUTPUT.csv and OUTPUT.svg; give OUTPUT as a file name, not \"/dev/null\" (a device "
         "or pipe: the study's files are files beside OUTPUT)"},
        {std::string(study_options) + "d.deck adir/", 2,
         "error: the study writes OUTPUT.csv and OUTPUT.svg; give OUTPUT as a file name, not \"adir/\" (a directory: "
         "name the files in it, as dir/study)"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.args);
        for (const char* quiet : {"", "-q "}) {
            const run_result r = run(quiet + c.args);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(stderr_, c.line + "\n");
            EXPECT_EQ(r.out, quiet[0] == '\0' ? banner : "");
            // The list is exact, so a temporary file left behind fails the case too.
            EXPECT_EQ(files(), (names{"adir", "d.deck", "huge.deck"})) << "nothing written";
            EXPECT_EQ(qorcu_test::count_entries(dir_ + "/adir"), 0) << "nothing written";
            // Adding .csv to /dev/null would name a new file in /dev, outside the test directory,
            // where the file list above cannot see it.
            EXPECT_NE(access("/dev/null.csv", F_OK), 0);
        }
    }
}

// The memory need is worked out from the plan and refused before anything is meshed, in mode 0 as
// well, so a deck can be tried out cheaply. The status is 1 because the request is valid and only
// this machine falls short.
TEST_F(Refusals, ASlabHeightBeyondMemoryIsRefusedInModeZeroToo)
{
    // One layer of 16000^2 welded cubes is planned at well over 60 GB.
    const double available = available_memory();
    // An unknown amount (-1) skips the test as well, since the refusal depends on what is
    // available.
    if (available < 0 || available > 60e9) GTEST_SKIP() << "the machine has the memory for it";
    write("big.deck", "Nx = 16000\nNy = 16000\nNz = 16000\nslab_layers = 1000000000\nformat = ply\n");
    for (const char* mode : {"0", "1"}) {
        SCOPED_TRACE(mode);
        for (const char* quiet : {"", "-q "}) {
            const run_result r = run(std::string(quiet) + "-s operatingmode=" + mode + " big.deck o.ply");
            EXPECT_EQ(r.status, 1);
            const std::vector<std::string> lines = lines_of(stderr_);
            ASSERT_EQ(lines.size(), 1u) << stderr_;
            // The sizes in GiB depend on the machine, so only the fixed parts of the message are
            // compared.
            EXPECT_EQ(lines[0].rfind("error: slab_layers = 1000000000 needs ", 0), 0u) << lines[0];
            EXPECT_NE(lines[0].find(" GiB of memory for one slab of "), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find(" GiB is available"), std::string::npos) << lines[0];
            EXPECT_EQ(files(), names{"big.deck"});
        }
    }
    // The default height fits.
    const run_result r = run("-s operatingmode=0 -s slab_layers=0 big.deck o.ply");
    // The setting given with -s takes the place of the deck's slab_layers, and 0 leaves the height
    // to the program. This shows that the slab height was refused above and not the grid.
    EXPECT_EQ(r.status, 0) << stderr_;
}

TEST_F(Refusals, WarningsShowUnderQuietAndTheRunGoesOn)
{
    write("d.deck", small_deck);
    run_result r = run("-q -s preview=pic.jpg d.deck o.stl");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(stderr_, "warning: preview = pic.jpg does not end in .png; the picture is written as PNG all the same\n");
    // These eight bytes open every PNG file, so the picture is PNG despite its .jpg name.
    EXPECT_EQ(contents("pic.jpg").substr(0, 8), "\x89PNG\r\n\x1a\n");
    r = run("-s preview=PIC.PNG d.deck o.stl");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(stderr_, "") << "any case of .png";
    // The study draws no picture, and says so.
    r = run(std::string("-q ") + study_options + "-s preview=pic.png d.deck st");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(stderr_, "warning: preview = pic.png is not drawn: the resolution study (operatingmode = 3) draws no "
                       "picture\n");
    // The study itself still runs to its end and writes both of its files; only the picture is
    // left out.
    EXPECT_TRUE(exists("st.csv") && exists("st.svg"));
    EXPECT_FALSE(exists("pic.png"));
}

// The box from 5 to 6 lies far from the surface around the origin, so no cube is crossed. That
// counts as a result and not an error: the status is 0, the file is still written, and the warning
// shows under -q.
TEST_F(Refusals, AnEmptyMeshIsWrittenWithAWarning)
{
    // A box the surface does not reach.
    write("far.deck", "Nx = 4\nNy = 4\nNz = 4\nxyz_min = 5 5 5\nxyz_max = 6 6 6\nworkers = 2\n");
    for (const char* name : {"e.stl", "e.ply"}) {
        SCOPED_TRACE(name);
        for (const char* pipeline : {"lattice", "direct"}) {
            if (std::string(name) == "e.ply" && std::string(pipeline) == "direct") continue;
            const run_result r = run(std::string("-q -s pipeline=") + pipeline + " far.deck " + name);
            EXPECT_EQ(r.status, 0) << stderr_;
            EXPECT_EQ(stderr_, std::string("warning: the mesh is empty: ") + name +
                                   " holds no triangles (the surface does not cross the box)\n");
            ASSERT_TRUE(exists(name));
            if (std::string(name) == "e.stl") {
                // An ASCII STL without triangles is just its opening and closing lines, still a
                // complete file for a reader.
                EXPECT_EQ(contents(name), "solid levelset\nendsolid levelset\n");
            }
            // Removed so that the next pipeline's run has to create the file itself to pass.
            std::remove((dir_ + "/" + name).c_str());
        }
    }
}

} // namespace
