/*
 * Exercises qorstring and the C-buffer helpers: length and terminator rules, access outside the
 * text, comparison, editing, searching, moving and formatting. Tables of rows pair inputs with
 * expected results, and str gives the bytes over the stored length, so padding NULs take part in a
 * comparison. The last test arms allocation failures one by one and captures stderr around the
 * calls, checking both the message and the state left behind. The macro must come before its
 * header so that this file gets only the declarations of the failure injection.
 */
#define QORCU_TEST_NOTHROW_FAILURES_DECLARE_ONLY
#include "testsupport/nothrow_failures.hpp"

#include "qorstring/qorstring4_class.hpp"
#include "qorstring/qorstring4_portability.hpp"
#include "qorstring_test_util.hpp"
#include "testsupport/stderr_capture.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

namespace {

using qor::qorstring;
using qorcu_test::captured_stderr;
using qorcu_test::nothrow_kind;
using qorstring_test::str;

// Captured stderr is compared with these texts as a whole, so a changed word, a missing message or
// an additional one fails the test.
const std::string init_failed = "_qorstring_init error: cstring buffer failed to initialize.\n";
const std::string resize_failed = "debug: qorstring::resize() - failed to allocate.\n";

TEST(qorstring, default_string_owns_one_nul_byte)
{
    const qorstring s;
    EXPECT_EQ(s.size(), 0);
    ASSERT_NE(s.cstring, nullptr);
    EXPECT_EQ(s.cstring[0], 0);
    EXPECT_EQ(s.dummychar, 0);
    // A null text gives an empty string that still owns a buffer, so cstring can be read without a
    // null check after normal construction.
    const qorstring n(static_cast<const char*>(nullptr));
    EXPECT_EQ(n.size(), 0);
    ASSERT_NE(n.cstring, nullptr);
}

// A negative size counts as 0, a smaller one cuts the text, and a larger one pads with NULs that
// count towards the length: "ab" resized to 5 has length 5.
TEST(qorstring, resize_and_shrinktofit)
{
    struct row {
        const char* text;
        int n;
        int length;
        std::string bytes;
    };
    // The padded row passes its size to std::string, because construction from a plain literal
    // would stop at the first NUL.
    const row rows[] = {
        {"abcdef", -5, 0, ""}, {"abcdef", 3, 3, "abc"}, {"ab", 5, 5, std::string("ab\0\0\0", 5)},
        {"ab", 2, 2, "ab"},    {"", 0, 0, ""},
    };
    for (const row& r : rows) {
        qorstring s(r.text);
        EXPECT_EQ(s.resize(r.n), 1);
        EXPECT_EQ(s.length, r.length);
        EXPECT_EQ(str(s), r.bytes) << r.text << " resize " << r.n;
        // The terminator sits at index length, one past the counted bytes, even when the counted
        // bytes contain NULs themselves.
        EXPECT_EQ(s.cstring[s.length], 0);
    }
    qorstring s("ab");
    s.resize(5);
    // Cuts the length back to the first NUL, here from 5 to 2.
    s.shrinktofit();
    EXPECT_EQ(s.length, 2);
    EXPECT_EQ(str(s), "ab");
    s.setall('x', 3);
    EXPECT_EQ(str(s), "xxx");
    s.clear();
    EXPECT_EQ(s.length, 0);
}

TEST(qorstring, out_of_range_access_returns_the_scratch_character)
{
    qorstring s("abc");
    // Index 3 equals the length and still refers to the real buffer, namely its terminator; the
    // scratch character starts to serve at index 4 and below 0.
    EXPECT_EQ(&s.at(3), s.cstring + 3);
    EXPECT_EQ(s[3], 0);
    EXPECT_EQ(&s[1], s.cstring + 1);
    for (int i : {-1, 4, 100}) {
        char& c = s.at(i);
        // The address comparison proves that a bad index yields the member dummychar, so a write
        // through the reference cannot touch the text.
        EXPECT_EQ(&c, &s.dummychar);
        EXPECT_EQ(c, 0);
        c = 'Z';
        EXPECT_EQ(str(s), "abc");
        EXPECT_EQ(s[i], 0); // the non-const form resets it
        // This write is left in the scratch character on purpose: the next at() must read 0 again,
        // and after the last round the const access below must still see 'Y'.
        s[i] = 'Y';
    }
    const qorstring& cs = s;
    EXPECT_EQ(&cs.at(-1), &s.dummychar);
    EXPECT_EQ(cs[-1], 'Y'); // the const form does not reset it
    EXPECT_EQ(cs[2], 'c');
}

TEST(qorstring, equality)
{
    struct row {
        const char* a;
        const char* b;
        bool cs;
        bool equal;
    };
    // With cs false only ASCII letters are folded, so the byte 0xE9 has to match itself. Null and
    // "" count as equal in both modes.
    const row rows[] = {
        {"abc", "ABC", true, false}, {"abc", "ABC", false, true},   {nullptr, "", true, true},
        {"", nullptr, false, true},  {"abc", "abcd", false, false}, {"a\xE9", "A\xE9", false, true},
    };
    for (const row& r : rows) {
        // Despite its name, qorstrneq returns true when the two texts are equal.
        EXPECT_EQ(qor::qorstrneq(r.a, r.b, r.cs), r.equal) << (r.a ? r.a : "null") << " vs " << (r.b ? r.b : "null");
    }
    const qorstring abc("abc");
    EXPECT_FALSE(abc == qorstring("ABC"));
    EXPECT_TRUE(abc != qorstring("ABC"));
    EXPECT_TRUE(abc == qorstring("abc"));
    EXPECT_TRUE(abc == abc);
    EXPECT_TRUE(abc == "abc");
    EXPECT_TRUE(abc != "abd");
    EXPECT_TRUE(qorstring() == static_cast<const char*>(nullptr));
}

TEST(qorstring, byte_wise_order)
{
    struct row {
        const char* a;
        const char* b;
        bool less;
        bool greater;
    };
    // Bytes compare as unsigned values: 0xE9 is 233 and sorts after 'z' (122), even where plain
    // char is signed. Case is not folded, so 'B' (66) comes before 'a' (97), and a prefix sorts
    // before the longer text.
    const row rows[] = {
        {"ab", "abc", true, false}, {"abc", "ab", false, true}, {"B", "a", true, false},
        {"a", "a", false, false},   {"\xE9", "z", false, true}, {"z", "\xE9", true, false},
        {"", "", false, false},     {"", "a", true, false},     {"abd", "abc", false, true},
    };
    for (const row& r : rows) {
        EXPECT_EQ(qorstring(r.a) < qorstring(r.b), r.less) << r.a << " < " << r.b;
        EXPECT_EQ(qorstring(r.a) > qorstring(r.b), r.greater) << r.a << " > " << r.b;
        EXPECT_EQ(qorstring(r.a) < r.b, r.less) << r.a << " < " << r.b;
        EXPECT_EQ(qorstring(r.a) > r.b, r.greater) << r.a << " > " << r.b;
    }
    // The stored length counts, embedded NULs included.
    qorstring padded("ab");
    // Now "ab" plus one NUL, length 3, so the shorter "ab" has to sort first although both look
    // alike as C strings.
    padded.resize(3);
    EXPECT_TRUE(qorstring("ab") < padded);
}

TEST(qorstring, insert_remove_substring)
{
    struct insert_row {
        int pos;
        const char* expected;
    };
    // Positions 0 to the length are accepted, so 3 appends to "abc"; 4 and -1 leave the text as it
    // was.
    const insert_row inserts[] = {{0, "xyabc"}, {1, "axybc"}, {3, "abcxy"}, {4, "abc"}, {-1, "abc"}};
    for (const insert_row& r : inserts) {
        qorstring s("abc");
        s.insert(r.pos, "xy");
        EXPECT_EQ(str(s), r.expected) << "insert(" << r.pos << ")";
        qorstring t("abc");
        t.insert(r.pos, qorstring("xy"));
        EXPECT_EQ(str(t), r.expected) << "insert(" << r.pos << ", qorstring)";
    }

    struct remove_row {
        int a, b;
        const char* expected;
    };
    // The range is half-open: remove(1, 3) drops the bytes at 1 and 2. Bounds outside the text are
    // clamped, so (-2, 2) drops the first two bytes and (4, 100) the last two.
    const remove_row removes[] = {
        {1, 3, "adef"},
        {0, 6, ""},
        {-2, 2, "cdef"},
        {2, 2, "abcdef"},
        {4, 100, "abcd"},
        // outside the callers' contract: nothing is removed
        {8, 10, "abcdef"},
        {4, 2, "abcdef"},
    };
    for (const remove_row& r : removes) {
        qorstring s("abcdef");
        s.remove(r.a, r.b);
        EXPECT_EQ(str(s), r.expected) << "remove(" << r.a << ", " << r.b << ")";
    }
    struct remove_one_row {
        int i;
        const char* expected;
    };
    // Valid indices end at 5 here; unlike insert, removing a single character at the length itself
    // does nothing.
    const remove_one_row ones[] = {{0, "bcdef"}, {5, "abcde"}, {6, "abcdef"}, {7, "abcdef"}, {-1, "abcdef"}};
    for (const remove_one_row& r : ones) {
        qorstring s("abcdef");
        s.remove(r.i);
        EXPECT_EQ(str(s), r.expected) << "remove(" << r.i << ")";
    }

    struct substring_row {
        int a, b;
        const char* expected;
    };
    // Same half-open, clamped range as remove: (2, 100) gives "cdef" and (-3, 2) gives "ab". An
    // inverted range or one past the end gives an empty string.
    const substring_row subs[] = {{2, 100, "cdef"}, {-3, 2, "ab"}, {4, 2, ""}, {0, 6, "abcdef"}, {7, 9, ""}};
    const qorstring s("abcdef");
    for (const substring_row& r : subs) {
        EXPECT_EQ(str(s.substring(r.a, r.b)), r.expected) << "substring(" << r.a << ", " << r.b << ")";
        // Starts with content so that the comparison shows the result replaces the target instead
        // of being appended to it.
        qorstring out("old");
        s.substring(r.a, r.b, &out);
        EXPECT_EQ(str(out), r.expected);
    }
    qorstring self("abcdef");
    // Source and target are the same object, so the piece must be taken before the target's text
    // is overwritten.
    self.substring(1, 4, &self);
    EXPECT_EQ(str(self), "bcd");
}

// For findright the number counts characters skipped at the right end, while the result is still
// an index from the left. findright('c', 1) on "abcabc" looks at "abcab" and returns 2;
// findright("bc", 2) looks at "abca" and returns 1. Negative numbers act like 0 in both
// directions.
TEST(qorstring, searches)
{
    struct row {
        const char* text;
        const char* call;
        int result;
        int got;
    };
    const qorstring t("abcabc");
    const qorstring aaab("aaab"), aab("aab"), abb("abb");
    // The calls run while the table is built; the call column is only a label for the failure
    // message and has to be kept in step with the expression beside it.
    const row rows[] = {
        {"abcabc", "find('C', 0, false)", 2, t.find('C', 0, false)},
        {"abcabc", "find('C', 0, true)", -1, t.find('C', 0, true)},
        {"abcabc", "find('a', 1, true)", 3, t.find('a', 1, true)},
        {"abcabc", "find(\"bc\", 0, true)", 1, t.find("bc", 0, true)},
        {"abcabc", "find(\"bc\", 2, true)", 4, t.find("bc", 2, true)},
        {"abcabc", "find(\"BC\", 0, false)", 1, t.find("BC", 0, false)},
        {"abcabc", "find(\"abc\", 0, true)", 0, t.find("abc", 0, true)},
        {"abcabc", "find(\"cab\", 0, true)", 2, t.find("cab", 0, true)},
        {"abcabc", "find(\"abcabcd\", 0, true)", -1, t.find("abcabcd", 0, true)},
        {"abcabc", "find(qorstring(\"ca\"), 0, true)", 2, t.find(qorstring("ca"), 0, true)},
        {"abcabc", "findright(\"bc\", 0, true)", 4, t.findright("bc", 0, true)},
        {"abcabc", "findright(\"bc\", 2, true)", 1, t.findright("bc", 2, true)},
        {"abcabc", "findright(\"BC\", 0, false)", 4, t.findright("BC", 0, false)},
        {"abcabc", "findright('c', 0, true)", 5, t.findright('c', 0, true)},
        {"abcabc", "findright('c', 1, true)", 2, t.findright('c', 1, true)},
        {"abcabc", "findright('A', 0, false)", 3, t.findright('A', 0, false)},
        {"abcabc", "findright('z', 0, true)", -1, t.findright('z', 0, true)},
        {"abcabc", "findright(qorstring(\"ab\"), 0, true)", 3, t.findright(qorstring("ab"), 0, true)},
        {"aaab", "find(\"aab\", 0, true)", -1, aaab.find("aab", 0, true)},
        {"aab", "find(\"ab\", 0, true)", 1, aab.find("ab", 0, true)},
        {"abb", "findright(\"ab\", 0, true)", -1, abb.findright("ab", 0, true)},
        // empty needles and out-of-contract positions
        {"abcabc", "find(\"\", 2, true)", 3, t.find("", 2, true)},
        {"abcabc", "find(\"\", 6, true)", -1, t.find("", 6, true)},
        {"abcabc", "findright(\"\", 0, true)", -1, t.findright("", 0, true)},
        {"abcabc", "find('a', -4, true)", 0, t.find('a', -4, true)},
        {"abcabc", "find(\"ab\", -4, true)", 0, t.find("ab", -4, true)},
        {"abcabc", "findright('c', -3, true)", 5, t.findright('c', -3, true)},
        {"abcabc", "findright(\"bc\", -3, true)", 4, t.findright("bc", -3, true)},
        {"abcabc", "find(nullptr, 0, true)", 1, t.find(static_cast<const char*>(nullptr), 0, true)},
    };
    for (const row& r : rows) EXPECT_EQ(r.got, r.result) << "'" << r.text << "'." << r.call;
}

TEST(qorstring, character_functions)
{
    struct row {
        char c;
        char upper;
        char lower;
        bool numeric;
    };
    // Case mapping covers ASCII letters only, so 0xE9 and 0xC9 stay unchanged. Both 'e' and 'E'
    // count as numeric for exponents, while '+' does not.
    const row rows[] = {
        {'z', 'Z', 'z', false},          {'a', 'A', 'a', false},          {'Z', 'Z', 'z', false},
        {'E', 'E', 'e', true},           {'e', 'E', 'e', true},           {'-', '-', '-', true},
        {'.', '.', '.', true},           {'7', '7', '7', true},           {'+', '+', '+', false},
        {' ', ' ', ' ', false},          {'{', '{', '{', false},          {'@', '@', '@', false},
        {'\xE9', '\xE9', '\xE9', false}, {'\xC9', '\xC9', '\xC9', false},
    };
    for (const row& r : rows) {
        EXPECT_EQ(qor::toupper(r.c), r.upper) << static_cast<int>(r.c);
        EXPECT_EQ(qor::tolower(r.c), r.lower) << static_cast<int>(r.c);
        EXPECT_EQ(qor::qorstring_ischarnumeric(r.c), r.numeric) << static_cast<int>(r.c);
    }
    // Goes through all 256 byte values, so that bytes from 128 on, negative where char is signed,
    // are covered too. White space is 9 to 13 and 32.
    for (int b = 0; b < 256; ++b) {
        const bool expected = b == 9 || b == 10 || b == 11 || b == 12 || b == 13 || b == 32;
        EXPECT_EQ(qor::qorstring_isspace(static_cast<char>(b)), expected) << b;
    }
    EXPECT_EQ(qor::qorstring_strlen(nullptr), 0);
    EXPECT_EQ(qor::qorstring_strlen("abc"), 3);

    qorstring s("MiXeD 1\xE9");
    // lower() and upper() return changed copies and leave s alone, as the third check shows;
    // tolower() and toupper() change the string itself.
    EXPECT_EQ(str(s.lower()), "mixed 1\xE9");
    EXPECT_EQ(str(s.upper()), "MIXED 1\xE9");
    EXPECT_EQ(str(s), "MiXeD 1\xE9");
    s.toupper();
    EXPECT_EQ(str(s), "MIXED 1\xE9");
    s.tolower();
    EXPECT_EQ(str(s), "mixed 1\xE9");
}

TEST(qorstring, append_and_concatenation)
{
    qorstring s("ab");
    s.append('c');
    s.append("de");
    s.append(qorstring("f"));
    EXPECT_EQ(str(s), "abcdef");
    // Appending a NUL character adds nothing, and the length stays 6.
    s.append('\0');
    EXPECT_EQ(str(s), "abcdef");
    // The argument is the string being changed, so its six characters must be read in full before
    // the buffer is replaced.
    s.append(s);
    EXPECT_EQ(str(s), "abcdefabcdef");
    const qorstring a("x");
    EXPECT_EQ(str(a + qorstring("y")), "xy");
    EXPECT_EQ(str(a + "yz"), "xyz");
    EXPECT_EQ(str(a + 'w'), "xw");
    EXPECT_EQ(str(a), "x");

    // Bytes after an embedded NUL do not survive an insertion.
    qorstring padded("ab");
    padded.resize(4);
    // The x would go in at index 4, behind two NULs, and so is lost with them; the length falls
    // from 4 to 2.
    padded.append("x");
    EXPECT_EQ(str(padded), "ab");
}

TEST(qorstring, copy_move_and_text_assignment)
{
    qorstring padded("ab");
    padded.resize(4);
    // Copies follow the stored length and not the first NUL, so all 4 bytes arrive.
    const qorstring copy(padded);
    EXPECT_EQ(str(copy), std::string("ab\0\0", 4));
    qorstring assigned("zzzzzz");
    assigned = padded;
    EXPECT_EQ(str(assigned), std::string("ab\0\0", 4));
    assigned = "text";
    EXPECT_EQ(str(assigned), "text");
    assigned = static_cast<const char*>(nullptr);
    EXPECT_EQ(str(assigned), "");
    assigned = assigned;
    EXPECT_EQ(str(assigned), "");

    qorstring source("moved");
    // Remembered so that the move can be shown to hand over the buffer itself, not a copy of it.
    char* storage = source.cstring;
    qorstring target(std::move(source));
    EXPECT_EQ(target.cstring, storage);
    EXPECT_EQ(str(target), "moved");
    EXPECT_EQ(source.cstring, nullptr);
    EXPECT_EQ(source.length, 0);
    EXPECT_EQ(source.dummychar, 0);

    qorstring other("other");
    other = std::move(target);
    // After move assignment the source holds a null cstring, not the target's former buffer.
    EXPECT_EQ(str(other), "moved");
    EXPECT_EQ(target.cstring, nullptr);

    // A moved-from string can be reused.
    source.append("a");
    EXPECT_EQ(str(source), "a");
    target.insert(0, "b");
    EXPECT_EQ(str(target), "b");
    qorstring third(std::move(other));
    other = "c";
    EXPECT_EQ(str(other), "c");
    qorstring fourth(std::move(third));
    // third has no buffer at this point, so resize has to allocate a new one and fill it with two
    // NULs.
    EXPECT_EQ(third.resize(2), 1);
    EXPECT_EQ(str(third), std::string("\0\0", 2));
    qorstring fifth(std::move(fourth));
    // Copying a string whose cstring is null gives an ordinary empty string.
    const qorstring from_empty_handed(fourth);
    EXPECT_EQ(str(from_empty_handed), "");
    EXPECT_EQ(str(fifth), "moved");
}

TEST(qorstring, assigning_a_pointer_into_the_own_text)
{
    qorstring s("abcdef");
    // The source pointer lies inside the buffer being assigned to, so the text must be secured
    // before that buffer is changed or released.
    s = s.cstring + 2;
    EXPECT_EQ(str(s), "cdef");
    s = s.cstring;
    EXPECT_EQ(str(s), "cdef");
    // Points at the terminator, which makes the source an empty text.
    s = s.cstring + s.length;
    EXPECT_EQ(str(s), "");
}

TEST(qorstring, sprintf_is_bounded)
{
    struct row {
        int bufsize;
        const char* expected;
    };
    // The size includes the terminator: 4 leaves room for "123", and 7 is the smallest that holds
    // all six digits. Sizes of 1 and less give an empty string, and the result is 0 even when the
    // text was cut.
    const row rows[] = {{4, "123"}, {7, "123456"}, {20, "123456"}, {1, ""}, {0, ""}, {-3, ""}};
    for (const row& r : rows) {
        qorstring s("old");
        EXPECT_EQ(s.sprintf(r.bufsize, "%d", 123456), 0);
        EXPECT_EQ(str(s), r.expected) << "bufsize " << r.bufsize;
    }
    qorstring s("old");
    s.sprintf(0, "abc");
    EXPECT_EQ(str(s), "");
    s.sprintf(10, "%s-%c", "ab", 'z');
    EXPECT_EQ(str(s), "ab-z");
}

TEST(qorstring, bounded_c_buffer_functions)
{
    struct row {
        int n;
        const char* src;
        int result;
        std::string written;
    };
    // The result is the index last written by the copy loop: 3 for "abc" with n = 10, where the
    // NUL was reached, but 2 with n = 4, where the loop ended before it.
    const row rows[] = {
        {4, "abcdef", 2, std::string("abc\0", 4)}, {10, "abc", 3, std::string("abc\0\0\0\0\0\0\0", 10)},
        {1, "abc", 0, std::string("\0", 1)},       {4, "abc", 2, std::string("abc\0", 4)},
        {4, "", 0, std::string("\0\0\0\0", 4)},
    };
    for (const row& r : rows) {
        // Larger than the biggest n in the table, so that dst[n] exists and its '#' can reveal a
        // write past the limit.
        char dst[12];
        std::memset(dst, '#', sizeof dst);
        EXPECT_EQ(qor::qorstrcpy_s(dst, r.n, r.src), r.result) << r.n << " " << r.src;
        EXPECT_EQ(std::string(dst, r.n), r.written) << r.n << " " << r.src;
        EXPECT_EQ(dst[r.n], '#');
    }
    char dst[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(qor::qorstrcpy_s(nullptr, 4, "a"), -2);
    EXPECT_EQ(qor::qorstrcpy_s(dst, 4, nullptr), -1);
    EXPECT_EQ(qor::qorstrcpy_s(dst, 0, "abc"), 0);
    EXPECT_EQ(dst[0], '#');

    char buf[8];
    std::memset(buf, '#', sizeof buf);
    // Returns 6, the length of the whole text, although only three characters and the terminator
    // were written; a result of n or more therefore means the text was cut.
    EXPECT_EQ(qor::qorsprintf_s(buf, 4, "%s", "abcdef"), 6);
    EXPECT_EQ(std::string(buf, 4), std::string("abc\0", 4));
    EXPECT_EQ(buf[4], '#');
    EXPECT_EQ(qor::qorsprintf_s(buf, 8, "%d", 42), 2);
    EXPECT_STREQ(buf, "42");
    EXPECT_EQ(qor::qorsprintf_s(nullptr, 4, "%d", 1), -1);
    EXPECT_EQ(qor::qorsprintf_s(buf, 4, nullptr), -2);
    EXPECT_EQ(buf[0], 0);
    buf[0] = '#';
    // With n = 0 the text is only measured: the result is 3 and the buffer keeps its '#'.
    EXPECT_EQ(qor::qorsprintf_s(buf, 0, "%s", "abc"), 3);
    EXPECT_EQ(buf[0], '#');
}

TEST(qorstring, allocation_failures)
{
    qorcu_test::nothrow_failures_scope scope;

    std::string out = captured_stderr([] {
        // Only one allocation fails, so the constructor is left with a null cstring while the
        // append after it can allocate again.
        qorcu_test::fail_nothrow_allocations(nothrow_kind::array, 1);
        qorstring s;
        EXPECT_EQ(s.cstring, nullptr);
        EXPECT_EQ(s.length, 0);
        s.append("usable");
        EXPECT_EQ(str(s), "usable");
    });
    EXPECT_EQ(out, init_failed);

    qorstring s("abc");
    out = captured_stderr([&] {
        qorcu_test::fail_nothrow_allocations(nothrow_kind::array, 1);
        // Growing to 10 needs a new buffer; when that fails, the old text and its length stay
        // valid.
        EXPECT_EQ(s.resize(10), -1);
    });
    EXPECT_EQ(out, resize_failed);
    EXPECT_EQ(str(s), "abc");

    // Copy and text assignment stop after the failed resize; the target stays as it was.
    const qorstring longer("longer text");
    out = captured_stderr([&] {
        // Each assignment gets its own armed failure, which is why the resize message is expected
        // twice.
        qorcu_test::fail_nothrow_allocations(nothrow_kind::array, 1);
        s = longer;
        qorcu_test::fail_nothrow_allocations(nothrow_kind::array, 1);
        s = "other text";
    });
    EXPECT_EQ(out, resize_failed + resize_failed);
    EXPECT_EQ(str(s), "abc");

    out = captured_stderr([&] {
        // Skips one allocation: the constructor's initial buffer succeeds, then the resize for the
        // longer text fails. The copy is therefore empty but usable, and only the resize message
        // appears.
        qorcu_test::fail_nothrow_allocations(nothrow_kind::array, 1, 1);
        const qorstring copy(longer);
        EXPECT_EQ(str(copy), "");
    });
    EXPECT_EQ(out, resize_failed);

    // insert, remove and sprintf fail silently and leave the string unchanged.
    out = captured_stderr([&] {
        // Built before the failure is armed, so that its own allocations do not use it up; moving
        // it in avoids a copy that could do the same.
        qorstring piece("xy");
        qorcu_test::fail_nothrow_allocations(nothrow_kind::array, 1);
        s.insert(1, std::move(piece));
        qorcu_test::fail_nothrow_allocations(nothrow_kind::array, 1);
        s.remove(0, 1);
        qorcu_test::fail_nothrow_allocations(nothrow_kind::array, 1);
        // sprintf returns 0 here as well, so its result does not reveal the failure; only the
        // unchanged text does.
        EXPECT_EQ(s.sprintf(8, "%d", 5), 0);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(str(s), "abc");
}

} // namespace
