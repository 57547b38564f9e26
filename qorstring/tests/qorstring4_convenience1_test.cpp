/*
 * Checks the string helpers that split, strip, join and select text, and the printed output of
 * three self-tests. Free functions that return a value are compared with literal results in one
 * table; the member forms are then held against those functions, and the pointer forms are run on
 * one reused output list. The self-test checks capture stdout and compare the text byte for byte.
 * The helpers strs and str turn results into standard strings before comparison, so a failure
 * shows up as a difference between ordinary values.
 */
#include "qorstring/qorstring4_convenience1.hpp"
#include "qorstring_test_util.hpp"
#include "testsupport/stdout_capture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using qor::qorarray;
using qor::qorstring;
using qorcu_test::captured_stdout;
using qorstring_test::qlist;
using qorstring_test::str;
using qorstring_test::strs;
using list = std::vector<std::string>;

// Gives the table rows a short way to pass a literal, which matters for calls where the overload
// is then chosen by the type of the separator alone.
qorstring q(const char* s) { return qorstring(s); }

// Splitting on a separator keeps empty pieces at the front and in the middle but drops one empty
// piece at the end: ",a" gives "" and "a", "a," gives just "a", and "variables,," still ends in
// one "". Splitting lines drops nothing, so "a\nb\n" ends in "" and empty text gives one empty
// line, where a comma split of empty text gives no pieces. An empty string separator returns the
// text whole, a null one returns an empty list.
TEST(string_utilities, worked_examples)
{
    // One call with its result. The result is computed while the table is being built, before the
    // loop compares anything.
    struct row {
        const char* call;
        // Functions that return one string are wrapped as a list of one, so they share the
        // comparison with those that return several.
        list got;
        list expected;
    };
    // Has blanks at both ends, a double space and a double tab inside. Stripping the ends must
    // leave the inner runs as they are, while splitting on whitespace must treat a run as one
    // separator and yield no empty pieces.
    const qorstring ws("  a string  with lots\tof\t\twhitespace ");
    // The parts mix plain text, a leading blank, a trailing blank, LF and CR LF. Joining must add
    // or lose none of these.
    const list joined_parts{"this", " is", "a ", "series\n", "of\r\n", "strings."};
    // Built from the same parts, which stay unstripped for the rows that join them with their line
    // ends in place.
    qorarray<qorstring> stripped = qlist(joined_parts);
    // Has to run before the table, since the row that joins the stripped list is evaluated there.
    // It turns "series\n" into "series" and "of\r\n" into "of", so concat_lines then ends each
    // with one LF where the unstripped list yields two.
    qor::stripnewlines(&stripped);
    const char* kernel = "kernellaunch<<<nblocks,nthreads>>>(apples,1.2,pi);";
    // select_between starts after the opening mark, or at the start of the text if there is none,
    // and runs to the closing mark, or to the end. Nested marks stay in: "f(a(b)c)d" gives
    // "a(b)c". A closing mark that stands only before the opening one gives "". path_split prefers
    // '/' to '\', so "a/b\c" splits after "a", and it keeps the root of "/x" as "/". splitalphanum
    // keeps digits, 'e', 'E', '-' and '.', so "vec(1,+2)" yields "e", "1" and "2".
    const row rows[] = {
        {"splitlines multi",
         strs(qor::splitlines(q("a string\nwith multiple\nlines\n\r"))),
         {"a string", "with multiple", "lines", "\r"}},
        {"splitlines a\\nb\\n", strs(qor::splitlines(q("a\nb\n"))), {"a", "b", ""}},
        {"splitlines empty", strs(qor::splitlines(q(""))), {""}},
        {"splitlines CR LF", strs(qor::splitlines(q("a\r\nb\rc\r\r\nd"))), {"a", "b\rc\r\r", "d"}},
        {"split comma",
         strs(qor::split(q(" some, comma, separated,variables,,"), ',')),
         {" some", " comma", " separated", "variables", ""}},
        {"split ,a", strs(qor::split(q(",a"), ',')), {"", "a"}},
        {"split a,", strs(qor::split(q("a,"), ',')), {"a"}},
        {"split empty", strs(qor::split(q(""), ',')), {}},
        {"split no separator", strs(qor::split(q("abc"), ',')), {"abc"}},
        {"split ::",
         strs(qor::split(q(" some:: oddly:: separated:variables::"), "::")),
         {" some", " oddly", " separated:variables"}},
        {"split a::::b", strs(qor::split(q("a::::b"), "::")), {"a", "", "b"}},
        {"split a:::b", strs(qor::split(q("a:::b"), "::")), {"a", ":b"}},
        {"split ::a", strs(qor::split(q("::a"), "::")), {"", "a"}},
        {"split aab on ab", strs(qor::split(q("xaabyab"), "ab")), {"xa", "y"}},
        {"split empty sep", strs(qor::split(q("a:b"), "")), {"a:b"}},
        {"split null sep", strs(qor::split(q("a:b"), static_cast<const char*>(nullptr))), {}},
        {"splitwhitespace", strs(qor::splitwhitespace(ws)), {"a", "string", "with", "lots", "of", "whitespace"}},
        {"splitwhitespace a b", strs(qor::splitwhitespace(q("a b"))), {"a", "b"}},
        {"splitwhitespace blank", strs(qor::splitwhitespace(q(" \t\r\n"))), {}},
        {"stripwhitespace", {str(qor::stripwhitespace(ws))}, {"a string  with lots\tof\t\twhitespace"}},
        {"stripwhitespace blank", {str(qor::stripwhitespace(q(" \t\v\f\r\n")))}, {""}},
        {"stripallwhitespace", {str(qor::stripallwhitespace(ws))}, {"astringwithlotsofwhitespace"}},
        {"splitfirst '.'",
         strs(qor::splitfirst(q("astring.with.separatorchars"), '.')),
         {"astring", "with.separatorchars"}},
        {"splitfirst '.' none",
         strs(qor::splitfirst(q("astring_without_separatorchars"), '.')),
         {"astring_without_separatorchars", ""}},
        {"splitfirst ::",
         strs(qor::splitfirst(q("astring::with::separator:strs"), "::")),
         {"astring", "with::separator:strs"}},
        {"splitfirst :: none",
         strs(qor::splitfirst(q("astring_without_separatorstrs"), "::")),
         {"astring_without_separatorstrs", ""}},
        {"splitfirst empty sep", strs(qor::splitfirst(q("abc"), "")), {"abc", ""}},
        {"splitalphanum",
         strs(qor::splitalphanum(q("1e2e3,45, 6.7E8,-9.13E24 "))),
         {"1e2e3", "45", "6.7E8", "-9.13E24"}},
        {"splitalphanum tuple", strs(qor::splitalphanum(q("-1.5,2.5,3.5"))), {"-1.5", "2.5", "3.5"}},
        {"splitalphanum words", strs(qor::splitalphanum(q("vec(1,+2) - x."))), {"e", "1", "2", "-", "."}},
        {"path_splitext none",
         strs(qor::path_splitext(q("somefilewithoutextension"))),
         {"somefilewithoutextension", ""}},
        {"path_splitext dot", strs(qor::path_splitext(q("somefilewithalittleext."))), {"somefilewithalittleext", "."}},
        {"path_splitext one",
         strs(qor::path_splitext(q("somefilewith.anextension"))),
         {"somefilewith", ".anextension"}},
        {"path_splitext many",
         strs(qor::path_splitext(q("somefilewith.many.extensions"))),
         {"somefilewith.many", ".extensions"}},
        {"path_splitext leading dot", strs(qor::path_splitext(q(".hidden"))), {"", ".hidden"}},
        {"path_splitext dir dot", strs(qor::path_splitext(q("dir.d/file"))), {"dir", ".d/file"}},
        {"path_split none", strs(qor::path_split(q("somepathnoseparators"))), {"", "somepathnoseparators"}},
        {"path_split \\x", strs(qor::path_split(q("\\someotherpath"))), {"", "someotherpath"}},
        {"path_split /x", strs(qor::path_split(q("/someotherpath"))), {"/", "someotherpath"}},
        {"path_split C:\\x", strs(qor::path_split(q("C:\\someotherpath"))), {"C:", "someotherpath"}},
        {"path_split C:\\some\\other\\path",
         strs(qor::path_split(q("C:\\some\\other\\path"))),
         {"C:\\some\\other", "path"}},
        {"path_split /some/other/path", strs(qor::path_split(q("/some/other/path"))), {"/some/other", "path"}},
        {"path_split a/b\\c", strs(qor::path_split(q("a/b\\c"))), {"a", "b\\c"}},
        {"select_between ()",
         {str(qor::select_between(q("arandomtuple = (apples,1.2,pi);"), "(", ")"))},
         {"apples,1.2,pi"}},
        {"select_between no open",
         {str(qor::select_between(q("arandomtuple = {apples,1.2,pi);"), "(", ")"))},
         {"arandomtuple = {apples,1.2,pi"}},
        {"select_between no close",
         {str(qor::select_between(q("arandomtuple = (apples,1.2,pi};"), "(", ")"))},
         {"apples,1.2,pi};"}},
        {"select_between reversed", {str(qor::select_between(q("arandomtuple) = (apples,1.2,pi};"), "(", ")"))}, {""}},
        {"select_between reversed chars",
         {str(qor::select_between(q("arandomtuple) = (apples,1.2,pi};"), '(', ')'))},
         {""}},
        {"select_between chars", {str(qor::select_between(q("f(a(b)c)d"), '(', ')'))}, {"a(b)c"}},
        {"select_between chars no close", {str(qor::select_between(q("f(abc"), '(', ')'))}, {"abc"}},
        {"select_between chars no open", {str(qor::select_between(q("abc)d"), '(', ')'))}, {"abc"}},
        {"select_between <<<>>>", {str(qor::select_between(q(kernel), "<<<", ">>>"))}, {"nblocks,nthreads"}},
        {"select_between empty close",
         {str(qor::select_between(q(kernel), "<<<", ""))},
         {"nblocks,nthreads>>>(apples,1.2,pi);"}},
        {"select_between empty open",
         {str(qor::select_between(q(kernel), "", ">>>"))},
         {"kernellaunch<<<nblocks,nthreads"}},
        {"select_between null open",
         {str(qor::select_between(q(kernel), nullptr, ">>>"))},
         {"kernellaunch<<<nblocks,nthreads"}},
        {"concatenate", {str(qor::concatenate(qlist(joined_parts)))}, {"this isa series\nof\r\nstrings."}},
        {"concat_lines",
         {str(qor::concat_lines(qlist(joined_parts)))},
         {"this\n is\na \nseries\n\nof\r\n\nstrings.\n"}},
        {"concat_lines stripped", {str(qor::concat_lines(stripped))}, {"this\n is\na \nseries\nof\nstrings.\n"}},
        {"concatenate empty", {str(qor::concatenate(qorarray<qorstring>()))}, {""}},
        {"stripnewlines",
         {str(qor::stripnewlines(q("x\r\n\n"))), str(qor::stripnewlines(q("\n\n"))),
          str(qor::stripnewlines(q("a\nb")))},
         {"x", "", "a\nb"}},
    };
    // A mismatch is reported with the name of its row and the loop goes on, so one run lists the
    // failures of the whole table.
    for (const row& r : rows) EXPECT_EQ(r.got, r.expected) << r.call;
}

// Comparing a member with its free function shows only that the two agree. The values themselves
// are pinned by the table above, so a change in behaviour has to be made there.
TEST(string_utilities, member_forms_match_the_free_functions)
{
    // Holds a single ':', a double "::", a dot, both kinds of slash, a bracketed part, blanks and
    // a CR LF, so the calls below have something to split or strip.
    const qorstring s(" a:b::c.d/e\\f (x) \r\n");
    EXPECT_EQ(strs(s.splitlines()), strs(qor::splitlines(s)));
    EXPECT_EQ(strs(s.split(':')), strs(qor::split(s, ':')));
    EXPECT_EQ(strs(s.split("::")), strs(qor::split(s, "::")));
    EXPECT_EQ(strs(s.splitfirst(':')), strs(qor::splitfirst(s, ':')));
    EXPECT_EQ(strs(s.splitfirst("::")), strs(qor::splitfirst(s, "::")));
    EXPECT_EQ(strs(s.splitwhitespace()), strs(qor::splitwhitespace(s)));
    EXPECT_EQ(str(s.stripwhitespace()), str(qor::stripwhitespace(s)));
    EXPECT_EQ(str(s.stripallwhitespace()), str(qor::stripallwhitespace(s)));
    // Only the CR LF goes; the blank before it stays, which separates this from stripping
    // whitespace.
    EXPECT_EQ(str(s.stripnewlines()), " a:b::c.d/e\\f (x) ");
    EXPECT_EQ(strs(s.splitalphanum()), strs(qor::splitalphanum(s)));
    EXPECT_EQ(strs(s.path_splitext()), strs(qor::path_splitext(s)));
    EXPECT_EQ(strs(s.path_split()), strs(qor::path_split(s)));
    EXPECT_EQ(str(s.select_between("(", ")")), "x");
}

// The same list is passed to one call after another. An expected list that holds only the new
// pieces therefore proves that the entries left by the call before were removed.
TEST(string_utilities, in_place_forms_clear_the_output_first)
{
    const qorstring s("a,b\nc,d");
    // Three old entries against two new ones: a call that only overwrote from the front would
    // leave "here" behind.
    qorarray<qorstring> out = qlist({"stale", "entries", "here"});
    qor::splitlines(&s, &out);
    EXPECT_EQ(strs(out), (list{"a,b", "c,d"}));
    // The newline is ordinary text to a comma split, so the middle piece is "b\nc".
    qor::split(&s, ',', &out);
    EXPECT_EQ(strs(out), (list{"a", "b\nc", "d"}));
    // The separator is two characters long and is removed whole, which leaves ",d" after it.
    qor::split(&s, "\nc", &out);
    EXPECT_EQ(strs(out), (list{"a,b", ",d"}));
    // The separator can also be passed as a pointer to a string object; the result must equal that
    // of the ',' split above.
    qorstring sep(",");
    qor::split(&s, &sep, &out);
    EXPECT_EQ(strs(out), (list{"a", "b\nc", "d"}));
    // Leaves the two entries that the null calls below must not disturb, so it has to come right
    // before them.
    qor::splitwhitespace(&s, &out);
    EXPECT_EQ(strs(out), (list{"a,b", "c,d"}));

    // Null arguments leave the output alone.
    qor::split(&s, static_cast<const char*>(nullptr), &out);
    // A null source is not the same as empty text: the list is not even cleared. The form that
    // returns a list has no earlier content to keep, so there a null separator shows up as an
    // empty result.
    qor::split(nullptr, ',', &out);
    qor::splitwhitespace(nullptr, &out);
    qor::splitlines(nullptr, &out);
    // The cast picks the overload that takes a string object, since a bare nullptr would fit the
    // character pointer as well.
    qor::split(&s, static_cast<qorstring*>(nullptr), &out);
    EXPECT_EQ(strs(out), (list{"a,b", "c,d"}));

    // One string goes through both steps in turn. The first removes the blanks at the ends and the
    // second then finds only the inner one.
    qorstring t("  \tpadded text \n");
    qor::stripwhitespace(&t);
    EXPECT_EQ(str(t), "padded text");
    qor::stripallwhitespace(&t);
    EXPECT_EQ(str(t), "paddedtext");
    // Nothing is compared after these three calls; they pass by returning. The casts select the
    // in-place overloads.
    qor::stripwhitespace(static_cast<qorstring*>(nullptr));
    qor::stripallwhitespace(static_cast<qorstring*>(nullptr));
    qor::stripnewlines(static_cast<qorarray<qorstring>*>(nullptr));
}

// What the findright self-test must print, built with std::string.
std::string expected_findright_output()
{
    // Twelve characters, with neither a '.' nor an "FND" in them, so whatever a search finds was
    // put there by an insertion.
    const std::string base = "sdkfjskdfksd";
    // Leaves the string alone when the position lies outside 0 to its current length. Without the
    // test, a negative position would become a huge unsigned one and std::string::insert would
    // throw.
    auto insert = [](std::string& s, int pos, const char* what) {
        if (pos >= 0 && pos <= static_cast<int>(s.size())) s.insert(static_cast<std::size_t>(pos), what);
    };
    // Maps "not found" to -1, the value in the printed text.
    auto idx = [](std::string::size_type p) { return p == std::string::npos ? -1 : static_cast<int>(p); };
    std::string out;
    char line[128];
    // Passes 1 and 2 insert one and two dots, passes 3 and 4 one and two copies of "FND". With 15
    // positions each, that makes 60 printed blocks.
    for (int pass = 1; pass <= 4; ++pass) {
        // Valid positions in the base string are 0 to 12, so -1 and 13 cover a skipped insertion
        // on either side.
        for (int i = -1; i <= 13; ++i) {
            std::string s = base;
            const char* what = pass <= 2 ? "." : "FND";
            insert(s, i, what);
            // The offset counts in the string that the first insertion has already lengthened. For
            // i = 0, ".sdkf..." becomes ".sd.kf...", with dots at 0 and 3. For i = -1 the first
            // insertion is skipped but this one still happens, at 2.
            if (pass == 2) insert(s, i + 3, ".");
            // An offset of 5 clears the three characters just inserted. For i = 3 the copies stand
            // at 3 and 8.
            if (pass == 4) insert(s, i + 5, "FND");
            out += "s = '" + s + "'\n";
            if (pass <= 2) {
                // For single characters the line shows the first position twice and then the last
                // one twice.
                const int f = idx(s.find('.')), r = idx(s.rfind('.'));
                std::snprintf(line, sizeof line, "Found . at (%d,%d,%d,%d)\n", f, f, r, r);
            } else if (pass == 3) {
                std::snprintf(line, sizeof line, "Found . at (%d,%d)\n", idx(s.find("FND")), idx(s.rfind("FND")));
            } else {
                // The last two numbers are fixed at -1 in this pass, whatever was inserted.
                std::snprintf(line, sizeof line, "Found . at (%d,%d,%d,%d)\n", idx(s.find("FND")), idx(s.rfind("FND")),
                              -1, -1);
            }
            out += line;
        }
        // Two blank lines stand between passes and none after the last, which matters because the
        // whole text is compared.
        if (pass < 4) out += "\n\n";
    }
    return out;
}

TEST(string_selftests, findright_prints_every_insertion)
{
    const std::string out = captured_stdout([] { qor::qorstring4_test_findright(); });
    EXPECT_EQ(out, expected_findright_output());
    // These literals do not depend on the generator above, so a mistake shared by it and the
    // self-test would still be noticed. This one is pass 2 with i = 0.
    EXPECT_NE(out.find("s = '.sd.kfjskdfksd'\nFound . at (0,0,3,3)\n"), std::string::npos);
    EXPECT_NE(out.find("s = 'sdkFNDfjFNDskdfksd'\nFound . at (3,8,-1,-1)\n"), std::string::npos);
    // Searching backwards from position 0 can match only at 0, so this tests how the output
    // begins: pass 1 with i = -1, where nothing is inserted.
    EXPECT_EQ(out.rfind("s = 'sdkfjskdfksd'\nFound . at (-1,-1,-1,-1)\n", 0), 0u);
}

TEST(string_selftests, convenience1a_prints_the_worked_results)
{
    // The split results print as index, length and text, so "1:13: with multiple" is the second
    // piece with 13 characters. The lengths make blanks and a lone CR visible, as in "2:10:
    // separated", where the leading blank is counted.
    const std::string expected =
        "0:8: a string\n1:13: with multiple\n2:5: lines\n3:1: \r\n\n\n"
        "0:5:  some\n1:6:  comma\n2:10:  separated\n3:9: variables\n4:0: \n\n\n"
        "0:5:  some\n1:6:  oddly\n2:20:  separated:variables\n\n\n"
        "0:1: a\n1:6: string\n2:4: with\n3:4: lots\n4:2: of\n5:10: whitespace\n"
        "s1 = '  a string  with lots\tof\t\twhitespace '\ns2='a string  with lots\tof\t\twhitespace'\n"
        "s3 = 'astringwithlotsofwhitespace'\n"
        "'astring.with.separatorchars' split: 'astring' 'with.separatorchars'\n"
        "'astring_without_separatorchars' split: 'astring_without_separatorchars' ''\n"
        "'astring::with::separator:strs' split: 'astring' 'with::separator:strs'\n"
        "'astring_without_separatorstrs' split: 'astring_without_separatorstrs' ''\n"
        "path_splitext('somefilewithoutextension') = ['somefilewithoutextension','']\n"
        "path_splitext('somefilewithalittleext.') = ['somefilewithalittleext','.']\n"
        "path_splitext('somefilewith.anextension') = ['somefilewith','.anextension']\n"
        "path_splitext('somefilewith.many.extensions') = ['somefilewith.many','.extensions']\n"
        "path_split('somepathnoseparators') = ['','somepathnoseparators']\n"
        "path_split('\\someotherpath') = ['','someotherpath']\n"
        "path_split('/someotherpath') = ['/','someotherpath']\n"
        "path_split('C:\\someotherpath') = ['C:','someotherpath']\n"
        "path_split('C:\\some\\other\\path') = ['C:\\some\\other','path']\n"
        "path_split('/some/other/path') = ['/some/other','path']\n";
    EXPECT_EQ(captured_stdout([] { qor::qorstring4_test_convenience1a(); }), expected);
}

TEST(string_selftests, convenience1b_prints_the_worked_results)
{
    // Appears three times in the expected text. Adjacent literals are merged before '+' applies,
    // so each '+' has a std::string on one side.
    const std::string kernel = "kernellaunch<<<nblocks,nthreads>>>(apples,1.2,pi);";
    // The order is that of the calls: the number split, the selections, then the joins. In the
    // last two blocks the same parts are joined with and without their own line ends, so
    // "series\n\n" in one becomes "series\n" in the other.
    const std::string expected = "s[0] = '1e2e3'\ns[1] = '45'\ns[2] = '6.7E8'\ns[3] = '-9.13E24'\n"
                                 "s1='arandomtuple = (apples,1.2,pi);'\ns2='apples,1.2,pi'\n"
                                 "s1='arandomtuple = {apples,1.2,pi);'\ns2='arandomtuple = {apples,1.2,pi'\n"
                                 "s1='arandomtuple = (apples,1.2,pi};'\ns2='apples,1.2,pi};'\n"
                                 "s1='arandomtuple) = (apples,1.2,pi};'\ns2=''\n"
                                 "s1='arandomtuple) = (apples,1.2,pi};'\ns2=''\n"
                                 "s1='" +
                                 kernel +
                                 "'\ns2='nblocks,nthreads'\n"
                                 "s1='" +
                                 kernel +
                                 "'\ns2='nblocks,nthreads>>>(apples,1.2,pi);'\n"
                                 "s1='" +
                                 kernel +
                                 "'\ns2='kernellaunch<<<nblocks,nthreads'\n"
                                 "\nconcatenate(sa) = 'this isa series\nof\r\nstrings.'\n---\n"
                                 "\nconcat_lines(sa) = 'this\n is\na \nseries\n\nof\r\n\nstrings.\n'\n----\n"
                                 "\nconcat_lines(sa) = 'this\n is\na \nseries\nof\nstrings.\n'\n----\n";
    EXPECT_EQ(captured_stdout([] { qor::qorstring4_test_convenience1b(); }), expected);
}

} // namespace
