// The program end to end against the faults a user can run into: unreadable
// or misread decks, arguments in the wrong order, pipes, signals, permissions,
// non-finite values, grids too large for memory.

#include "testsupport/sanitizer.hpp"
#include "testsupport/program.hpp"

#include "fractallevelset/program/driver.hpp"

#include <grp.h>
#include <pwd.h>

namespace {

using namespace program_test;
using names = std::vector<std::string>;

// Six cubes per axis keep a run short, and every key not named here stays at its default. Some
// tests also compare the file on disk with this string byte for byte, so it is expected content as
// well as input.
const char* const small_deck = "Nx = 6\nNy = 6\nNz = 6\nworkers = 2\n";

TEST_F(Program, DirectoryAsDeckFailsTheRead)
{
    // Opening a directory for reading succeeds on Linux and only the read itself fails, so this
    // deck gets past an open check and reaches the read error.
    mkdir((dir_ + "/somedir").c_str(), 0755);
    const run_result r = run("somedir out.stl");
    // Across these tests status 2 means that the deck or the command line was refused, while 1
    // means that a valid request could not be carried out, for want of memory or a writable
    // output.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(stderr_, "readtextfile: could not read somedir: Is a directory.\n");
    // The list also shows that out.stl was not created before the deck had been read.
    EXPECT_EQ(files(), names{"somedir"});
}

TEST_F(Program, LastLineWithoutNewlineIsRead)
{
    // The file ends right after the digit 2. If that last line were dropped, the mode would fall
    // back to its default, which writes a mesh, and both the search for "wrote" and the file list
    // would fail.
    write("m2.deck", "Nx = 4\nNy = 4\nNz = 4\noperatingmode = 2");
    const run_result r = run("m2.deck out.stl");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("area="), std::string::npos);
    EXPECT_EQ(r.out.find("wrote"), std::string::npos) << "mode 2 writes nothing";
    EXPECT_EQ(files(), names{"m2.deck"});
}

TEST_F(Program, LongLineIsReadWhole)
{
    // Nx = 5 stands more than 8000 characters into a comment line. A reader with a fixed line
    // buffer could cut the line there and take its tail for a setting.
    write("long.deck", "# " + std::string(8000, 'c') + " Nx = 5\nNy = 4\nNz = 3\noperatingmode = 0\nverbosity = 1\n");
    const run_result r = run("long.deck");
    EXPECT_EQ(r.status, 0);
    // Nx must still have its default of 32, hence 32 x 4 x 3 = 384. Had the tail of the comment
    // been read as a key, the grid would be 5 x 4 x 3 = 60 cubes.
    EXPECT_NE(r.out.find("  grid      32 x 4 x 3 = 384 cubes\n"), std::string::npos) << r.out;
}

TEST_F(Program, ValuesThatDoNotReadAreRefused)
{
    struct bad {
        std::string deck;
        const char* message;
    };
    // Each row pairs a whole deck with the whole line expected on the standard error, which quotes
    // the value as written and then what the key takes. The two underflow rows differ in kind:
    // 1e-400 is too small even for a double, while 1e-60 is an ordinary double that vanishes only
    // as a float, whose smallest positive value is about 1.4e-45.
    const bad cases[] = {
        {"Nx = 12abc\n", "error: Nx = 12abc is not a number; Nx takes: cubes along x, 1 or more"},
        {"Nx = 16.7\n", "error: Nx = 16.7 is not a whole number; Nx takes: cubes along x, 1 or more"},
        {"threshold = 2x\n", "error: threshold = 2x is not a number; threshold takes: the surface is where the "
                             "final |z| equals this"},
        {"xyz_min = (nan, 0, 0)\n", "error: xyz_min = (nan, 0, 0) is not three finite numbers; xyz_min takes: "
                                    "lower corner of the box; three numbers"},
        {"xyz_min = (1, 2)\n",
         "error: xyz_min = (1, 2) is not three finite numbers; xyz_min takes: lower corner of the box; three numbers"},
        {"xyz_min = 1 2 3 4\n", "error: xyz_min = 1 2 3 4 is not three finite numbers; xyz_min takes: lower corner "
                                "of the box; three numbers"},
        // A key given twice: the last value is the one checked, in both orders.
        {"Nx = 8\nNx = 1x\n", "error: Nx = 1x is not a number; Nx takes: cubes along x, 1 or more"},
        {"xyz_min = 0 0 0\nxyz_min = 0 0\n",
         "error: xyz_min = 0 0 is not three finite numbers; xyz_min takes: lower corner of the box; three numbers"},
        {"workers = 4097\n",
         "error: workers = 4097 is above 4096; workers takes: host worker threads; 0 is one per CPU the process may use"},
        {"field = polynomial\npower = 2.5\n",
         "error: power = 2.5 is fractional, which only field = trig takes (field = polynomial); power takes: "
         "exponent of the iteration, 2 to 32; fractional only with field = trig"},
        {"power = 40\n", "error: power = 40 is above 32; power takes: exponent of the iteration, 2 to 32; "
                         "fractional only with field = trig"},
        {"pipeline = fast\n",
         "error: pipeline = fast is not one of the choices; pipeline takes: lattice or direct: the meshing pipeline"},
        {"preview_size = 8\n",
         "error: preview_size = 8 is below 16; preview_size takes: width and height of the picture in pixels, "
         "16 to 8192"},
        {"study_grids = 16, 32x\n", "error: study_grids = 16, 32x is not a list of whole numbers; study_grids "
                                    "takes: cubes per axis of each study grid; whole numbers 1 to 3250"},
        {"juliac = maybe\n", "error: juliac = maybe is not a boolean; juliac takes: 0 or 1 (false or true): "
                             "iterate z <- z^n + juliacvec (a Julia set)"},
        {"cap = 0.5\n", "error: cap = 0.5 is not a boolean; cap takes: 0 or 1: close the surface where it meets "
                        "the box, as if all beyond it were outside; the caps lie on the box faces"},
        {"threshold = 1e-400\n", "error: threshold = 1e-400 is too close to zero for a float: it would read as 0; "
                                 "threshold takes: the surface is where the final |z| equals this"},
        {"xyz_min = (-inf,0,0)\n", "error: xyz_min = (-inf,0,0) has x = -inf, which is infinite; xyz_min takes: "
                                   "lower corner of the box; three numbers"},
        {"xyz_max = 1 1e-60 1\n", "error: xyz_max = 1 1e-60 1 has y = 1e-60, which is too close to zero for a "
                                  "float: it would read as 0; xyz_max takes: upper corner of the box; three "
                                  "numbers, each above xyz_min's"},
    };
    // An output from an earlier run is already in place, so a refusal that came after the output
    // had been opened would show as lost content.
    write("keep.stl", "precious old mesh\n");
    for (const bad& c : cases) {
        SCOPED_TRACE(c.deck);
        write("bad.deck", c.deck);
        const run_result r = run("bad.deck keep.stl");
        EXPECT_EQ(r.status, 2);
        // The banner with nothing after it means that the run stopped before it reported a grid or
        // any progress.
        EXPECT_EQ(r.out, banner);
        // Comparing the whole stream, not searching it, also fails on a second message or a stray
        // warning.
        EXPECT_EQ(stderr_, std::string(c.message) + "\n");
        EXPECT_EQ(contents("keep.stl"), "precious old mesh\n");
        // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
        // comma inside the braces; a list of one name does not need them.
        EXPECT_EQ(files(), (names{"bad.deck", "keep.stl"}));
    }
    // The last value wins when it is the good one, and -s is checked like a deck line.
    write("twice.deck", "Nx = 1x\nNx = 8\nxyz_min = 0 0\nxyz_min = (-1, -1, -1)\noperatingmode = 0\n");
    // Both keys first get a value that would be refused on its own. Status 0 therefore shows that
    // only the value that remains is checked, not each line as it is read.
    EXPECT_EQ(run("twice.deck").status, 0) << stderr_;
    // The deck settles on Nx = 8, which is valid, so the error can only come from the -s value,
    // which replaces the deck's.
    const run_result s = run("-s Nx=12abc twice.deck keep.stl");
    EXPECT_EQ(s.status, 2);
    EXPECT_EQ(stderr_, "error: Nx = 12abc is not a number; Nx takes: cubes along x, 1 or more\n");
    EXPECT_EQ(contents("keep.stl"), "precious old mesh\n");
}

TEST_F(Program, ArgumentsInTheWrongOrderDestroyNothing)
{
    write("small.deck", small_deck);
    // A real mesh is made first, so that the swapped arguments below are two files a user would
    // plausibly mix up.
    ASSERT_EQ(run("small.deck small.stl").status, 0) << stderr_;
    const std::string mesh = contents("small.stl");
    // The mesh named as the deck, the deck as the output.
    run_result r = run("small.stl small.deck");
    // An ASCII STL has no line with an equals sign, which is how it is told from a deck. The
    // refusal has to come before the second argument is opened for writing, or small.deck would be
    // emptied.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(stderr_, "error: small.stl is not a deck: it has no line of the form key = value\n");
    EXPECT_EQ(contents("small.deck"), small_deck);
    EXPECT_EQ(contents("small.stl"), mesh);

    // The deck itself as the output, directly or through links.
    ASSERT_EQ(symlink("small.deck", (dir_ + "/sym.deck").c_str()), 0);
    // A hard link is a second name for the same inode, so comparing resolved paths would take it
    // for another file; the device and inode numbers have to match instead. The symbolic link's
    // relative target is resolved from the directory that holds the link.
    ASSERT_EQ(link((dir_ + "/small.deck").c_str(), (dir_ + "/hard.deck").c_str()), 0);
    for (const char* out : {"small.deck", "./small.deck", "sym.deck", "hard.deck"}) {
        SCOPED_TRACE(out);
        r = run(std::string("small.deck ") + out);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(stderr_, std::string("error: the output ") + out +
                               " is the deck small.deck itself; the deck comes first, then the output\n");
        // Writing through any of these four names would change this one file, so it is checked
        // after each run.
        EXPECT_EQ(contents("small.deck"), small_deck);
    }
    // A file with a NUL byte is no deck either.
    write("nul.deck", std::string("Nx = 4\n\0\n", 9));
    // The length 9 given above covers six characters, a newline, the NUL and a last newline.
    // Without it the string would end at the NUL and the file would be a valid deck.
    r = run("nul.deck out.stl");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(stderr_, "error: nul.deck is not a deck: it holds a NUL byte\n");
    EXPECT_EQ(files(), (names{"hard.deck", "nul.deck", "small.deck", "small.stl", "sym.deck"}));
}

TEST_F(Program, PipeReaderThatLeavesEndsTheRunPromptly)
{
    // The mesh has to be larger than what a pipe buffers. A small one could be written whole
    // before head closes its end, and then no write would fail.
    write("pipe.deck", "Nx = 24\nNy = 24\nNz = 24\nworkers = 2\n");
    // The inner bash receives the program as $0 and stores its exit status in a file, because the
    // pipeline would hide it. Its last command is an echo, so timeout passes on 0 if the program
    // ended in time and gives 124 if it had to be stopped.
    const int rc = script("timeout 60 bash -c '\"$0\" pipe.deck - 2> err.txt; echo $? > status.txt' \"$P\" "
                          "| head -c 100 > head.txt\n"
                          "echo \"timeout ${PIPESTATUS[0]}\"");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out_, "timeout 0\n") << "the run ended by itself";
    // A process killed by SIGPIPE would show as 128 + 13 = 141. Status 1 means that the program
    // met the closed pipe as a failed write and reported it.
    EXPECT_EQ(contents("status.txt"), "1\n");
    const std::string err = contents("err.txt");
    EXPECT_NE(err.find("error: cannot write -: Broken pipe\n"), std::string::npos) << err;
    const std::string head = contents("head.txt");
    EXPECT_EQ(head.size(), 100u);
    // rfind with position 0 matches only at the very start, so this is a prefix test: no banner or
    // progress line may come before the mesh.
    EXPECT_EQ(head.rfind("solid levelset\nfacet normal ", 0), 0u) << head;
}

TEST_F(Program, StandardOutputCarriesTheMeshAlone)
{
    write("small.deck", small_deck);
    ASSERT_EQ(run("small.deck file.stl").status, 0);
    // The second run gets a pipe under the name /dev/stdout, an output that no temporary file can
    // be renamed onto. PIPESTATUS[0] takes the program's status, where $? would give that of cat.
    const int rc = script("\"$P\" small.deck - > dash.stl 2> dash.err\n"
                          "echo $?\n"
                          "\"$P\" small.deck /dev/stdout 2> dev.err | cat > dev.stl\n"
                          "echo ${PIPESTATUS[0]}");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out_, "0\n0\n");
    // One stray byte on the standard output breaks the equality. EXPECT_TRUE around the comparison
    // keeps a failure from printing two whole meshes.
    EXPECT_TRUE(contents("dash.stl") == contents("file.stl"));
    EXPECT_TRUE(contents("dev.stl") == contents("file.stl"));
    EXPECT_GT(check_stl(contents("dash.stl")), 0);
    const std::string err = contents("dash.err");
    EXPECT_EQ(err.rfind(banner, 0), 0u) << "every other line goes to the standard error";
    EXPECT_NE(err.find("wrote -: "), std::string::npos) << err;
}

// A run stopped by a signal, as the test's shell sees it: the exit status and
// what is left in the directory.
TEST_F(Program, SignalsRemoveTheTemporaryFile)
{
    struct row {
        const char* signal;
        // The shell reports 128 plus the signal's number: TERM is 15 and gives 143, INT is 2 and
        // gives 130, HUP is 1 and gives 129.
        int status;
        bool during_writing; // else during meshing
    };
    const row rows[] = {{"TERM", 143, false}, {"INT", 130, true}, {"HUP", 129, false}};
    // Long enough to be stopped while it meshes (seconds on two workers).
    write("mesh.deck", "Nx = 160\nNy = 160\nNz = 160\nworkers = 2\n");
    write("keep.stl", "precious old mesh\n");
    for (const row& r : rows) {
        SCOPED_TRACE(r.signal);
        // To hit the writing phase the script polls for a temporary file that already holds data,
        // 4000 times at 5 ms, so for 20 seconds or a little more. If none appears it kills the run
        // and exits with 98, which fails the check on rc and does not pass for a signal handled.
        // The other rows just wait 0.2 seconds, while the mesher is still busy.
        const std::string wait_for =
            r.during_writing ? "for i in $(seq 1 4000); do\n"
                               "  f=$(find . -name '.fractallevelset-*' -size +0 2>/dev/null | head -n 1)\n"
                               "  [ -n \"$f\" ] && break\n"
                               "  sleep 0.005\n"
                               "done\n"
                               "[ -n \"$f\" ] || { kill -KILL $pid; echo no temporary file seen; exit 98; }\n"
                             : "sleep 0.2\n";
        // A shell without job control starts background commands with SIGINT ignored, and an
        // ignored signal stays ignored across exec. env restores the default action first, or the
        // INT row might never stop the program. As env then execs the program, $pid is the
        // program's own process.
        const int rc = script("env --default-signal=INT,TERM,HUP \"$P\" mesh.deck keep.stl > /dev/null 2>&1 &\n"
                              "pid=$!\n" +
                              wait_for + "kill -" + r.signal + " $pid\nwait $pid\necho $?");
        // rc is the status of the script's final echo. The program's own status is the number
        // printed in out_.
        EXPECT_EQ(rc, 0) << out_;
        EXPECT_EQ(out_, std::to_string(r.status) + "\n");
        EXPECT_EQ(contents("keep.stl"), "precious old mesh\n");
        EXPECT_EQ(files(), (names{"keep.stl", "mesh.deck"})) << "no temporary file is left";
    }
    // A later run finds nothing in its way and leaves nothing else.
    write("small.deck", small_deck);
    EXPECT_EQ(run("small.deck keep.stl").status, 0);
    EXPECT_EQ(files(), (names{"keep.stl", "mesh.deck", "small.deck"}));
}

TEST_F(Program, ReplacementKeepsModeAndOwner)
{
    write("small.deck", small_deck);
    write("keep.stl", "old\n");
    const std::string keep = dir_ + "/keep.stl";
    // 0600 differs from the 0644 that a new file gets under the usual umask of 022, so a
    // replacement that did not carry over the old mode would show.
    ASSERT_EQ(chmod(keep.c_str(), 0600), 0);
    // Only root may give a file to another user, so the owner and group are checked only then; the
    // mode is checked in either case.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(keep.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(run("small.deck keep.stl").status, 0) << stderr_;
    struct stat st;
    ASSERT_EQ(stat(keep.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries and keeps the permission, set-id
    // and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    // The old content was not a mesh, so this proves that the file was really replaced and not
    // merely left with its mode.
    EXPECT_GT(check_stl(contents("keep.stl")), 0);
}

// A directory the user may not write keeps its file and gets no temporary. As
// root (CI) the program runs as nobody, since root may write anywhere.
TEST_F(Program, ReadOnlyDirectoryKeepsItsFile)
{
    // An empty prefix runs the program as the current user; it is filled in only for root.
    std::string as_user;
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "root, and no setpriv to drop the privilege";
        as_user = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups";
        // The other user has to enter this directory and read the deck, or the run would fail for
        // a different reason than the one under test.
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    }
    write("small.deck", small_deck);
    ASSERT_EQ(mkdir((dir_ + "/ro").c_str(), 0755), 0);
    write("ro/keep.stl", "old\n");
    // Without write permission on a directory no entry in it can be created, renamed or removed,
    // so neither a temporary nor its rename into place is possible. The file has to be written
    // before this line.
    ASSERT_EQ(chmod((dir_ + "/ro").c_str(), 0555), 0);
    for (const char* format : {"stl", "binary-stl", "ply"}) {
        SCOPED_TRACE(format);
        // -q must not silence the error: the same message is expected with it and without it.
        for (const char* quiet : {"", "-q "}) {
            const run_result r = run(std::string(quiet) + "-s format=" + format + " small.deck ro/keep.stl", as_user);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(stderr_, "error: cannot write ro/keep.stl: Permission denied\n");
            EXPECT_EQ(contents("ro/keep.stl"), "old\n");
        }
    }
    EXPECT_EQ(qorcu_test::entries(dir_ + "/ro"), names{"keep.stl"}) << "no temporary left";
    // Removing keep.stl later needs write permission on its directory. The checks in the loop are
    // EXPECTs, which do not leave the function, so this line is reached even when they fail.
    ASSERT_EQ(chmod((dir_ + "/ro").c_str(), 0755), 0);
}

TEST_F(Program, DanglingLinkWritesTheFileItNames)
{
    write("small.deck", small_deck);
    // named.stl does not exist yet, and the name in the link is relative to the link's own
    // directory. Renaming a finished file onto link.stl would replace the link itself, so the
    // target has to be resolved first.
    ASSERT_EQ(symlink("named.stl", (dir_ + "/link.stl").c_str()), 0);
    ASSERT_EQ(run("small.deck link.stl").status, 0) << stderr_;
    struct stat st;
    // lstat looks at the link itself, where stat would follow it and report a regular file.
    ASSERT_EQ(lstat((dir_ + "/link.stl").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    EXPECT_GT(check_stl(contents("named.stl")), 0);
    EXPECT_EQ(files(), (names{"link.stl", "named.stl", "small.deck"}));
}

TEST_F(Program, LongestOutputNameWorks)
{
    write("small.deck", small_deck);
    // 250 + 4 = 254 bytes, against the 255 that common Linux file systems allow for one name. A
    // temporary named by adding a suffix of two or more characters to the output's name would be
    // too long to create.
    const std::string name = std::string(250, 'n') + ".stl";
    ASSERT_EQ(name.size(), 254u);
    ASSERT_EQ(run("small.deck " + name).status, 0) << stderr_;
    EXPECT_GT(check_stl(contents(name)), 0);
    EXPECT_EQ(files(), (names{name, "small.deck"}));
}

// Non-finite samples: |z|^2 overflowing to infinity along the way, and the
// origin as a sample point (NaN in the trigonometric form). Neither pipeline
// writes a non-finite number, and both give the same finite area.
TEST_F(Program, NonFiniteTrianglesAreDropped)
{
    // Both decks have an even number of cubes on each axis, which puts a cube corner at the middle
    // of the box.
    const char* decks[] = {"Nx = 16\nNy = 16\nNz = 16\nbailout = 1e3\nworkers = 2\n",
                           "Nx = 12\nNy = 12\nNz = 2\nmaxiter = 8\nworkers = 2\n"};
    for (const char* deck : decks) {
        std::string areas[2];
        for (int pipeline = 0; pipeline < 2; ++pipeline) {
            SCOPED_TRACE(std::string(deck) + (pipeline == 0 ? "direct" : "lattice"));
            write("inf.deck", std::string(deck) + (pipeline == 0 ? "pipeline = direct\n" : "pipeline = lattice\n"));
            const run_result r = run("inf.deck inf.stl");
            ASSERT_EQ(r.status, 0) << stderr_;
            const std::string mesh = contents("inf.stl");
            // No keyword of the format contains nan or inf, so a plain search over the whole file
            // finds only numbers.
            EXPECT_EQ(mesh.find("nan"), std::string::npos);
            EXPECT_EQ(mesh.find("inf"), std::string::npos);
            const long facets = check_stl(mesh);
            // The reported count has to be that of the facets in the file, so dropped triangles
            // must not be included in it.
            EXPECT_NE(r.out.find("wrote inf.stl: " + std::to_string(facets) + " triangles\n"), std::string::npos)
                << r.out;
            const double area = number_after(r.out, "area=");
            EXPECT_TRUE(std::isfinite(area)) << r.out;
            EXPECT_GT(area, 0.0);
            // The name inf.stl is printed in this output, so only nan can be searched for here;
            // isfinite above covers an infinite area.
            EXPECT_EQ(r.out.find("nan"), std::string::npos) << r.out;
            const std::size_t at = r.out.find("area=");
            // The text from "area=" to the end of the line is kept, so the two pipelines are
            // compared digit for digit as printed, with no tolerance.
            areas[pipeline] = r.out.substr(at, r.out.find('\n', at) - at);
            // The area alone is finite as well.
            const run_result a = run("-s operatingmode=2 inf.deck");
            ASSERT_EQ(a.status, 0);
            EXPECT_TRUE(std::isfinite(number_after(a.out, "area=")));
            EXPECT_EQ(a.out.find("nan"), std::string::npos) << a.out;
        }
        EXPECT_EQ(areas[0], areas[1]);
    }
}

TEST_F(Program, GridTooLargeForMemoryIsRefusedFirst)
{
    // 3000^3 takes 37.72 GiB of pass buffers: beyond an 8 GB address space.
    std::string limit = "ulimit -v 8000000\n";
    // The address sanitizer reserves terabytes of address space for its shadow memory and could
    // not start under the limit. The test then relies on the machine's real memory: 37.72 GiB is
    // about 40.5e9 bytes, so with more than 40.6e9 available the grid would not be refused.
    if (qorcu_test::address_sanitizer) {
        if (qor::available_host_memory() > 40.6e9) GTEST_SKIP() << "this machine has room";
        limit.clear();
    }
    // No deck is given: each setting comes from -s and the output from -o, which is why the
    // directory must be empty at the end.
    const int rc = script(limit + "\"$P\" -s pipeline=direct -s Nx=3000 -s Ny=3000 -s Nz=3000 -o big.stl\n"
                                  "echo \"status $?\"");
    EXPECT_EQ(rc, 0);
    EXPECT_NE(out_.find("status 1\n"), std::string::npos) << out_;
    const std::vector<std::string> lines = lines_of(stderr_);
    ASSERT_EQ(lines.size(), 1u) << stderr_;
    // The match stops at the semicolon because the amount available, printed after it, depends on
    // the machine.
    EXPECT_EQ(lines[0].rfind("error: Nx, Ny, Nz = 3000, 3000, 3000 needs 37.72 GiB of memory for the mesher's "
                             "buffers alone; ",
                             0),
              0u)
        << lines[0];
    EXPECT_NE(lines[0].find(" GiB is available"), std::string::npos);
    EXPECT_TRUE(files().empty());
}

TEST_F(Program, DecksThatNeverEndAreRefused)
{
    // /dev/zero has no useful file size and never ends, so the limit has to be applied to the
    // bytes as they are read. It also has to stop the read before the content is looked at, since
    // these bytes are all NUL.
    run_result r = run("/dev/zero out.stl");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(stderr_, "readtextfile: /dev/zero is larger than 16777216 bytes.\n");
    std::ofstream(dir_ + "/huge.deck").close();
    // Growing an empty file by truncate leaves it sparse, so it takes almost no disk. Its size is
    // 16777216 + 1 bytes, the smallest that is over the limit.
    ASSERT_EQ(truncate((dir_ + "/huge.deck").c_str(), (16L << 20) + 1), 0);
    r = run("huge.deck out.stl");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(stderr_, "readtextfile: huge.deck is larger than 16777216 bytes.\n");
    EXPECT_EQ(files(), names{"huge.deck"});
}

TEST_F(Program, DecksOfOtherEditorsAreReadAsWritten)
{
    // A byte-order mark, and lone CRs as line ends.
    write("mac.deck", "\xEF\xBB\xBFNx = 7\rNy = 6\roperatingmode = 0\rverbosity = 1");
    const run_result r = run("mac.deck");
    EXPECT_EQ(r.status, 0) << stderr_;
    // 7 shows that the byte-order mark did not stick to the first key, 6 that a lone CR ends a
    // line, and 32 is the default for Nz, which the deck leaves out: 7 x 6 x 32 = 1344.
    EXPECT_NE(r.out.find("  grid      7 x 6 x 32 = 1344 cubes\n"), std::string::npos) << r.out;
    EXPECT_EQ(stderr_, "") << "no unknown key";
}

TEST_F(Program, UnwritablePreviewFailsBeforeMeshing)
{
    write("small.deck", small_deck);
    const run_result r = run("-s preview=nodir/p.png small.deck out.stl");
    EXPECT_EQ(r.status, 1);
    // Only the banner is printed and out.stl is missing from the list below, so the preview's path
    // is tried before any meshing is done.
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(stderr_, "error: cannot write nodir/p.png: No such file or directory\n");
    EXPECT_EQ(files(), names{"small.deck"});
}

TEST_F(Program, StudyModeWritesItsTableAndFiles)
{
    write("study.deck", "operatingmode = 3\nstudy_grids = 8 16\nstudy_maxiter = 4, 8\n");
    // The -s value overrides the deck's operatingmode = 3, and mode 0 writes no file, as the list
    // after it shows.
    EXPECT_EQ(run("-s operatingmode=0 study.deck").status, 0) << stderr_;
    EXPECT_EQ(files(), names{"study.deck"});
    // With no output named on the command line the study's files take the base name "output".
    const run_result r = run("study.deck");
    EXPECT_EQ(r.status, 0) << stderr_;
    EXPECT_EQ(stderr_, "");
    EXPECT_EQ(files(), (names{"output.csv", "output.svg", "study.deck"}));
    // One row per grid and iteration count after the CSV's header.
    const std::string csv = contents("output.csv");
    // One header line plus 2 grids x 2 iteration counts gives 5 lines. The deck separates one list
    // by a space and the other by a comma, so both forms have to be read.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 5) << csv;
    // An unwritable place for the files is found before any work.
    const run_result bad = run("study.deck nodir/out");
    EXPECT_EQ(bad.status, 1);
    // The argument is a base name to which the study adds its own extensions, so the error names
    // nodir/out.csv.
    EXPECT_NE(stderr_.find("nodir/out.csv"), std::string::npos) << stderr_;
}

} // namespace
