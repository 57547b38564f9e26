// The command line as users of shell tools expect it.

#include "testsupport/program.hpp"

namespace {

using namespace program_test;
using names = std::vector<std::string>;

// With maxiter = 0 the field is a plain sphere, so these 5 x 5 x 5 = 125 cubes mesh quickly. The
// deck names no output, so each test gives one on the command line.
const char* const small_deck = "Nx = 5\nNy = 5\nNz = 5\nmaxiter = 0\nthreshold = 1\nworkers = 2\n";

TEST_F(Program, QuietPrintsOnlyErrorsAndWarnings)
{
    write("small.deck", small_deck);
    run_result r = run("-q small.deck out.stl");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(stderr_, "");
    EXPECT_GT(check_stl(contents("out.stl")), 0);
    // Two faults of different weight in one deck: the misspelt key only warns and is ignored,
    // while Ny = 0 ends the run with status 2. Both messages must get through --quiet, the warning
    // first.
    write("typo.deck", "nx = 4\nNy = 0\n");
    r = run("--quiet typo.deck out.stl");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(stderr_, "warning: typo.deck: unknown key 'nx' (did you mean 'Nx'?) ignored\n"
                       "error: Ny = 0 is below 1; Ny takes: cubes along y, 1 or more\n");
}

TEST_F(Program, SettingsOptionsComeAfterTheDeck)
{
    write("v.deck", "Nx = 7\noperatingmode = 1\n");
    // Covers both spellings, -s KEY=VALUE and -sKEY=VALUE, before and after the deck, with blanks
    // around key and value. The last Nx wins over the earlier option and the deck's 7; Nz is set
    // nowhere and stays at 32, hence 9 x 3 x 32 = 864.
    run_result r = run("-s Nx=4 -s Nx=9 -sNy=3 v.deck -s operatingmode=0 -s ' verbosity = 1 '");
    EXPECT_EQ(r.status, 0) << stderr_;
    EXPECT_NE(r.out.find("  grid      9 x 3 x 32 = 864 cubes\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  mode      0 (read the deck only)\n"), std::string::npos) << r.out;

    struct bad {
        const char* args;
        const char* message;
    };
    // An unknown key that a deck would only be warned about is an error when it comes from -s.
    const bad cases[] = {
        {"-s Nx v.deck", "error: -s Nx is not KEY=VALUE\n"},
        // Nothing in a -s option is a comment.
        {"-s '# Nx=4' v.deck", "error: -s # Nx=4: unknown key \"# Nx\" (keys are case-sensitive; --help lists them)\n"},
        {"-s 'verbosity = 1 # shown' v.deck",
         "error: verbosity = 1 # shown is not a number; verbosity takes: 1 or more prints the settings before the "
         "run\n"},
        {"-s nx=4 v.deck", "error: -s nx=4: unknown key 'nx' (did you mean 'Nx'?)\n"},
        {"-s frob=4 v.deck", "error: -s frob=4: unknown key \"frob\" (keys are case-sensitive; --help lists them)\n"},
        {"-s Nx=4.5 v.deck", "error: Nx = 4.5 is not a whole number; Nx takes: cubes along x, 1 or more\n"},
    };
    for (const bad& c : cases) {
        SCOPED_TRACE(c.args);
        r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(stderr_, c.message);
        EXPECT_EQ(files(), names{"v.deck"});
    }
}

TEST_F(Program, OutputOption)
{
    write("small.deck", small_deck);
    run_result r = run("-o named.stl small.deck");
    EXPECT_EQ(r.status, 0) << stderr_;
    EXPECT_NE(r.out.find("wrote named.stl: "), std::string::npos);
    EXPECT_EQ(files(), (names{"named.stl", "small.deck"}));
    r = run("-o a.stl small.deck b.stl");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lines_of(stderr_).at(0), "error: the output is given twice (-o a.stl and b.stl)");
    // A third name does not change the complaint: the clash between -o and the first positional
    // output is still what is reported.
    r = run("-o a.stl small.deck b.stl c.stl");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lines_of(stderr_).at(0), "error: the output is given twice (-o a.stl and b.stl)");
    r = run("-o a.stl -o b.stl small.deck");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lines_of(stderr_).at(0), "error: -o given twice (a.stl and b.stl)");
    // The list is unchanged since the first run, so none of the three refused runs left a file.
    EXPECT_EQ(files(), (names{"named.stl", "small.deck"}));
}

TEST_F(Program, UnknownOptionsAreRefusedWithTheUsage)
{
    // The deck exists under this name, so "-x.deck out.stl" below is refused for its leading dash
    // and not for a missing file.
    write("-x.deck", small_deck);
    const std::string usage = std::string("usage: ") + QORCU_PROGRAM + " [OPTIONS] [DECK [OUTPUT]]";
    // "-s" stays last because the check after the loop reads the stderr_ it leaves.
    for (const char* args : {"-x", "--bogus small.deck", "-x.deck out.stl", "-s"}) {
        SCOPED_TRACE(args);
        const run_result r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "") << "refused before the banner";
        const std::vector<std::string> lines = lines_of(stderr_);
        ASSERT_EQ(lines.size(), 3u) << stderr_;
        EXPECT_EQ(lines[0].rfind("error: ", 0), 0u);
        EXPECT_EQ(lines[1], usage);
        EXPECT_EQ(files(), names{"-x.deck"});
    }
    EXPECT_EQ(lines_of(stderr_).at(0), "error: -s needs KEY=VALUE");
    // After "--" a name starting with "-" is a deck.
    const run_result r = run("-- -x.deck out.stl");
    EXPECT_EQ(r.status, 0) << stderr_;
    EXPECT_EQ(files(), (names{"-x.deck", "out.stl"}));
}

TEST_F(Program, ProgressStaysOffWhatIsNotATerminal)
{
    write("small.deck", small_deck);
    // Run without -q, so an empty stderr_ cannot be put down to the quiet option.
    const run_result r = run("small.deck out.stl");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(stderr_, "");
}

} // namespace
