// The estimate before a run, end to end: its counts and bytes against the run
// they describe, --estimate making nothing, the warnings of a long run, and
// the refusals of an output or a memory need that cannot fit, before meshing.

#include "testsupport/sanitizer.hpp"
#include "testsupport/program.hpp"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace {

using namespace program_test;

// The figures of the estimate lines: "  triangles    T as meshed, W welded
// with V vertices" and "  FORMAT       B bytes, ...".
struct estimated {
    double triangles = -1, welded = -1, vertices = -1, bytes = -1;
};

estimated parse_estimate(const std::string& out, const std::string& format)
{
    estimated e;
    for (const std::string& line : lines_of(out)) {
        if (line.rfind("  triangles ", 0) == 0)
            std::sscanf(line.c_str(), " triangles %lf as meshed, %lf welded with %lf vertices", &e.triangles, &e.welded,
                        &e.vertices);
        const std::string head = "  " + format + " ";
        if (line.rfind(head, 0) == 0) std::sscanf(line.c_str() + head.size(), " %lf bytes", &e.bytes);
    }
    return e;
}

// The first number of the line that holds what.
double number_of_line(const std::string& out, const std::string& what)
{
    for (const std::string& line : lines_of(out))
        if (line.find(what) != std::string::npos) return std::atof(line.c_str());
    ADD_FAILURE() << "no line with '" << what << "' in:\n" << out;
    return -1;
}

double file_size(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : -1.0;
}

// Within a quarter of the run's figure, on three fields, each grid larger
// than the sample so that the growth rule is used.
TEST_F(Program, EstimateIsWithinAQuarterOfTheRun)
{
    struct row {
        const char* name;
        const char* deck;
        const char* format;
    };
    const row rows[] = {
        {"bulb", "Nx = 64\nNy = 64\nNz = 64\nmaxiter = 16\n", "stl"},
        {"sphere", "Nx = 60\nNy = 52\nNz = 68\nmaxiter = 0\nthreshold = 1\n", "ply"},
        {"bulb with normals and colours", "Nx = 64\nNy = 64\nNz = 64\nmaxiter = 16\nnormals = 1\ncolour = iterations\n",
         "ply"},
        {"bulb with normals and colours as text",
         "Nx = 48\nNy = 48\nNz = 48\nmaxiter = 16\nnormals = 1\ncolour = iterations\n", "ascii-ply"},
        {"bulb with colours in 3MF", "Nx = 64\nNy = 64\nNz = 64\nmaxiter = 16\ncolour = iterations\n", "3mf"},
        {"julia power 4",
         "Nx = 72\nNy = 56\nNz = 64\nmaxiter = 8\nfield = polynomial\npower = 4\njuliac = 1\n"
         "juliacvec = (0.2, -0.3, 0.1)\n",
         "binary-stl"},
        // A steep bulb whose exponent rises from 2.30 at 16-32 to 2.54 at
        // 64-128: the sample's third grid bends the fit.
        {"bulb of power 4 at 128^3", "Nx = 128\nNy = 128\nNz = 128\nmaxiter = 32\npower = 4\nworkers = 6\n", "ply"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        write("e.deck", std::string("workers = 2\n") + r.deck + "format = " + r.format + "\n");
        const run_result est = run("-n e.deck o.mesh");
        ASSERT_EQ(est.status, 0) << stderr_;
        const estimated e = parse_estimate(est.out, r.format);
        EXPECT_EQ(est.out.find("the grid itself"), std::string::npos) << "the grid is larger than the sample";
        const run_result run_ = run("e.deck o.mesh");
        ASSERT_EQ(run_.status, 0) << stderr_;
        const double written = number_of_line(run_.out, " triangles written, ");
        const bool indexed = std::string(r.format) == "ply";
        const double estimated_faces = std::string(r.format) == "stl" ? e.triangles : e.welded;
        EXPECT_NEAR(estimated_faces / written, 1.0, 0.25) << estimated_faces << " against " << written;
        if (indexed) {
            const std::string counts = run_.out.substr(run_.out.find(" triangles written, ") + 20);
            const double vertices = std::atof(counts.c_str());
            EXPECT_NEAR(e.vertices / vertices, 1.0, 0.25) << e.vertices << " against " << vertices;
        }
        const double bytes = file_size(dir_ + "/o.mesh");
        EXPECT_NEAR(e.bytes / bytes, 1.0, 0.25) << e.bytes << " against " << bytes;
    }
}

// With simplify the file is estimated from the target: its bytes within a
// quarter of the simplified file's, and the simplifier's windows added to the
// memory of the same run without it.
TEST_F(Program, SimplifiedEstimateIsOfTheTarget)
{
    for (const char* format : {"ply", "binary-stl"}) {
        SCOPED_TRACE(format);
        write("e.deck", std::string("workers = 2\nNx = 64\nNy = 64\nNz = 64\nmaxiter = 16\nformat = ") + format + "\n");
        const run_result full = run("-n e.deck o.mesh");
        ASSERT_EQ(full.status, 0) << stderr_;
        EXPECT_EQ(full.out.find("  simplified "), std::string::npos) << full.out;
        const run_result est = run("-n -s simplify=20000 e.deck o.mesh");
        ASSERT_EQ(est.status, 0) << stderr_;
        EXPECT_NE(est.out.find("  simplified   20000 triangles in the file"), std::string::npos) << est.out;
        const estimated e = parse_estimate(est.out, format);
        EXPECT_GT(number_after(est.out, "  memory       "), number_after(full.out, "  memory       ")) << est.out;
        const run_result made = run("-s simplify=20000 e.deck o.mesh");
        ASSERT_EQ(made.status, 0) << stderr_;
        const double bytes = file_size(dir_ + "/o.mesh");
        EXPECT_NEAR(e.bytes / bytes, 1.0, 0.25) << e.bytes << " against " << bytes;
    }
}

// A grid no larger than the sample is its own: the counts are the run's.
TEST_F(Program, SmallGridIsItsOwnSample)
{
    write("s.deck", "Nx = 20\nNy = 24\nNz = 18\nmaxiter = 8\nworkers = 2\n");
    const run_result est = run("-n -s format=ply s.deck o.ply");
    ASSERT_EQ(est.status, 0) << stderr_;
    EXPECT_NE(est.out.find("  sample       the grid itself: the counts are the run's\n"), std::string::npos) << est.out;
    const estimated e = parse_estimate(est.out, "ply");
    const run_result ply = run("s.deck o.ply");
    ASSERT_EQ(ply.status, 0) << stderr_;
    char counts[160];
    std::snprintf(counts, sizeof counts, "%.0f triangles written, %.0f vertices, 0 dropped", e.welded, e.vertices);
    EXPECT_NE(ply.out.find(counts), std::string::npos) << counts << "\n" << ply.out;
    EXPECT_EQ(e.bytes, file_size(dir_ + "/o.ply")) << "binary PLY's size follows from its counts";
    const run_result stl = run("s.deck o.stl");
    ASSERT_EQ(stl.status, 0) << stderr_;
    EXPECT_EQ(number_after(stl.out, "marchingtets_gpu: triangle count = "), e.triangles);
}

// --estimate (and -n) prints the estimate and stops: no mesh, no file, the
// output as it was, whatever the format and target.
TEST_F(Program, EstimateMakesNothing)
{
    write("s.deck", "Nx = 40\nNy = 40\nNz = 40\nmaxiter = 8\nworkers = 2\n");
    write("keep.stl", "old mesh\n");
    for (const char* args : {"-n s.deck keep.stl", "--estimate -s format=ply s.deck keep.stl",
                             "--estimate -s format=binary-stl s.deck -", "-n -s operatingmode=2 s.deck"}) {
        SCOPED_TRACE(args);
        const run_result r = run(args);
        EXPECT_EQ(r.status, 0) << stderr_;
        // With the mesh to the standard output, every other line goes to the standard error.
        const std::string all = r.out + stderr_;
        EXPECT_EQ(all.find("error:"), std::string::npos) << all;
        EXPECT_EQ(all.find("warning:"), std::string::npos) << all;
        EXPECT_NE(all.find("estimate: grid 40 x 40 x 40, lattice pipeline\n  evaluations  "), std::string::npos) << all;
        for (const char* line : {"  triangles ", "  stl ", "  binary-stl ", "  ply ", "  ascii-ply ", "  memory ",
                                 "  time ", "  free space "})
            EXPECT_NE(all.find(line), std::string::npos) << line;
        EXPECT_EQ(all.find("marchingtets"), std::string::npos) << "nothing is meshed";
        EXPECT_EQ(all.find("wrote "), std::string::npos);
        EXPECT_EQ(contents("keep.stl"), "old mesh\n");
        EXPECT_EQ(files(), (std::vector<std::string>{"keep.stl", "s.deck"}));
    }
    EXPECT_NE(run("-n s.deck keep.stl").out.find(" where keep.stl goes\n"), std::string::npos);
    run("-n s.deck -");
    EXPECT_NE(stderr_.find("  free space   not checked (- is a stream)\n"), std::string::npos) << stderr_;
    run("-n -s format=ply s.deck -");
    EXPECT_NE(stderr_.find(" in the spool directory "), std::string::npos) << stderr_;
}

// -q leaves out the banner and the settings, not the estimate -n asks for:
// its lines alone on the standard output, for a mesh run and a study.
TEST_F(Program, QuietEstimatePrintsTheEstimateAlone)
{
    write("s.deck", "Nx = 24\nNy = 24\nNz = 24\nmaxiter = 8\nworkers = 2\nverbosity = 1\n");
    struct row {
        const char* args;
        const char* first; // the estimate's first line
    };
    const row rows[] = {
        {"-q -n s.deck o.ply", "estimate: grid 24 x 24 x 24, lattice pipeline"},
        {"--quiet --estimate -s operatingmode=2 s.deck", "estimate: grid 24 x 24 x 24, lattice pipeline"},
        {"-n -q -s operatingmode=3 -s study_grids=8,16 s.deck st", "estimate: resolution study over 2 grids"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args);
        const run_result got = run(r.args);
        EXPECT_EQ(got.status, 0) << stderr_;
        EXPECT_EQ(stderr_, "");
        const std::vector<std::string> lines = lines_of(got.out);
        ASSERT_GE(lines.size(), 4u) << got.out;
        EXPECT_EQ(lines[0].rfind(r.first, 0), 0u) << got.out;
        for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("  ", 0), 0u) << lines[i];
        EXPECT_NE(got.out.find("  time         "), std::string::npos) << got.out;
        EXPECT_EQ(files(), (std::vector<std::string>{"s.deck"}));
    }
    // A quiet run that meshes still prints nothing.
    const run_result quiet = run("-q s.deck o.ply");
    EXPECT_EQ(quiet.status, 0) << stderr_;
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(stderr_, "");
}

// A maxiter above 10^6 and a run estimated above an hour are warned of, with
// the estimate, also under -q.
TEST_F(Program, LongRunsAreWarnedOf)
{
    struct row {
        const char* settings;
        const char* warning;
        const char* names; // in the warning: the estimate it gives
    };
    const row rows[] = {
        {"-s Nx=8 -s Ny=8 -s Nz=8 -s maxiter=2000000", "warning: maxiter = 2000000: up to ", "; estimated time "},
        // (A grid above 64^3 cubes: the sample's top grid, not the run's,
        // is meshed; one of 512^3 or more would mesh 128^3 cubes for it.)
        // (Orbits that settle on a cycle end early, so the grid is large
        // enough that the others alone take hours.)
        {"-s operatingmode=2 -s Nx=256 -s Ny=256 -s Nz=256 -s maxiter=999999", "warning: the run is estimated to take ",
         // The time's unit follows the timed sample (min or h), so only what
         // does not depend on this machine's speed is held.
         " (8.43e+07 field evaluations at maxiter 999999)"},
    };
    write("w.deck", "workers = 2\n");
    for (const row& r : rows) {
        SCOPED_TRACE(r.settings);
        const run_result got = run(std::string("-q -n ") + r.settings + " w.deck o.stl");
        EXPECT_EQ(got.status, 0) << stderr_;
        const std::vector<std::string> lines = lines_of(stderr_);
        ASSERT_EQ(lines.size(), 1u) << stderr_;
        EXPECT_EQ(lines[0].rfind(r.warning, 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(r.names), std::string::npos) << lines[0];
    }
}

// A study is estimated as the other modes are: -n gives its evaluations over
// every grid and iteration count, its peak memory and its time, and makes
// nothing; a study_maxiter above 10^6 is warned of with the estimate.
TEST_F(Program, StudyIsEstimatedAndWarnedOf)
{
    write("s.deck", "operatingmode = 3\nstudy_grids = 8, 16, 24\nmaxiter = 8\nworkers = 2\n");
    const run_result r = run("-n s.deck st");
    ASSERT_EQ(r.status, 0) << stderr_;
    EXPECT_EQ(stderr_, "");
    EXPECT_NE(r.out.find("estimate: resolution study over 3 grids and 1 iteration counts in the box of "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  memory       "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" at the peak (the 24^3 grid)"), std::string::npos) << r.out;
    const std::size_t time = r.out.find("  time         ");
    ASSERT_NE(time, std::string::npos) << r.out;
    EXPECT_NE(r.out.compare(time, 22, "  time         unknown"), 0) << r.out;
    EXPECT_EQ(files(), (std::vector<std::string>{"s.deck"}));
    struct row {
        const char* settings;
        const char* warning;
    };
    const row rows[] = {
        {"-s study_maxiter=8,1000000000", "warning: study_maxiter = 1000000000: up to "},
        {"-s study_maxiter=2000000", "warning: study_maxiter = 2000000: up to "},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.settings);
        const run_result q = run(std::string("-q -n ") + w.settings + " s.deck st");
        EXPECT_EQ(q.status, 0) << stderr_;
        const std::vector<std::string> lines = lines_of(stderr_);
        ASSERT_EQ(lines.size(), 1u) << stderr_;
        EXPECT_EQ(lines[0].rfind(w.warning, 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find("; estimated time "), std::string::npos) << lines[0];
    }
}

// The direct walk's bag of a 2000^3 grid cannot be held: refused with the
// memory line before any pass runs (the address space limited, so that the
// refusal does not depend on the machine's memory).
TEST_F(Program, HugeDirectRunFailsEarly)
{
    // Without the limit this machine might hold the buffers and start the run.
    if (qorcu_test::address_sanitizer) GTEST_SKIP() << "AddressSanitizer cannot run under ulimit -v";
    write("d.deck", "pipeline = direct\nNx = 2000\nNy = 2000\nNz = 2000\nworkers = 2\n");
    const run_result r = run("d.deck o.stl", "ulimit -v 16000000;");
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> lines = lines_of(stderr_);
    ASSERT_EQ(lines.size(), 1u) << stderr_;
    EXPECT_EQ(lines[0].rfind("error: Nx, Ny, Nz = 2000, 2000, 2000 ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" of memory"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" is available"), std::string::npos) << lines[0];
    EXPECT_EQ(r.out.find("marchingtets"), std::string::npos) << r.out;
    EXPECT_EQ(files(), (std::vector<std::string>{"d.deck"}));
}

// A file system of 4 MiB cannot take a 64^3 PLY: refused before meshing, the
// old file kept and nothing else left; a stream into it is not checked, a
// spool on it is.
TEST_F(Program, SmallFileSystemIsRefusedBeforeMeshing)
{
    const std::string fs = dir_ + "/fs";
    ASSERT_EQ(mkdir(fs.c_str(), 0700), 0);
    if (mount("tmpfs", fs.c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                     << "); EstimateRoom covers the refusal with a given free space";
    write("fs/keep.ply", "old mesh\n");
    write("b.deck", "Nx = 64\nNy = 64\nNz = 64\nworkers = 2\n");
    const run_result r = run("b.deck fs/keep.ply");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("marchingtets"), std::string::npos) << "refused before meshing: " << r.out;
    const std::vector<std::string> lines = lines_of(stderr_);
    ASSERT_EQ(lines.size(), 1u) << stderr_;
    EXPECT_EQ(lines[0].rfind("error: cannot write fs/keep.ply (ply): it needs about ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("allowing for its 25% uncertainty) and its file system has 4.0 MiB free"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(contents("fs/keep.ply"), "old mesh\n");
    const run_result spool = run("-q -s format=ply b.deck - > /dev/null", "export TMPDIR=fs QORCU_SPOOL_DIR=;");
    EXPECT_EQ(spool.status, 1);
    EXPECT_NE(stderr_.find("and the spool directory fs has 4.0 MiB free"), std::string::npos) << stderr_;
    const run_result ascii = run("-q -s format=stl b.deck /dev/null", "export TMPDIR=fs QORCU_SPOOL_DIR=;");
    EXPECT_EQ(ascii.status, 0) << "ASCII STL to a device is not spooled: " << stderr_;
    EXPECT_EQ(qorcu_test::entries(fs), (std::vector<std::string>{"keep.ply"}));
    EXPECT_EQ(umount(fs.c_str()), 0);
}

} // namespace
