/*
 * Checks reading and writing of text files and the parsing of numbers from text. The two reader
 * helpers write given bytes to a temporary file, run one reader over it and return what it left in
 * an output that already held something. One table feeds the same bytes to both, which brings out
 * where they differ on line ends, long lines and a byte-order mark. Further tests cover failures,
 * with captured stderr and result codes, then the size limit, NUL bytes and writing.
 */
#include "qorstring/qorstring4_class.hpp"
#include "qorstring/qorstring4_portability.hpp"
#include "qorstring_test_util.hpp"
#include "testsupport/stderr_capture.hpp"
#include "testsupport/temp_file.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using qor::qorarray;
using qor::qorstring;
using qorcu_test::captured_stderr;
using qorstring_test::qlist;
using qorstring_test::str;
using qorstring_test::strs;
using list = std::vector<std::string>;

using qorcu_test::temp_file;

// The list goes in with one entry, so the result shows that freadlines appends and does not clear,
// unlike the in-place split functions.
list read_lines(const std::string& bytes)
{
    const temp_file file(bytes);
    std::FILE* f = std::fopen(file.path().c_str(), "r");
    qorarray<qorstring> lines = qlist({"kept"});
    qor::freadlines(f, &lines);
    std::fclose(f);
    return strs(lines);
}

// Returns the text and hands the result code out through the pointer. The text starts as
// "prefix|", which shows that reading appends.
std::string read_text(const std::string& bytes, int* result)
{
    const temp_file file(bytes);
    qorstring text("prefix|");
    *result = qor::readtextfile(qorstring(file.path().c_str()), &text);
    return str(text);
}

TEST(text_files, readtextfile_and_freadlines_edge_cases)
{
    // Longer than one piece of freadlines, which holds at most 7999 characters: 9000 comes back as
    // 7999 and 1001. readtextfile returns the same line whole.
    const std::string long_line(9000, 'x');
    struct row {
        const char* name;
        std::string bytes;
        std::string text; // readtextfile: after the "prefix|" already in the output
        list lines;       // freadlines: after the "kept" already in the list
    };
    // readtextfile ends a line at LF, CR LF or a lone CR, writes each end as LF and adds a missing
    // last one, except for an empty file. freadlines splits at LF only and drops one CR at the end
    // of a line: "a\r\r\n" gives "a\r". After a final LF it adds one more empty entry, so an empty
    // file yields one entry too. Only readtextfile removes the byte-order mark, and only at the
    // start.
    const row rows[] = {
        {"CR LF", "a\r\nb\r\n", "a\nb\n", {"a", "b", ""}},
        {"no final newline", "a\nb", "a\nb\n", {"a", "b"}},
        {"empty file", "", "", {""}},
        {"LF endings", "a\nb\n", "a\nb\n", {"a", "b", ""}},
        {"blank lines", "\n\n", "\n\n", {"", "", ""}},
        {"lone CR ends a line", "a\rb\n", "a\nb\n", {"a\rb", ""}},
        {"CR then CR LF", "a\r\r\n", "a\n\n", {"a\r", ""}},
        {"lone CR last", "a\rb\r", "a\nb\n", {"a\rb"}},
        {"byte-order mark dropped", "\xEF\xBB\xBFNx = 5\n", "Nx = 5\n", {"\xEF\xBB\xBFNx = 5", ""}},
        {"byte-order mark only at the start", "a\n\xEF\xBB\xBF\n", "a\n\xEF\xBB\xBF\n", {"a", "\xEF\xBB\xBF", ""}},
        {"9000-byte line", long_line + "\n", long_line + "\n", {std::string(7999, 'x'), std::string(1001, 'x'), ""}},
        {"long last line without newline",
         long_line + "Nx = 5",
         long_line + "Nx = 5\n",
         {std::string(7999, 'x'), std::string(1001, 'x') + "Nx = 5"}},
    };
    for (const row& r : rows) {
        int result = 0;
        EXPECT_EQ(read_text(r.bytes, &result), "prefix|" + r.text) << r.name;
        // An empty file counts as success, so the code cannot be used to ask whether any text was
        // read.
        EXPECT_EQ(result, 1) << r.name;
        list expected{"kept"};
        expected.insert(expected.end(), r.lines.begin(), r.lines.end());
        EXPECT_EQ(read_lines(r.bytes), expected) << r.name;
    }
}

TEST(text_files, freadline_reads_one_piece_at_a_time)
{
    const temp_file file("first\r\nsecond");
    std::FILE* f = std::fopen(file.path().c_str(), "r");
    // Old content shows that freadline replaces the line, where freadlines and readtextfile
    // append.
    qorstring line("old");
    qor::freadline(f, &line);
    EXPECT_EQ(str(line), "first");
    qor::freadline(f, &line);
    EXPECT_EQ(str(line), "second");
    // The last line has no LF, so reading it already ran into the end of the file. The next call
    // then finds nothing and must empty the line.
    EXPECT_NE(std::feof(f), 0);
    line = "old";
    qor::freadline(f, &line);
    EXPECT_EQ(str(line), "");
    // These calls pass by returning; a null stream or output must not be used.
    qor::freadline(nullptr, &line);
    qor::freadline(f, nullptr);
    qor::freadlines(f, nullptr);
    qor::freadtxtfile(f, nullptr);
    std::fclose(f);
}

TEST(text_files, missing_file_is_reported)
{
    qorstring text("unchanged");
    // Starts at the success value, so the 0 checked below must come from the call. The codes are 1
    // for success, 0 for a file that cannot be opened and -1 for one that opens but fails later.
    int result = 1;
    const std::string out =
        captured_stderr([&] { result = qor::readtextfile(qorstring("/nonexistent/qorstring/deck.txt"), &text); });
    EXPECT_EQ(out, "readtextfile: could not open /nonexistent/qorstring/deck.txt for reading.\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(str(text), "unchanged");
}

TEST(text_files, a_directory_fails_the_read)
{
    // It opens, but cannot be read: no text, and a failure rather than an empty file.
    qorstring text("unchanged");
    int result = 0;
    const std::string out = captured_stderr([&] { result = qor::readtextfile(qorstring("/tmp"), &text); });
    EXPECT_EQ(out, "readtextfile: could not read /tmp: Is a directory.\n");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(str(text), "unchanged");
    // The stream readers keep treating a read error as the end.
    std::FILE* f = std::fopen("/tmp", "r");
    // Stops the test here if the open failed, before a null stream reaches fclose.
    ASSERT_NE(f, nullptr);
    qorarray<qorstring> lines;
    qor::freadlines(f, &lines);
    std::fclose(f);
    // Same result as for an empty file, so a caller of freadlines cannot tell a read error from
    // one.
    EXPECT_EQ(strs(lines), (list{""}));
}

TEST(text_files, size_limit)
{
    // Eleven bytes, counting the newline.
    const temp_file file("0123456789\n");
    struct row {
        long max;
        int result;
        std::string out;
    };
    // The limit is inclusive: 11 bytes pass a limit of 11 and fail one of 10. Zero means no limit.
    const row rows[] = {
        {11, 1, ""},
        {0, 1, ""},
        {10, -1, "readtextfile: " + file.path() + " is larger than 10 bytes.\n"},
    };
    for (const row& r : rows) {
        qorstring text("unchanged|");
        int result = 0;
        const std::string out =
            captured_stderr([&] { result = qor::readtextfile(qorstring(file.path().c_str()), &text, r.max, nullptr); });
        EXPECT_EQ(result, r.result) << r.max;
        EXPECT_EQ(out, r.out) << r.max;
        // On failure nothing is appended, not even the part that would have fitted.
        EXPECT_EQ(str(text), r.result == 1 ? "unchanged|0123456789\n" : "unchanged|") << r.max;
    }
    // A stream without end stops at the limit.
    qorstring text;
    int result = 0;
    const std::string out =
        captured_stderr([&] { result = qor::readtextfile(qorstring("/dev/zero"), &text, 1 << 20, nullptr); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out, "readtextfile: /dev/zero is larger than 1048576 bytes.\n");
    EXPECT_EQ(text.length, 0);
}

TEST(text_files, nul_bytes_are_reported_and_kept)
{
    // The length is needed because a string built from the bare literal would end at the NUL.
    const temp_file with(std::string("a\0b\n", 4));
    const temp_file without("ab\n");
    bool had_nul = false;
    qorstring text;
    EXPECT_EQ(qor::readtextfile(qorstring(with.path().c_str()), &text, 0, &had_nul), 1);
    EXPECT_TRUE(had_nul);
    EXPECT_EQ(text.length, 4);
    EXPECT_EQ(std::string(text.cstring, 4), std::string("a\0b\n", 4));
    // The flag is still true from the call before, so this also checks that it is reset when no
    // NUL is found.
    EXPECT_EQ(qor::readtextfile(qorstring(without.path().c_str()), &text, 0, &had_nul), 1);
    EXPECT_FALSE(had_nul);
}

TEST(text_files, fwritelines)
{
    const temp_file file("");
    std::FILE* f = std::fopen(file.path().c_str(), "w");
    qorarray<qorstring> lines = qlist({"a", "b"});
    qor::fwritelines(f, &lines);
    // Closing flushes the buffered output, so it has to come before the contents are compared.
    std::fclose(f);
    // The newline goes between entries, not after the last one.
    EXPECT_EQ(file.contents(), "a\nb");

    f = std::fopen(file.path().c_str(), "w");
    qorstring text("x\r\ny\n");
    // A single string is written as it is, with its CR LF kept and nothing added. The empty list
    // and the null arguments after it must write nothing.
    qor::fwritelines(f, &text);
    qorarray<qorstring> none;
    qor::fwritelines(f, &none);
    qor::fwritelines(f, static_cast<qorstring*>(nullptr));
    qor::fwritelines(f, static_cast<qorarray<qorstring>*>(nullptr));
    std::fclose(f);
    EXPECT_EQ(file.contents(), "x\r\ny\n");
}

TEST(number_parsing, qorstrtonum_and_isvalidnumber)
{
    struct row {
        const char* text;
        bool valid;
        double value; // NaN where invalid
    };
    const double nan = std::nan("");
    // Leading whitespace is skipped and text after the number is ignored, so "1-2" gives 1 and
    // "1e" gives 1. Hexadecimal works, "0x1p3" being 1 times 2 to the power 3, but "0x" without a
    // digit is invalid and not 0. A value too large for a double is still valid and becomes
    // infinity with its sign.
    const row rows[] = {
        {"  12.5xyz", true, 12.5}, {"1e3", true, 1000.0}, {"abc", false, nan},       {"", false, nan},
        {"   ", false, nan},       {"-", false, nan},     {".", false, nan},         {"12abc", true, 12.0},
        {" 3", true, 3.0},         {"  ", false, nan},    {"+1.5", true, 1.5},       {"-9.13E24", true, -9.13e24},
        {"1-2", true, 1.0},        {"1e", true, 1.0},     {"0x1p3", true, 8.0},      {"0x", false, nan},
        {"\t\n7", true, 7.0},      {"e5", false, nan},    {"1e999", true, HUGE_VAL}, {"-1e999", true, -HUGE_VAL},
    };
    for (const row& r : rows) {
        const qorstring s(r.text);
        EXPECT_EQ(s.isvalidnumber(), r.valid) << "'" << r.text << "'";
        const double v = qor::qorstrtonum(r.text);
        // NaN compares unequal to itself, so it needs a test of its own.
        if (std::isnan(r.value)) {
            EXPECT_TRUE(std::isnan(v)) << "'" << r.text << "' gave " << v;
        } else {
            EXPECT_EQ(v, r.value) << "'" << r.text << "'";
        }
        EXPECT_EQ(std::isnan(s.strtonum()), std::isnan(v)) << "'" << r.text << "'";
        if (!std::isnan(v)) {
            EXPECT_EQ(s.strtonum(), v);
        }
    }
    EXPECT_TRUE(std::isnan(qor::qorstrtonum(nullptr)));
    // "nan" is a number the scan accepts, and its value is NaN.
    EXPECT_TRUE(qorstring("nan").isvalidnumber());
    // A NaN result alone therefore does not prove that the text was invalid; isvalidnumber tells
    // the two cases apart.
    EXPECT_TRUE(std::isnan(qor::qorstrtonum("nan")));
}

} // namespace
