// The program end to end: run in a temporary directory, as a user would.

#include "testsupport/program.hpp"

#include "fractallevelset/program/version.hpp"

#include <sched.h>

namespace {

using namespace program_test;

// The example deck on a coarse grid (a key given again takes its last value)
// with two workers, by each pipeline; bench/default_example.sh runs the
// example as it is. Both pipelines give the same triangles.
TEST_F(Program, DefaultExampleWritesTheMeshItReports)
{
    // The launch line differs between the pipelines, so finding it in the output proves that the
    // pipeline setting took effect and that the two counts compared at the end come from two
    // different meshers.
    struct pipeline_case {
        const char* pipeline;
        const char* launch_line;
    };
    const pipeline_case cases[] = {
        {"direct", "debug: launching marchingtets_gpu_tricount with <3,256>\n"},
        {"lattice", "debug: launching lattice_axes_kf with <1,128>\n"},
    };
    long counts[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].pipeline);
        // The leading newline keeps the first added key off the example's last line, should that
        // line not end in one.
        write("default_small.deck", read_all(example_file("default.deck")) +
                                        "\nNx = 20\nNy = 20\nNz = 20\nworkers = 2\npipeline = " + cases[i].pipeline +
                                        "\n");
        const run_result r = run("default_small.deck out.stl");
        ASSERT_EQ(r.status, 0) << r.out;
        const std::vector<std::string> lines = lines_of(r.out);
        // Stops the test here when output is cut short, as the first and last lines are taken by
        // index below.
        ASSERT_GE(lines.size(), 6u);
        EXPECT_EQ(lines[0], "QOR Cuda Fractal Levelset Tests.");
        EXPECT_NE(r.out.find(cases[i].launch_line), std::string::npos) << r.out;
        const long reported = static_cast<long>(number_after(r.out, "marchingtets_gpu: triangle count = "));
        EXPECT_GT(reported, 0);
        // 8000 is 20 * 20 * 20, which shows that the added grid keys replaced the example's own.
        EXPECT_NE(r.out.find(" msec runtime 8000 psize\nmarchingtets_area_gpu: "), std::string::npos);
        EXPECT_EQ(lines.back(), "wrote out.stl: " + std::to_string(reported) + " triangles");
        // The count is checked three ways: as the mesher reports it, as the closing line repeats
        // it, and as it is found in the file.
        EXPECT_EQ(check_stl(read_all(dir_ + "/out.stl")), reported);
        EXPECT_EQ(outputs(), std::vector<std::string>{"out.stl"}) << "no temporary file left";
        EXPECT_EQ(stderr_, "") << "progress goes only to a terminal";
        counts[i] = reported;
    }
    EXPECT_EQ(counts[0], counts[1]);
}

// The expected value is the area of the unit sphere, 4 pi or about 12.566. The 1% tolerance allows
// about 0.126 either way, room for a surface made of flat triangles.
TEST_F(Program, SphereAreaIsCloseToFourPi)
{
    write("sphere_two_workers.deck", read_all(example_file("sphere.deck")) + "\nworkers = 2\n");
    const run_result r = run("sphere_two_workers.deck sphere.stl");
    ASSERT_EQ(r.status, 0) << r.out;
    const double area = number_after(r.out, "area=");
    EXPECT_NEAR(area, 4 * M_PI, 0.01 * 4 * M_PI);
    const std::size_t ratio = r.out.find(", area/4pi=");
    ASSERT_NE(ratio, std::string::npos);
    // 11 is the length of ", area/4pi=", so atof starts at the first digit of the ratio. The
    // ASSERT above keeps npos out of this sum.
    EXPECT_NEAR(std::atof(r.out.c_str() + ratio + 11), 1.0, 0.01);
}

// An output is named on the command line so that its absence means something: mode 0 stops after
// the banner even when told where to write.
TEST_F(Program, ModeZeroReadsAndWritesNothing)
{
    write("m0.deck", "operatingmode = 0\nNx = 8\n");
    const run_result r = run("m0.deck out.stl");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner);
    EXPECT_TRUE(outputs().empty());
}

// The box is left at its default, which holds the whole unit sphere. The tolerance is 5% here,
// against 1% for the sphere example, because 16 cubes per axis leave a spacing of 0.15.
TEST_F(Program, ModeTwoMeasuresTheAreaOnly)
{
    write("m2.deck", "operatingmode = 2\nNx = 16\nNy = 16\nNz = 16\nmaxiter = 0\nthreshold = 1\n");
    const run_result r = run("m2.deck out.stl");
    EXPECT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> lines = lines_of(r.out);
    // The three lines are the banner, the timing and the area; a launch line or a "wrote" line
    // would make more. The exact count also guards the indexing below.
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[1].rfind("marchingtets_area_gpu: ", 0), 0u);
    // 4096 is 16 * 16 * 16 cubes.
    EXPECT_NE(lines[1].find(" msec runtime 4096 psize"), std::string::npos);
    EXPECT_EQ(lines[2].rfind("area=", 0), 0u);
    EXPECT_NEAR(number_after(r.out, "area="), 4 * M_PI, 0.05 * 4 * M_PI);
    EXPECT_TRUE(outputs().empty());
}

// Each message gives the setting as written, why it is refused, and then what the key takes.
// Standard error is compared whole, so a second complaint or a stray line fails the case, and a
// standard output of just the banner shows that no mesher was launched.
TEST_F(Program, BadSettingsAreRefusedBeforeAnyWork)
{
    struct bad {
        const char* deck;
        const char* message;
    };
    // The grid cases reach different limits. 100000 * 100000 is 10^10 cubes in one layer, above
    // 2147483647. 40000 * 40000 is 1.6 * 10^9, which passes that limit, but 40000 layers of it
    // make 6.4 * 10^13 cubes, above the limit for the whole grid. The lattice pipeline counts
    // sample points instead, about seven to a cube, hence 70000600002 for the same 10^10 cubes.
    // Keys a case leaves out keep their defaults, such as the 32 layers shown in the messages.
    const bad cases[] = {
        {"Nx = 0\n", "error: Nx = 0 is below 1; Nx takes: cubes along x, 1 or more"},
        {"Ny = -4\n", "error: Ny = -4 is below 1; Ny takes: cubes along y, 1 or more"},
        {"Nz = many\n", "error: Nz = many is not a number; Nz takes: cubes along z, 1 or more"},
        {"Nx = 3e10\n", "error: Nx = 3e10 is out of range; Nx takes: cubes along x, 1 or more"},
        {"xyz_min = vec(-1, -1, -1)\n",
         "error: xyz_min = vec(-1, -1, -1) is not three finite numbers; xyz_min takes: lower corner of the box; "
         "three numbers"},
        {"xyz_min = none\n",
         "error: xyz_min = none is not three finite numbers; xyz_min takes: lower corner of the box; three numbers"},
        {"juliacvec = none\n",
         "error: juliacvec = none is not three finite numbers; juliacvec takes: the Julia constant; three numbers"},
        {"xyz_max = 1e39 1 1\n",
         "error: xyz_max = 1e39 1 1 has x = 1e39, which is beyond the float range (at most 3.40282e+38 in size); "
         "xyz_max takes: upper corner of the box; three numbers, each above xyz_min's"},
        {"xyz_max = (1.2, -1.2, 1.2)\n",
         "error: xyz_max = (1.2, -1.2, 1.2) is not above xyz_min = (-1.2, -1.2, -1.2) on y; xyz_max takes: "
         "upper corner of the box; three numbers, each above xyz_min's"},
        {"pipeline = direct\nNx = 100000\nNy = 100000\n",
         "error: Nx, Ny, Nz = 100000, 100000, 32 is too large a grid; the mesher takes at most 34359734015 "
         "cubes in all and 2147483647 in one layer of Nx * Ny"},
        {"pipeline = direct\nNx = 40000\nNy = 40000\nNz = 40000\n",
         "error: Nx, Ny, Nz = 40000, 40000, 40000 is too large a grid; the mesher takes at most 34359734015 "
         "cubes in all and 2147483647 in one layer of Nx * Ny"},
        {"Nx = 100000\nNy = 100000\n",
         "error: Nx, Ny, Nz = 100000, 100000, 32 is too large a grid; one layer of Nx * Ny cubes may have at "
         "most 2147483647 sample points, this one has 70000600002"},
        {"pipeline = direct\nfield = polynomial\n",
         "error: the field polynomial, power 8, julia off needs pipeline = lattice; pipeline = direct runs the "
         "trig form of power 8 without a Julia constant"},
        {"operatingmode = 4\n",
         "error: operatingmode = 4 is not a mode; operatingmode takes: 0 read the deck only, 1 mesh + area + "
         "STL, 2 area only, 3 resolution study"},
        {"workers = -2\n", "error: workers = -2 is negative; workers takes: host worker threads; 0 is one per "
                           "CPU the process may use"},
        {"threshold = abc\n", "error: threshold = abc is not a number; threshold takes: the surface is where the "
                              "final |z| equals this"},
        {"bailout = inf\n", "error: bailout = inf is not finite; bailout takes: iteration stops once |z| exceeds "
                            "this"},
    };
    for (const bad& c : cases) {
        SCOPED_TRACE(c.deck);
        write("bad.deck", c.deck);
        const run_result r = run("bad.deck out.stl");
        // Status 2 marks a refused request; a run that could not write its output ends with 1, as
        // the tests further down expect.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, banner);
        EXPECT_EQ(stderr_, std::string(c.message) + "\n");
        EXPECT_TRUE(outputs().empty());
        // If a case does write the mesh by mistake, removing it keeps the cases after it from
        // failing for the same file.
        std::remove((dir_ + "/out.stl").c_str());
    }
}

// The line on standard error is the only message: a deck that cannot be read does not fall back to
// the defaults, although a run without a deck does use them.
TEST_F(Program, UnreadableDeckStopsWithItsMessages)
{
    const run_result r = run("missing.deck out.stl");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(stderr_, "error: cannot read missing.deck: No such file or directory\n");
    EXPECT_TRUE(outputs().empty());
}

// Unknown keys warn and the run goes on, so the status stays 0. A key close to a known one, by
// case, spelling or a lost underscore, gets a suggestion in single quotes; one like nothing known
// is named in double quotes with a pointer to --help.
TEST_F(Program, UnknownKeysAreNamed)
{
    struct typo {
        const char* line;
        const char* warning;
    };
    const typo cases[] = {
        {"nx = 8", "warning: typo.deck: unknown key 'nx' (did you mean 'Nx'?) ignored\n"},
        {"nX = 8", "warning: typo.deck: unknown key 'nX' (did you mean 'Nx'?) ignored\n"},
        {"maxitr = 8", "warning: typo.deck: unknown key 'maxitr' (did you mean 'maxiter'?) ignored\n"},
        {"slablayers = 8", "warning: typo.deck: unknown key 'slablayers' (did you mean 'slab_layers'?) ignored\n"},
        {"glitter = red", "warning: typo.deck: unknown key \"glitter\" ignored (keys are case-sensitive; --help "
                          "lists them)\n"},
    };
    for (const typo& c : cases) {
        SCOPED_TRACE(c.line);
        // Mode 0 is enough here, since the warnings come from reading the deck, and it spares ten
        // runs of meshing.
        write("typo.deck", std::string("operatingmode = 0\n") + c.line + "\n");
        for (const char* quiet : {"", "-q "}) {
            const run_result r = run(std::string(quiet) + "typo.deck");
            EXPECT_EQ(r.status, 0);
            // -q removes the banner from standard output but leaves standard error alone.
            EXPECT_EQ(r.out, quiet[0] == '\0' ? banner : "");
            EXPECT_EQ(stderr_, c.warning) << "a warning shows under -q too";
        }
    }
}

// The settings are good and only the path fails, so the status is 1 and not 2. The banner alone on
// standard output shows that the output was tried before a mesher was launched; otherwise a long
// run could end with nowhere to put its mesh.
TEST_F(Program, UnwritableOutputFailsBeforeMeshing)
{
    write("small.deck", "Nx = 4\nNy = 4\nNz = 4\n");
    const run_result r = run("small.deck nodir/out.stl");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(stderr_, "error: cannot write nodir/out.stl: No such file or directory\n");
    EXPECT_TRUE(outputs().empty());
}

// A write that fails part way (the file-size limit stands in for a full disk)
// leaves the existing file as it was.
TEST_F(Program, FailedWriteLeavesTheExistingFileUntouched)
{
    // The grid is fine enough for its STL to outgrow the limit set below; with a much coarser one
    // the write would succeed and the test would prove nothing.
    write("small.deck", "Nx = 24\nNy = 24\nNz = 24\n");
    write("keep.stl", "precious old mesh\n");
    // Going over the file-size limit normally kills a process with SIGXFSZ. The shell ignores that
    // signal, and the program inherits this, so its write fails with "File too large" instead and
    // its own error handling runs.
    const run_result r = run("small.deck keep.stl", "trap '' XFSZ; ulimit -f 64;");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(stderr_, "error: cannot write keep.stl: File too large\n") << r.out;
    EXPECT_EQ(read_all(dir_ + "/keep.stl"), "precious old mesh\n");
    // The old mesh must be the only output left, so a partly written temporary file has to be
    // removed on failure as well.
    EXPECT_EQ(outputs(), std::vector<std::string>{"keep.stl"});
}

TEST_F(Program, CommandLineArguments)
{
    // No argument at all: the banner and how to call the program; nothing is written.
    run_result r = run("");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, banner + "usage: " + QORCU_PROGRAM + " [OPTIONS] [DECK [OUTPUT]]\n       " + QORCU_PROGRAM +
                         " --help   for the options, the deck keys and the modes\n");
    EXPECT_TRUE(outputs().empty());

    // Settings alone still mesh the defaults into ./output.stl.
    r = run("-s Nx=9");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("debug: launching lattice_axes_kf with <"), std::string::npos) << r.out;
    EXPECT_TRUE(exists("output.stl"));
    // Without this, the check for output.stl after the next run could pass on the file left by
    // this one.
    std::remove((dir_ + "/output.stl").c_str());

    // One argument: the deck; the output stays ./output.stl.
    write("one.deck", "Nx = 5\nNy = 5\nNz = 5\nmaxiter = 0\nthreshold = 1\n");
    r = run("one.deck");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("wrote ./output.stl: "), std::string::npos) << r.out;
    EXPECT_TRUE(exists("output.stl"));

    // Two: the second names the output; more are refused before any work.
    r = run("one.deck named.stl extra words");
    EXPECT_EQ(r.status, 2);
    // Not even the banner appears: the arguments are checked before it is printed, unlike the
    // deck's settings, whose refusals follow it.
    EXPECT_EQ(r.out, "");
    // Only the first line is compared, so the program may add further lines after the error.
    EXPECT_EQ(lines_of(stderr_).at(0), "error: extra argument extra");
    EXPECT_FALSE(exists("named.stl"));
    r = run("one.deck named.stl");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("wrote named.stl: "), std::string::npos) << r.out;
    // output.stl is still there from the run with one argument. Both files come from the same
    // deck, so their triangle counts must agree.
    EXPECT_EQ(check_stl(read_all(dir_ + "/named.stl")), check_stl(read_all(dir_ + "/output.stl")));
}

// The whole output is compared, defaults included, so a changed default or a new settings line
// must be followed here. Keys missing from the deck show their defaults: Ny and Nz are 32, which
// gives 7 * 32 * 32 = 7168 cubes. The output reads (none) although mesh.stl is named, because mode
// 0 writes nothing.
TEST_F(Program, VerbosityPrintsTheSettings)
{
    write("v.deck", "verbosity = 1\noperatingmode = 0\nNx = 7\nmaxiter = 3\nworkers = 2\n");
    const run_result r = run("v.deck mesh.stl");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner + "settings:\n"
                              "  box       (-1.2, -1.2, -1.2) to (1.2, 1.2, 1.2)\n"
                              "  grid      7 x 32 x 32 = 7168 cubes\n"
                              "  field     maxiter 3, threshold 2, bailout 10; trig, power 8, julia off\n"
                              "  mode      0 (read the deck only)\n"
                              "  output    (none)\n"
                              "  pipeline  lattice\n"
                              "  workers   2\n");
}

// Runs the program under taskset on a chosen set of CPUs and reads the worker count from the
// settings it prints. With no workers setting the count must be the size of that set, not the
// number of CPUs in the machine.
TEST_F(Program, WorkersFollowTheCpusTheProcessMayUse)
{
    // The first four CPUs this test may use (fewer on a smaller machine), as taskset's list.
    cpu_set_t mask;
    CPU_ZERO(&mask);
    // Asks for the test's own mask because taskset can fail on a CPU this process is not allowed
    // to use, as in a container.
    ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    std::string cpus;
    // Counts the CPUs put in the list and also places the commas: only the first entry goes
    // without one. Allowed CPUs 0, 2 and 5 give "0,2,5" and n = 3.
    int n = 0;
    for (int c = 0; c < CPU_SETSIZE && n < 4; ++c)
        if (CPU_ISSET(c, &mask)) cpus += (n++ > 0 ? "," : "") + std::to_string(c);
    write("w.deck", "verbosity = 1\noperatingmode = 0\n");
    // A number given outright is taken as it is: 9 workers stay 9 although the list holds at most
    // 4 CPUs.
    const struct {
        const char* setting;
        int workers;
    } cases[] = {{"", n}, {"-s workers=3", 3}, {"-s workers=9", 9}};
    for (auto const& c : cases) {
        const run_result r = run(std::string(c.setting) + " w.deck", "taskset -c " + cpus);
        EXPECT_EQ(r.status, 0) << stderr_;
        EXPECT_NE(r.out.find("\n  workers   " + std::to_string(c.workers) + "\n"), std::string::npos)
            << c.setting << " under taskset -c " << cpus << ":\n"
            << r.out;
    }
}

// Besides looking for the keys and options, this checks the layout of the key table without fixing
// its column numbers: they are taken from the text itself, and then every line is held to them. A
// longer key name may therefore move the columns as long as all lines move together.
TEST_F(Program, HelpAndVersion)
{
    for (const char* flag : {"-h", "--help"}) {
        const run_result r = run(flag);
        EXPECT_EQ(r.status, 0);
        // Two spaces before the key and one after it match a table entry and not a mention inside
        // a sentence; they also keep "juliac" from being found in "juliacvec".
        for (const char* key :
             {"xyz_min",     "xyz_max",       "Nx",         "Ny",      "Nz",        "maxiter",  "threshold",
              "bailout",     "operatingmode", "verbosity",  "workers", "nblockdiv", "nthreads", "juliac",
              "pipeline",    "format",        "field",      "power",   "juliacvec", "preview",  "preview_size",
              "study_grids", "study_maxiter", "slab_layers"})
            EXPECT_NE(r.out.find(std::string("  ") + key + " "), std::string::npos) << key;
        EXPECT_NE(r.out.find("usage: "), std::string::npos);
        EXPECT_NE(r.out.find("examples:"), std::string::npos);
        EXPECT_NE(r.out.find("The field: from z = p, z <- z^n + p"), std::string::npos);
        for (const std::string& line : lines_of(r.out))
            EXPECT_LE(line.size(), 100u) << "a line wider than a terminal: " << line;
        // The key list in columns: every default starts in one column, and every
        // meaning where its further lines do.
        const std::size_t heading = r.out.find("deck keys (default: meaning):\n");
        ASSERT_NE(heading, std::string::npos);
        // The table runs from the line after the heading up to the first blank line.
        const std::size_t begin = r.out.find('\n', heading) + 1;
        const std::vector<std::string> table = lines_of(r.out.substr(begin, r.out.find("\n\n", begin) - begin));
        // Zero means not yet known. The meaning column needs a pass of its own, since a key's line
        // comes before the further lines that reveal the column.
        std::size_t default_column = 0, meaning_column = 0;
        for (const std::string& line : table)
            if (line.compare(0, 4, "    ") == 0) meaning_column = line.find_first_not_of(' ');
        // At least one meaning must run over to a second line, or there is no column to compare
        // with.
        ASSERT_GT(meaning_column, 0u);
        for (const std::string& line : table) {
            SCOPED_TRACE(line);
            // A key's line is indented by two spaces, so four or more mark the continuation of the
            // meaning above it.
            if (line.compare(0, 4, "    ") == 0) {
                EXPECT_EQ(line.find_first_not_of(' '), meaning_column);
                continue;
            }
            // Skips the two-space indent, finds the end of the key and then the next character
            // that is not a space. In "  Nx    32" the key ends at 4 and the default starts at 8.
            const std::size_t d = line.find_first_not_of(' ', line.find(' ', 2));
            if (default_column == 0) default_column = d;
            EXPECT_EQ(d, default_column);
            // A space just before the column and text in it mean that the default does not run
            // into the meaning and the meaning starts exactly there.
            EXPECT_EQ(line.at(meaning_column - 1), ' ');
            EXPECT_NE(line.at(meaning_column), ' ');
        }
        for (const char* option : {"  -s KEY=VALUE ", "  -o PATH ", "  -q, --quiet ", "  -h, --help ",
                                   "  -V, --version ", "  --             ends the options"})
            EXPECT_NE(r.out.find(option), std::string::npos) << option;
        EXPECT_TRUE(outputs().empty());
    }
    for (const char* flag : {"-V", "--version"}) {
        const run_result v = run(flag);
        EXPECT_EQ(v.status, 0);
        // Compared with the library's own version string, so a new version needs no change here.
        EXPECT_EQ(v.out, std::string("fractallevelset ") + qorcuda::fractallevelset::program_version() + "\n")
            << "the version alone";
    }
}

} // namespace

// A key given twice takes its last value, and the checks look at that value:
// a bad value first is overridden, a bad value last is refused naming it.
TEST_F(Program, AKeyGivenTwiceIsCheckedByItsLastValue)
{
    // Each case runs the same two lines in both orders. Bad values that are not numbers and bad
    // values out of range are both covered, so neither reading nor range checking may stop at the
    // first of the two lines.
    struct twice {
        const char* key;
        const char* bad;
        const char* good;
    };
    const twice cases[] = {
        {"Nx", "0", "8"},
        {"Nx", "abc", "8"},
        {"threshold", "pi", "2.5"},
        {"xyz_min", "(1e39, 0, 0)", "(-1.2, -1.2, -1.2)"},
        {"xyz_max", "(0, 1e39, 0)", "(1.2, 1.2, 1.2)"},
    };
    for (const twice& c : cases) {
        SCOPED_TRACE(c.key + std::string(" = ") + c.bad);
        const std::string bad_line = std::string(c.key) + " = " + c.bad + "\n";
        const std::string good_line = std::string(c.key) + " = " + c.good + "\n";
        // Mode 0 still checks the settings, so the refusal shows without any meshing.
        write("bad_last.deck", "operatingmode = 0\n" + good_line + bad_line);
        run_result r = run("bad_last.deck out.stl");
        EXPECT_EQ(r.status, 2);
        // Both streams are searched and only for "key = value" as the deck has it, which leaves
        // the rest of the message free.
        EXPECT_NE((r.out + stderr_).find(std::string(c.key) + " = " + c.bad), std::string::npos) << r.out << stderr_;
        write("bad_first.deck", "operatingmode = 0\n" + bad_line + good_line);
        r = run("bad_first.deck out.stl");
        EXPECT_EQ(r.status, 0) << r.out << stderr_;
        EXPECT_TRUE(outputs().empty());
    }
}
