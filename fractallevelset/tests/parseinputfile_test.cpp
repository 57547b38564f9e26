/*
 * Runs small input decks through the reader, from file to stored key and value strings to typed
 * fields. Deck text goes into a temporary file; load_inputfile and load_deck turn it into rows,
 * parse_input applies the rows to a parameter record, and the single-value readers are also called
 * on hand-built rows. Records and vectors are compared as text made by show, so one comparison
 * covers every printed field. The load functions return -1 when a deck cannot be read, while
 * parse_input still returns 1 and leaves the record as it was.
 */
#include "fractallevelset/qorcufracls_parseinputfile.hpp"
#include "testsupport/stderr_capture.hpp"
#include "testsupport/stdout_capture.hpp"
#include "testsupport/stream_capture.hpp"
#include "testsupport/temp_file.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

using qorcu_test::captured_stderr;
using qorcu_test::captured_stdout;
using qorcu_test::temp_file;
using qorcuda::cuvec3f;
using qorcuda::fractallevelset::inputpars;
using keylist = qor::qorarray<qor::qorarray<qor::qorstring>>;
using rows = std::vector<std::vector<std::string>>;

// NaN never equals itself, so expectations holding it are compared through the text that show
// prints.
const float fnan = std::numeric_limits<float>::quiet_NaN();
const float finf = std::numeric_limits<float>::infinity();

std::string show(const cuvec3f& v)
{
    char buf[128];
    // Nine significant digits are enough to tell any two different floats apart, which is why
    // -1.2f appears as -1.20000005 in the expected text.
    std::snprintf(buf, sizeof buf, "(%.9g,%.9g,%.9g)", v.x, v.y, v.z);
    return buf;
}

// Every field, so that a comparison also shows what else changed.
std::string show(const inputpars& p)
{
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "xyz_min=%s xyz_max=%s Nx=%d Ny=%d Nz=%d nblockdiv=%d nthreads=%d juliac=%d juliacvec=%s "
                  "power=%.9g operatingmode=%d verbosity=%d",
                  show(p.xyz_min).c_str(), show(p.xyz_max).c_str(), p.Nx, p.Ny, p.Nz, p.nblockdiv, p.nthreads,
                  p.juliac ? 1 : 0, show(p.juliacvec).c_str(), static_cast<double>(p.power), p.operatingmode,
                  p.verbosity);
    return buf;
}

// Copies the rows into standard containers, so that they can be compared as a whole and printed on
// failure.
rows contents(const keylist& list)
{
    rows out;
    for (long i = 0; i < list.size(); ++i) {
        std::vector<std::string> row;
        for (long j = 0; j < list[i].size(); ++j) row.push_back(list[i][j].cstring);
        out.push_back(row);
    }
    return out;
}

// Parses the deck text into a record that starts as `start`.
inputpars parse_deck(const std::string& deck, inputpars start = inputpars())
{
    // The file must have a name here: a temporary object would be destroyed, and its file possibly
    // with it, before parse_input opens the path.
    const temp_file file(deck);
    EXPECT_EQ(qorcuda::fractallevelset::parse_input(file.c_str(), &start), 1);
    return start;
}

TEST(inputpars, defaults)
{
    const inputpars p;
    EXPECT_EQ(show(p), "xyz_min=(-1.20000005,-1.20000005,-1.20000005) xyz_max=(1.20000005,1.20000005,1.20000005) "
                       "Nx=32 Ny=32 Nz=32 nblockdiv=32 nthreads=256 juliac=0 juliacvec=(0,0,0) power=8 "
                       "operatingmode=1 verbosity=0");
    EXPECT_EQ(p.xyz_min.x, -1.2f);
    EXPECT_EQ(p.xyz_max.z, 1.2f);
}

TEST(input_deck, edge_cases)
{
    struct row {
        const char* name;
        std::string deck;
        // The lambdas capture nothing, so they convert to plain function pointers. An empty one
        // states that the deck must leave the record at its defaults.
        void (*expect)(inputpars&); // applied to the defaults
    };
    const row table[] = {
        {"comments and a vector", "Nx = 64\n# a comment line\nxyz_min = (-2, -2, -2) // lower corner\n",
         [](inputpars& p) {
             p.Nx = 64;
             p.xyz_min = cuvec3f(-2, -2, -2);
         }},
        {"repeated key: the later line wins", "Nx = 10\nNy = 7\nNx = 20\n",
         [](inputpars& p) {
             // Rows are applied in file order, so 10 is stored first and then replaced by 20; Ny
             // between them is unaffected.
             p.Nx = 20;
             p.Ny = 7;
         }},
        {"keys are case-sensitive", "nx = 64\nNX = 5\nxyz_MIN = 1 1 1\n", [](inputpars&) {}},
        {"spaces around key and value", "   Ny\t=   48   \n\tNz=9\n",
         [](inputpars& p) {
             p.Ny = 48;
             p.Nz = 9;
         }},
        {"a space inside a key", "N y = 5\nN x= 6\n", [](inputpars&) {}},
        {"values cut at # and //", "Nz = 12#34\nNy = 7//8\nxyz_max = 1 2 # 3\nNx = 5 /* 6 */ // 7\n",
         [](inputpars& p) {
             p.Nz = 12;
             p.Ny = 7;
             // The comment is cut before the numbers are read, so the third number is gone. The
             // missing component becomes 0 and does not keep its default of 1.2.
             p.xyz_max = cuvec3f(1, 2, 0);
             p.Nx = 5;
         }},
        {"Nz = without value is ignored", "Nz =\n", [](inputpars&) {}},
        {"Nz = with a space stores an empty value", "Nz = \n", [](inputpars&) {}},
        {"one number", "xyz_min = 5\n", [](inputpars& p) { p.xyz_min = cuvec3f(5, 0, 0); }},
        {"four numbers", "xyz_min = 1 2 3 4\n", [](inputpars& p) { p.xyz_min = cuvec3f(1, 2, 3); }},
        {"a plus sign separates", "xyz_min = +1.5\n", [](inputpars& p) { p.xyz_min = cuvec3f(1.5f, 0, 0); }},
        {"1-2 is one token", "xyz_min = 1-2\n", [](inputpars& p) { p.xyz_min = cuvec3f(1, 0, 0); }},
        {"vec(1,2,3) gets an e token", "xyz_max = vec(1,2,3)\n", [](inputpars& p) { p.xyz_max = cuvec3f(fnan, 1, 2); }},
        {"brackets, semicolons, exponents", "xyz_max = [1e1; -2.5E-1; .5]\n",
         [](inputpars& p) { p.xyz_max = cuvec3f(10, -0.25f, 0.5f); }},
        {"an empty vector value is the zero vector", "xyz_max = \n", [](inputpars& p) { p.xyz_max = cuvec3f(); }},
        {"a later vector replaces all components", "xyz_min = 1 2 3\nxyz_min = 4\n",
         [](inputpars& p) { p.xyz_min = cuvec3f(4, 0, 0); }},
        {"components beyond the float range", "xyz_min = 1e300 -1e300 1e-50\n",
         [](inputpars& p) { p.xyz_min = cuvec3f(finf, -finf, 0); }},
        {"integers truncate toward zero", "Nx = 64.9\nNy = -3.7\nNz = 7abc\n",
         [](inputpars& p) {
             p.Nx = 64;
             p.Ny = -3;
             // Only the leading number counts, so "7abc" reads as 7, whereas "abc" in a later row
             // has no number and leaves the field alone.
             p.Nz = 7;
         }},
        {"the int range ends", "Nx = 2147483647\nNy = -2147483648.7\nNz = 2147483647.9\n",
         [](inputpars& p) {
             p.Nx = 2147483647;
             // Written as a difference because 2147483648 does not fit an int literal. The deck
             // value -2147483648.7 is accepted since it truncates to the lowest int; -2147483649
             // in the next row is outside the range and is ignored.
             p.Ny = -2147483647 - 1;
             p.Nz = 2147483647;
         }},
        {"integers that are not numbers or out of range are ignored",
         "Nx = abc\nNy = 3e9\nNz = -2147483649\nnblockdiv = inf\nnthreads = nan\nverbosity = 2147483648\n",
         [](inputpars&) {}},
        {"the other integer keys", "nblockdiv = 4\nnthreads = 128\noperatingmode = 3\nverbosity = 2\n",
         [](inputpars& p) {
             p.nblockdiv = 4;
             p.nthreads = 128;
             p.operatingmode = 3;
             p.verbosity = 2;
         }},
        {"juliac = 1", "juliac = 1\n", [](inputpars& p) { p.juliac = true; }},
        {"juliac = false is true", "juliac = false\n", [](inputpars& p) { p.juliac = true; }},
        {"juliac = yes is true", "juliac = yes\n", [](inputpars& p) { p.juliac = true; }},
        {"juliac = 0 is false", "juliac = 1\njuliac = 0\n", [](inputpars&) {}},
        {"juliac = 0.0 is false", "juliac = 1\njuliac = 0.0\n", [](inputpars&) {}},
        {"juliac = -0 is false", "juliac = 1\njuliac = -0\n", [](inputpars&) {}},
        {"last line without newline is applied", "Nx = 64\nNy = 50",
         [](inputpars& p) {
             p.Nx = 64;
             p.Ny = 50;
         }},
        {"a lone CR ends a line", "Nx = 64\rNy = 50\r",
         [](inputpars& p) {
             p.Nx = 64;
             p.Ny = 50;
         }},
        {"a byte-order mark is dropped", "\xEF\xBB\xBFNx = 64\n", [](inputpars& p) { p.Nx = 64; }},
        {"a long comment line stays one line", "# " + std::string(8000, 'c') + " Nx = 5\nNy = 6\n",
         [](inputpars& p) { p.Ny = 6; }},
        {"CR LF line ends", "Nx = 64\r\nNy = 50\r\n",
         [](inputpars& p) {
             p.Nx = 64;
             p.Ny = 50;
         }},
        {"empty deck", "", [](inputpars&) {}},
        {"only comments and blank lines", "# Nx = 1\n// Ny = 2\n\n   \n=\n= 5\n", [](inputpars&) {}},
        {"unknown keys and keys without field", "power = 3\njuliacvec = 1 2 3\nfpars = 1\nfoo = bar\n",
         [](inputpars&) {}},
    };
    for (const row& r : table) {
        // Starts from the defaults and receives the row's edits, so fields the deck does not
        // mention are checked too.
        inputpars expected;
        r.expect(expected);
        std::string out;
        inputpars got;
        // Parsing runs inside the capture because the output must be empty: ignored values and
        // unknown keys produce no message.
        out = qorcu_test::captured_output([&] { got = parse_deck(r.deck); });
        EXPECT_EQ(show(got), show(expected)) << r.name;
        EXPECT_EQ(out, "") << r.name;
    }
}

TEST(input_deck, stored_rows)
{
    struct row {
        const char* name;
        std::string deck;
        rows expected;
    };
    // Whether a row is stored is decided before trimming. "Nz =" has nothing after the equals sign
    // and is dropped, while "Nz = " has a space and is stored with an empty value. Keys behave
    // alike: "= 5" is dropped and "  = 5" is kept with an empty key.
    const row table[] = {
        {"trimmed key and value", "  Nx \t=  64  \n", {{"Nx", "64"}}},
        {"Nz = without value", "Nz =\n", {}},
        {"Nz = with a space", "Nz = \n", {{"Nz", ""}}},
        {"a key of white space", "  = 5\n", {{"", "5"}}},
        {"empty key", "= 5\n", {}},
        {"no equals sign", "Nx 64\n", {}},
        {"further equals signs stay in the value", "a = b = c\n", {{"a", "b = c"}}},
        {"comments",
         "# all comment\nx = 1 # rest\ny = 2 // rest\nz = a#b//c\n//w = 3\n",
         {{"x", "1"}, {"y", "2"}, {"z", "a"}}},
        {"# before //", "u = 1 // a # b\n", {{"u", "1"}}},
        {"file order, repeats kept", "b = 2\na = 1\nb = 3\n", {{"b", "2"}, {"a", "1"}, {"b", "3"}}},
        {"lone CR ends a line", "k = v\rw = 2\n", {{"k", "v"}, {"w", "2"}}},
        {"last line without newline", "a = 1\nb = 2", {{"a", "1"}, {"b", "2"}}},
    };
    for (const row& r : table) {
        const temp_file file(r.deck);
        keylist list;
        int result = 0;
        const std::string out =
            captured_stdout([&] { result = qorcuda::fractallevelset::load_inputfile(file.c_str(), &list); });
        EXPECT_EQ(result, 1) << r.name;
        EXPECT_EQ(out, "") << r.name;
        EXPECT_EQ(contents(list), r.expected) << r.name;
        // Later readers depend on this shape: entry 0 is the key and entry 1 the value, even when
        // one of them is empty.
        for (long i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].size(), 2) << r.name;
    }
}

TEST(input_deck, load_replaces_the_previous_rows)
{
    const temp_file first("a = 1\nb = 2\nc = 3\n");
    const temp_file second("d = 4\n");
    keylist list;
    ASSERT_EQ(qorcuda::fractallevelset::load_inputfile(first.c_str(), &list), 1);
    // Loads into the list that already holds three rows; appending would leave four instead of the
    // one expected.
    ASSERT_EQ(qorcuda::fractallevelset::load_inputfile(second.c_str(), &list), 1);
    EXPECT_EQ(contents(list), (rows{{"d", "4"}}));
}

TEST(input_deck, unreadable_deck)
{
    const char* missing = "/nonexistent/qorcu/deck.txt";
    // Two messages in a fixed order: first from the text reader, then from the parser that called
    // it.
    const std::string messages = std::string("readtextfile: could not open ") + missing +
                                 " for reading.\nparse_input error: could not open " + missing + " for reading.\n";
    keylist list;
    int result = 0;
    std::string out = captured_stderr([&] { result = qorcuda::fractallevelset::load_inputfile(missing, &list); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out, messages);
    EXPECT_EQ(list.size(), 0);

    inputpars pars;
    // A value other than the default, so that a record reset to its defaults is noticed as well as
    // one changed by the failed load.
    pars.Nx = 77;
    out = captured_stderr([&] { result = qorcuda::fractallevelset::parse_input(missing, &pars); });
    // The failure shows in the messages and not in the result: parse_input returns 1 here although
    // the load inside it failed.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, messages);
    inputpars expected;
    expected.Nx = 77;
    EXPECT_EQ(show(pars), show(expected));

    // Without a list to fill, the call ends with this one message; the missing path is not
    // reported, although it is the same one as above.
    out = captured_stderr([&] { result = qorcuda::fractallevelset::load_inputfile(missing, nullptr); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out, "parse_input error: stringpars is NULL\n");

    // A null path is treated as an empty name, which is why the expected text has two spaces after
    // "open".
    out = captured_stderr([&] { result = qorcuda::fractallevelset::parse_input(nullptr, &pars); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "readtextfile: could not open  for reading.\nparse_input error: could not open  for reading.\n");
    EXPECT_EQ(show(pars), show(expected));
}

TEST(input_deck, a_deck_that_cannot_be_read_fails_the_load)
{
    keylist list;
    int result = 0;
    // A directory can be opened but not read, so this takes a different error path from the
    // missing file: a single message carrying the system's reason, with no second line from the
    // parser.
    std::string out = captured_stderr([&] { result = qorcuda::fractallevelset::load_inputfile("/tmp", &list); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out, "readtextfile: could not read /tmp: Is a directory.\n");
    inputpars pars;
    out = captured_stderr([&] { EXPECT_EQ(qorcuda::fractallevelset::parse_input("/tmp", &pars), 1); });
    EXPECT_EQ(out, "readtextfile: could not read /tmp: Is a directory.\n");
    EXPECT_EQ(show(pars), show(inputpars()));
    // This device never reaches an end, so the size limit of 16777216 bytes (16 * 1024 * 1024) is
    // what stops the read.
    out = captured_stderr([&] { result = qorcuda::fractallevelset::load_inputfile("/dev/zero", &list); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out, "readtextfile: /dev/zero is larger than 16777216 bytes.\n");
}

TEST(input_deck, facts_of_a_deck)
{
    struct row {
        const char* name;
        std::string deck;
        bool had_nul;
        // Counts the lines left after dropping blanks and comments, whether or not they form a
        // row. The STL text has three such lines and no rows, which tells a file of the wrong kind
        // from an empty deck.
        long content_lines;
        long rows;
    };
    // The length 9 in the last row is needed because a string built from a plain literal would end
    // at the NUL. The bytes are seven for the first line, then the NUL and a newline; that second
    // line does not count as content.
    const row table[] = {
        {"a deck", "# c\nNx = 4\n\n", false, 1, 1},
        {"comments only", "# c\n  // d\n\n", false, 0, 0},
        {"an STL file", "solid levelset\nfacet normal 0 0 1\nendsolid levelset\n", false, 3, 0},
        {"a NUL byte", std::string("Nx = 4\n\0\n", 9), true, 1, 1},
    };
    for (const row& r : table) {
        const temp_file file(r.deck);
        keylist list;
        qorcuda::fractallevelset::deck_facts facts;
        // A NUL byte is reported through the facts and does not fail the load, so the result is 1
        // for all four decks.
        EXPECT_EQ(qorcuda::fractallevelset::load_deck(file.c_str(), &list, &facts), 1) << r.name;
        EXPECT_EQ(facts.had_nul, r.had_nul) << r.name;
        EXPECT_EQ(facts.content_lines, r.content_lines) << r.name;
        EXPECT_EQ(list.size(), r.rows) << r.name;
    }
}

TEST(input_deck, readers_apply_every_match_and_skip_malformed_rows)
{
    keylist list;
    list.push_back(qor::qorarray<qor::qorstring>()); // a row without key or value
    qor::qorarray<qor::qorstring> lonely;
    lonely.push_back(qor::qorstring("f"));
    list.push_back(lonely); // a key without value
    // With the two malformed rows in front, these land at indices 2, 3 and 4, all under the same
    // key. Each reader walks the whole list, so the last usable value decides.
    for (const char* v : {"1.5", "2.25e1", "x"}) {
        qor::qorarray<qor::qorstring> row;
        row.push_back(qor::qorstring("f"));
        row.push_back(qor::qorstring(v));
        list.push_back(row);
    }
    float f = 3.0f;
    // A key that is not in the list, here "g" and then "F" in the wrong case, leaves the variable
    // at its previous value.
    qorcuda::fractallevelset::parsearch_float(qor::qorstring("g"), &list, &f);
    EXPECT_EQ(f, 3.0f);
    qorcuda::fractallevelset::parsearch_float(qor::qorstring("F"), &list, &f);
    EXPECT_EQ(f, 3.0f);
    // Shortening the length hides the row with "x" without removing it, so the last match is
    // "2.25e1", which is 22.5.
    list.length = 4;
    qorcuda::fractallevelset::parsearch_float(qor::qorstring("f"), &list, &f);
    EXPECT_EQ(f, 22.5f);
    // Makes the last row visible again. For a float, text that is not a number is stored as NaN
    // and replaces the 22.5.
    list.length = 5;
    qorcuda::fractallevelset::parsearch_float(qor::qorstring("f"), &list, &f);
    EXPECT_TRUE(std::isnan(f));
    int i = 9;
    qorcuda::fractallevelset::parsearch_int(qor::qorstring("f"), &list, &i);
    // The integer reader skips "x" where the float reader stored NaN, so the value truncated from
    // 22.5 remains.
    EXPECT_EQ(i, 22);
    bool b = false;
    qorcuda::fractallevelset::parsearch_bool(qor::qorstring("f"), &list, &b);
    // The last row decides again: "x" is not a number equal to zero, so it reads as true, just as
    // "yes" does for juliac.
    EXPECT_TRUE(b);
    cuvec3f v(7, 7, 7);
    qorcuda::fractallevelset::parsearch_cuvec3f(qor::qorstring("f"), &list, &v);
    // "x" contains no number at all, which yields the zero vector. It replaces all three
    // components, including the 22.5 set by the row before.
    EXPECT_EQ(show(v), show(cuvec3f(0, 0, 0)));

    // Null lists and outputs do nothing.
    qorcuda::fractallevelset::parsearch_int(qor::qorstring("f"), nullptr, &i);
    qorcuda::fractallevelset::parsearch_int(qor::qorstring("f"), &list, nullptr);
    qorcuda::fractallevelset::parsearch_float(qor::qorstring("f"), &list, nullptr);
    qorcuda::fractallevelset::parsearch_bool(qor::qorstring("f"), &list, nullptr);
    qorcuda::fractallevelset::parsearch_cuvec3f(qor::qorstring("f"), &list, nullptr);
    // Still 22 from the earlier call, so the null list changed nothing.
    EXPECT_EQ(i, 22);
}

TEST(input_deck, parse_as_cuvec3f)
{
    struct row {
        const char* value;
        cuvec3f expected;
    };
    // A token is a run of digits, signs, points and exponent letters, except that a plus
    // separates. In "vec(1,2,3)" the lone e becomes a token without a number: it yields NaN, takes
    // the first component and pushes the 3 out. "1-2" is one token of which the leading 1 is used,
    // and 1e39 exceeds the float range and becomes infinity.
    const row table[] = {
        {"(-2, -2, -2)", cuvec3f(-2, -2, -2)},
        {"5", cuvec3f(5, 0, 0)},
        {"1 2 3 4", cuvec3f(1, 2, 3)},
        {"+1.5", cuvec3f(1.5f, 0, 0)},
        {"1-2", cuvec3f(1, 0, 0)},
        {"vec(1,2,3)", cuvec3f(fnan, 1, 2)},
        {"", cuvec3f(0, 0, 0)},
        {"abc", cuvec3f(0, 0, 0)},
        {"0.1,0.2;0.3", cuvec3f(0.1f, 0.2f, 0.3f)},
        {"- . 3", cuvec3f(fnan, fnan, 3)},
        {"1e39 -1e39 3.4028235e38", cuvec3f(finf, -finf, 3.4028235e38f)},
    };
    for (const row& r : table) {
        // Compared as text so that expected NaN components can match; a float comparison would
        // fail for them.
        EXPECT_EQ(show(qorcuda::fractallevelset::parse_as_cuvec3f(qor::qorstring(r.value))), show(r.expected))
            << "'" << r.value << "'";
    }
}

} // namespace
