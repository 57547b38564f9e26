// Comments: a -s value is the whole value, "#" and "//" included; in a deck a
// comment starts at "#" or "//", and a name it cuts short is refused before
// anything is written; lines the deck skips are warned of by number.

#include "testsupport/program.hpp"

namespace {

using namespace program_test;
using names = std::vector<std::string>;

const char* const picture_deck = "Nx = 6\nNy = 6\nNz = 6\nmaxiter = 8\nworkers = 2\noperatingmode = 2\n"
                                 "preview_size = 16\n";

bool is_png(const std::string& bytes) { return bytes.substr(0, 8) == "\x89PNG\r\n\x1a\n"; }

TEST_F(Program, ASettingValueKeepsItsCommentMarks)
{
    struct option {
        const char* value;   // the preview as given to -s
        const char* written; // the file it names
    };
    const option cases[] = {
        {"run#2.png", "run#2.png"},
        {"sub//pic.png", "sub/pic.png"},
        {"a#b//c.png", "a#b//c.png"},
        {" spaced.png ", "spaced.png"},
    };
    write("d.deck", picture_deck);
    ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/a#b").c_str(), 0755), 0);
    write("run", "not a picture\n");
    for (const option& c : cases) {
        SCOPED_TRACE(c.value);
        const run_result r = run(std::string("-q -s 'preview=") + c.value + "' d.deck");
        EXPECT_EQ(r.status, 0) << stderr_;
        EXPECT_EQ(stderr_, "");
        EXPECT_TRUE(is_png(contents(c.written)));
        EXPECT_EQ(contents("run"), "not a picture\n");
    }
    // A number with a comment after it is no number on the command line.
    const run_result r = run("-q -s 'Nx=8 # eight' d.deck");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(stderr_, "error: Nx = 8 # eight is not a number; Nx takes: cubes along x, 1 or more\n");
}

TEST_F(Program, ADeckNameCutByACommentIsRefused)
{
    struct line {
        const char* deck_line;
        const char* error; // empty: the run goes on and writes written
        const char* written;
    };
    const line cases[] = {
        {"preview = run#2.png\n",
         "error: c.deck:9: preview = run#2.png: a comment starts at \"#\" and leaves the name \"run\"; a name in a "
         "deck "
         "cannot hold \"#\" or \"//\" (give it with -s), and a comment after one needs a space before it\n",
         ""},
        {"preview = sub//pic.png\n",
         "error: c.deck:9: preview = sub//pic.png: a comment starts at \"//\" and leaves the name \"sub\"; a name in a "
         "deck cannot hold \"#\" or \"//\" (give it with -s), and a comment after one needs a space before it\n",
         ""},
        {"preview = p.png// the picture\n",
         "error: c.deck:9: preview = p.png// the picture: a comment starts at \"//\" and leaves the name \"p.png\"; a "
         "name in a deck cannot hold \"#\" or \"//\" (give it with -s), and a comment after one needs a space before "
         "it\n",
         ""},
        {"preview = p.png # the picture\n", "", "p.png"},
        {"preview = p.png\t// the picture\n", "", "p.png"},
        // A later line or a -s option gives the name the run takes.
        {"preview = run#2.png\npreview = q.png\n", "", "q.png"},
    };
    ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
    write("run", "not a picture\n");
    for (const line& c : cases) {
        SCOPED_TRACE(c.deck_line);
        write("c.deck", std::string(picture_deck) + "# the picture\n" + c.deck_line);
        for (const char* quiet : {"", "-q "}) {
            const run_result r = run(std::string(quiet) + "c.deck");
            EXPECT_EQ(stderr_, c.error);
            EXPECT_EQ(r.status, c.error[0] == '\0' ? 0 : 2);
            EXPECT_EQ(contents("run"), "not a picture\n");
            if (c.written[0] != '\0') {
                EXPECT_TRUE(is_png(contents(c.written)));
                std::remove((dir_ + "/" + c.written).c_str());
            }
            EXPECT_EQ(files(), (names{"c.deck", "run", "sub"}));
        }
    }
    write("c.deck", std::string(picture_deck) + "# the picture\npreview = run#2.png\n");
    const run_result r = run("-q -s preview=q.png c.deck");
    EXPECT_EQ(r.status, 0) << stderr_;
    EXPECT_TRUE(is_png(contents("q.png")));
    // A value that is no name keeps the deck's rule: the comment is cut off.
    write("n.deck", "Nx = 4#four\nNy = 4//four\nNz = 4\noperatingmode = 0\nverbosity = 1\n");
    const run_result n = run("n.deck");
    EXPECT_EQ(n.status, 0) << stderr_;
    EXPECT_EQ(stderr_, "");
    EXPECT_NE(n.out.find("  grid      4 x 4 x 4 = 64 cubes\n"), std::string::npos) << n.out;
}

TEST_F(Program, SkippedDeckLinesAreWarnedOfByNumber)
{
    write("s.deck", "[mesh]\nNx 48\nNy = 5 # five\n= 5\r\nNz =\n   \n# only a comment\n// and another\n"
                    "operatingmode = 0\nverbosity = 1\n");
    const std::string warnings = "warning: s.deck:1: \"[mesh]\" is a section line, which a deck does not have; the "
                                 "line is skipped\n"
                                 "warning: s.deck:2: \"Nx 48\" has no \"=\"; the line is skipped\n"
                                 "warning: s.deck:4: \"= 5\" has no key before \"=\"; the line is skipped\n"
                                 "warning: s.deck:5: \"Nz =\" has no value after \"=\"; the line is skipped\n";
    for (const char* quiet : {"", "-q "}) {
        const run_result r = run(std::string(quiet) + "s.deck");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(stderr_, warnings);
        if (quiet[0] == '\0') {
            EXPECT_NE(r.out.find("  grid      32 x 5 x 32 = 5120 cubes\n"), std::string::npos) << r.out;
        }
    }
    // Many skipped lines: the first few by number, then how many more.
    std::string many = "operatingmode = 0\n";
    for (int i = 0; i < 12; ++i) many += "word" + std::to_string(i) + "\n";
    write("m.deck", many);
    const run_result r = run("-q m.deck");
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> lines = lines_of(stderr_);
    ASSERT_EQ(lines.size(), 9u) << stderr_;
    EXPECT_EQ(lines[0], "warning: m.deck:2: \"word0\" has no \"=\"; the line is skipped");
    EXPECT_EQ(lines[8], "warning: m.deck: 4 more lines without a key = value are skipped");
}

} // namespace
