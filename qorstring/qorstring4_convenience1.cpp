/*
 * Splits, trims and joins qorstring text in free functions, to which the class members of the same
 * names forward. Cuts go through substring with an exclusive end index, so a field runs from its
 * first byte up to the separator's position. Functions that cut a string in two return a
 * two-element array whether or not the separator was found. Results are new strings or arrays; the
 * array form of stripnewlines is the one that edits its argument. The test functions at the end
 * print results for reading and check nothing themselves.
 */
#include "qorstring/qorstring4_convenience1.hpp"

#include <cstdio>

namespace qor {

namespace {

// Gives callers exactly two elements, so they can read [0] and [1] without looking at the size.
qorarray<qorstring> pair_of(const qorstring& a, const qorstring& b)
{
    qorarray<qorstring> out;
    out.push_back(a);
    out.push_back(b);
    return out;
}

} // namespace

// Breaks at LF and at CR LF; a CR not followed by LF stays in the line. The piece after the last
// break is added even when empty, so "a\n" gives "a" and "", and an empty string gives one empty
// line.
qorarray<qorstring> splitlines(const qorstring& s)
{
    qorarray<qorstring> out;
    bool aftercr = false;
    int start = 0;
    // Position of the pending CR, used as the exclusive end when LF follows, so that neither byte
    // lands in the line.
    int crpos = 0;
    for (int i = 0; i < s.length; ++i) {
        const char c = s.cstring[i];
        if (!aftercr) {
            if (c == qor_char_cr) {
                aftercr = true;
                crpos = i;
            } else if (c == qor_char_lf) {
                out.push_back(s.substring(start, i));
                start = i + 1;
            }
        } else {
            if (c == qor_char_lf) {
                out.push_back(s.substring(start, crpos));
                start = i + 1;
            }
            // The CR only counts for the byte right after it, so whatever that byte was, the
            // pending state ends here.
            aftercr = false;
        }
    }
    out.push_back(s.substring(start, s.length));
    return out;
}

// Keeps empty fields between separators but adds none after a final one: "a,,b," gives "a", "" and
// "b". An empty string gives an empty array, unlike splitlines.
qorarray<qorstring> split(const qorstring& s, char c)
{
    qorarray<qorstring> out;
    int start = 0;
    for (int i = 0; i < s.length; ++i) {
        if (s.cstring[i] == c) {
            out.push_back(s.substring(start, i));
            start = i + 1;
        }
    }
    if (start < s.length) out.push_back(s.substring(start, s.length));
    return out;
}

// Scans once, with p counting the separator bytes matched so far and candidate marking where that
// match began. With "::" on "a:b::c", the colon at 1 is dropped as a candidate when b follows, the
// match at 3 yields "a:b", and the rest from 5 yields "c".
qorarray<qorstring> split(const qorstring& s, const char* sep)
{
    qorarray<qorstring> out;
    if (sep == nullptr) return out;
    const int m = qorstring_strlen(sep);
    // An empty separator returns the whole string as one field, while a null one above returns no
    // fields. Returning here also keeps the loop from completing a match of zero bytes.
    if (m == 0) {
        out.push_back(s);
        return out;
    }
    bool matching = false;
    int p = 0;
    int fieldstart = 0;
    int candidate = 0;
    int i = 0;
    while (i < s.length) {
        const char c = s.cstring[i];
        if (sep[p] == c) {
            if (!matching) candidate = i;
            matching = true;
            ++p;
        } else if (matching) {
            // Examine the same character again as a first separator character.
            matching = false;
            p = 0;
            // Skips the increment of i. This cannot loop forever, because matching is now false
            // and the second look at the byte either starts a match or moves on.
            continue;
        }
        // Tested right after each byte, so p is back at 0 before sep is read again and the index
        // never passes the last separator byte.
        if (p >= m) {
            const int a = qor::min(qor::max(fieldstart, 0), s.length);
            const int b = qor::max(qor::min(qor::max(candidate, 0), s.length), a);
            out.push_back(s.substring(a, b));
            fieldstart = i + 1;
            p = 0;
            matching = false;
        }
        ++i;
    }
    // A partial separator at the end of the text belongs to this last field; with "::", "a:" stays
    // whole.
    if (fieldstart < s.length) out.push_back(s.substring(fieldstart, s.length));
    return out;
}

// Cuts at the first match only, dropping the separator: "k=v=w" at '=' gives "k" and "v=w".
// Without a match the whole text comes first and the second element is empty.
qorarray<qorstring> splitfirst(const qorstring& s, char c)
{
    const int p = s.find(c, 0, true);
    if (p < 0) return pair_of(s, qorstring());
    return pair_of(s.substring(0, p), s.substring(p + 1, s.length));
}

qorarray<qorstring> splitfirst(const qorstring& s, const char* sep)
{
    const int m = qorstring_strlen(sep);
    // An empty separator is never found.
    const int p = m > 0 ? s.find(sep, 0, true) : -1;
    if (p < 0) return pair_of(s, qorstring());
    return pair_of(s.substring(0, p), s.substring(p + m, s.length));
}

// A run of white space acts as one separator and the ends yield no empty fields, so blank text
// gives an empty array. A start of -1 means the scan is between words.
qorarray<qorstring> splitwhitespace(const qorstring& s)
{
    qorarray<qorstring> out;
    int start = -1;
    for (int i = 0; i < s.length; ++i) {
        const bool space = qorstring_isspace(s.cstring[i]);
        if (!space && start < 0) start = i;
        if (space && start >= 0) {
            out.push_back(s.substring(start, i));
            start = -1;
        }
    }
    if (start >= 0) out.push_back(s.substring(start, s.length));
    return out;
}

qorstring stripwhitespace(const qorstring& s)
{
    int start = 0;
    while (start < s.length && qorstring_isspace(s.cstring[start])) ++start;
    // The backward scan stops at start, so all-blank text ends with start equal to end and an
    // empty range.
    int end = s.length;
    while (end > start && qorstring_isspace(s.cstring[end - 1])) --end;
    return s.substring(start, end);
}

// Counts the kept bytes first so that one resize fits the result exactly; the string has no spare
// capacity to grow into. The second pass must use the same test, or j would not end at n.
qorstring stripallwhitespace(const qorstring& s)
{
    qorstring out;
    int n = 0;
    for (int i = 0; i < s.length; ++i)
        if (!qorstring_isspace(s.cstring[i])) ++n;
    if (out.resize(n) != qorstring_success) return out;
    int j = 0;
    for (int i = 0; i < s.length; ++i)
        if (!qorstring_isspace(s.cstring[i])) out.cstring[j++] = s.cstring[i];
    return out;
}

// Removes any mix of CR and LF at the end, so "a\n\r\n" becomes "a"; spaces and inner line breaks
// stay.
qorstring stripnewlines(const qorstring& s)
{
    int end = s.length;
    while (end > 0 && (s.cstring[end - 1] == qor_char_cr || s.cstring[end - 1] == qor_char_lf)) --end;
    return s.substring(0, end);
}

void stripnewlines(qorarray<qorstring>* a)
{
    if (a == nullptr) return;
    for (long i = 0; i < a->size(); ++i) (*a)[i] = stripnewlines((*a)[i]);
}

// Collects runs of the bytes qorstring_ischarnumeric accepts, not of letters and digits. A run is
// not checked to be a number: "3-4" stays one token, "apple" yields "e", and "1e+5" splits at the
// plus into "1e" and "5".
qorarray<qorstring> splitalphanum(const qorstring& s)
{
    qorarray<qorstring> out;
    int start = -1;
    for (int i = 0; i < s.length; ++i) {
        const bool numeric = qorstring_ischarnumeric(s.cstring[i]);
        if (numeric && start < 0) start = i;
        if (!numeric && start >= 0) {
            out.push_back(s.substring(start, i));
            start = -1;
        }
    }
    if (start >= 0) out.push_back(s.substring(start, s.length));
    return out;
}

// The dot stays with the second part, so joining both parts restores the input: "a.b.c" gives
// "a.b" and ".c". A name ending in a dot gives "." as its extension.
qorarray<qorstring> path_splitext(const qorstring& s)
{
    const int d = s.findright('.', 0, true);
    if (d < 0) return pair_of(s, qorstring());
    return pair_of(s.substring(0, d), s.substring(d, s.length));
}

qorarray<qorstring> path_split(const qorstring& s)
{
    const int p = s.findright('/', 0, true);
    const int q = s.findright('\\', 0, true);
    // A slash takes precedence over any backslash, so "a/b\\c" splits after "a". A slash at
    // position 0 is kept as the head, which tells "/x" apart from a bare "x" with its empty head.
    if (p >= 0) return pair_of(p == 0 ? qorstring("/") : s.substring(0, p), s.substring(p + 1, s.length));
    if (q < 0) return pair_of(qorstring(), s);
    return pair_of(s.substring(0, q), s.substring(q + 1, s.length));
}

// Takes the text from the first open to the last close, so nested pairs stay inside: "f(g(x),y)"
// gives "g(x),y". A missing open leaves a at -1, which makes the start 0; a missing close selects
// to the end.
qorstring select_between(const qorstring& s, char open, char close)
{
    const int a = s.find(open, 0, true);
    int b = s.findright(close, 0, true);
    if (b < 0) b = s.length;
    return s.substring(a + 1, b);
}

qorstring select_between(const qorstring& s, const char* open, const char* close)
{
    const int lo = qorstring_strlen(open);
    const int lc = qorstring_strlen(close);
    int a = -1;
    int b = -1;
    if (lo > 0) a = s.find(open, 0, true);
    if (lc > 0) b = s.findright(close, 0, true);
    // Makes a + lo come to 0, so a missing or empty open selects from the start. When "<<<" is
    // found at 12, the start is 12 + 3 = 15.
    if (a < 0) a = -lo;
    if (b < 0) b = s.length;
    return s.substring(a + lo, b);
}

qorstring concatenate(const qorarray<qorstring>& a)
{
    qorstring out;
    for (long i = 0; i < a.size(); ++i) out.append(a[i]);
    return out;
}

// Puts LF after the last element too, so splitlines on the result of "a" and "b" gives a third,
// empty line.
qorstring concat_lines(const qorarray<qorstring>& a)
{
    qorstring out;
    for (long i = 0; i < a.size(); ++i) {
        out.append(a[i]);
        out.append("\n");
    }
    return out;
}

// The qor:: prefix in these forwarders is required: inside a member function the plain name finds
// the member and hides the free function.
qorarray<qorstring> qorstring::splitlines() const { return qor::splitlines(*this); }
qorarray<qorstring> qorstring::split(char c) const { return qor::split(*this, c); }
qorarray<qorstring> qorstring::split(const char* sep) const { return qor::split(*this, sep); }
qorarray<qorstring> qorstring::splitfirst(char c) const { return qor::splitfirst(*this, c); }
qorarray<qorstring> qorstring::splitfirst(const char* sep) const { return qor::splitfirst(*this, sep); }
qorarray<qorstring> qorstring::splitwhitespace() const { return qor::splitwhitespace(*this); }
qorstring qorstring::stripwhitespace() const { return qor::stripwhitespace(*this); }
qorstring qorstring::stripallwhitespace() const { return qor::stripallwhitespace(*this); }
qorstring qorstring::stripnewlines() const { return qor::stripnewlines(*this); }
qorarray<qorstring> qorstring::splitalphanum() const { return qor::splitalphanum(*this); }
qorarray<qorstring> qorstring::path_splitext() const { return qor::path_splitext(*this); }
qorarray<qorstring> qorstring::path_split() const { return qor::path_split(*this); }
qorstring qorstring::select_between(const char* open, const char* close) const
{
    return qor::select_between(*this, open, close);
}

namespace {

void print_list(const qorarray<qorstring>& a)
{
    // The length is printed beside the text because %s stops at a NUL byte that the length would
    // still count.
    for (long i = 0; i < a.size(); ++i) std::printf("%d:%d: %s\n", static_cast<int>(i), a[i].length, a[i].cstring);
}

void print_findright_pass(int pass)
{
    const qorstring base("sdkfjskdfksd");
    // The range goes one past each valid insert position. At 13, one beyond the 12-byte base,
    // nothing is inserted and the searches have no match to find.
    for (int i = -1; i <= base.length + 1; ++i) {
        qorstring s(base);
        if (pass <= 2) {
            s.insert(i, ".");
            // The first dot is already in place, so two base characters lie between the dots; i +
            // 5 below leaves the same gap after a three-byte "FND". At i = -1 only this second
            // insert takes effect.
            if (pass == 2) s.insert(i + 3, ".");
        } else {
            s.insert(i, "FND");
            if (pass == 4) s.insert(i + 5, "FND");
        }
        std::printf("s = '%s'\n", s.cstring);
        // The character and string searches should print equal indexes for a one-byte pattern.
        // Pass 4 also looks for "FNF", which shares two bytes with the inserted text but never
        // occurs.
        if (pass <= 2)
            std::printf("Found . at (%d,%d,%d,%d)\n", s.find('.'), s.find("."), s.findright('.'), s.findright("."));
        else if (pass == 3)
            std::printf("Found . at (%d,%d)\n", s.find("FND"), s.findright("FND"));
        else
            std::printf("Found . at (%d,%d,%d,%d)\n", s.find("FND"), s.findright("FND"), s.find("FNF"),
                        s.findright("FNF"));
    }
}

void print_splitfirst(const char* text, char c)
{
    const qorstring s(text);
    const qorarray<qorstring> p = splitfirst(s, c);
    std::printf("'%s' split: '%s' '%s'\n", s.cstring, p[0].cstring, p[1].cstring);
}

void print_splitfirst(const char* text, const char* sep)
{
    const qorstring s(text);
    const qorarray<qorstring> p = splitfirst(s, sep);
    std::printf("'%s' split: '%s' '%s'\n", s.cstring, p[0].cstring, p[1].cstring);
}

void print_selected(const qorstring& s, const qorstring& r) { std::printf("s1='%s'\ns2='%s'\n", s.cstring, r.cstring); }

} // namespace

void qorstring4_test_findright()
{
    for (int pass = 1; pass <= 4; ++pass) {
        print_findright_pass(pass);
        if (pass < 4) std::puts("\n");
    }
}

void qorstring4_test_convenience1a()
{
    // Gives four entries, the last holding just the CR, since LF CR is not a line-ending pair.
    print_list(splitlines(qorstring("a string\nwith multiple\nlines\n\r")));
    std::puts("\n");
    // Five entries: the doubled comma yields one empty field and the final comma adds nothing.
    print_list(split(qorstring(" some, comma, separated,variables,,"), ','));
    std::puts("\n");
    print_list(split(qorstring(" some:: oddly:: separated:variables::"), "::"));
    std::puts("\n");
    const qorstring ws("  a string  with lots\tof\t\twhitespace ");
    print_list(splitwhitespace(ws));
    // The temporary string lives until the end of the full expression, so its cstring is valid
    // during the printf call but must not be kept.
    std::printf("s1 = '%s'\ns2='%s'\n", ws.cstring, stripwhitespace(ws).cstring);
    std::printf("s3 = '%s'\n", stripallwhitespace(ws).cstring);

    print_splitfirst("astring.with.separatorchars", '.');
    print_splitfirst("astring_without_separatorchars", '.');
    print_splitfirst("astring::with::separator:strs", "::");
    print_splitfirst("astring_without_separatorstrs", "::");

    const char* const exts[] = {"somefilewithoutextension", "somefilewithalittleext.", "somefilewith.anextension",
                                "somefilewith.many.extensions"};
    for (const char* e : exts) {
        const qorarray<qorstring> p = path_splitext(qorstring(e));
        std::printf("path_splitext('%s') = ['%s','%s']\n", e, p[0].cstring, p[1].cstring);
    }
    const char* const paths[] = {"somepathnoseparators", "\\someotherpath",       "/someotherpath",
                                 "C:\\someotherpath",    "C:\\some\\other\\path", "/some/other/path"};
    for (const char* e : paths) {
        const qorarray<qorstring> p = path_split(qorstring(e));
        std::printf("path_split('%s') = ['%s','%s']\n", e, p[0].cstring, p[1].cstring);
    }
}

void qorstring4_test_convenience1b()
{
    const qorarray<qorstring> tokens = splitalphanum(qorstring("1e2e3,45, 6.7E8,-9.13E24 "));
    for (long i = 0; i < tokens.size(); ++i) std::printf("s[%d] = '%s'\n", static_cast<int>(i), tokens[i].cstring);

    qorstring s("arandomtuple = (apples,1.2,pi);");
    print_selected(s, s.select_between("(", ")"));
    // The opening parenthesis is absent here, so the selection starts at the beginning; the next
    // text lacks the closing one and runs to the end.
    s = "arandomtuple = {apples,1.2,pi);";
    print_selected(s, select_between(s, "(", ")"));
    s = "arandomtuple = (apples,1.2,pi};";
    print_selected(s, select_between(s, "(", ")"));
    // The closing parenthesis at 12 comes before the opening one at 16, so substring receives a
    // start of 17 and an end of 12.
    s = "arandomtuple) = (apples,1.2,pi};";
    print_selected(s, select_between(s, "(", ")"));
    print_selected(s, select_between(s, '(', ')'));
    s = "kernellaunch<<<nblocks,nthreads>>>(apples,1.2,pi);";
    print_selected(s, select_between(s, "<<<", ">>>"));
    // An empty delimiter stands for that edge of the text: this selects from 15 to the end, the
    // next call from 0 up to ">>>" at 31.
    print_selected(s, select_between(s, "<<<", ""));
    print_selected(s, s.select_between("", ">>>"));

    qorarray<qorstring> sa;
    const char* const parts[] = {"this", " is", "a ", "series\n", "of\r\n", "strings."};
    for (const char* p : parts) sa.push_back(qorstring(p));
    std::printf("\nconcatenate(sa) = '%s'\n---\n", concatenate(sa).cstring);
    std::printf("\nconcat_lines(sa) = '%s'\n----\n", concat_lines(sa).cstring);
    // Edits the elements in place, so the second concat_lines output loses the blank lines that
    // "series\n" and "of\r\n" caused in the first.
    stripnewlines(&sa);
    std::printf("\nconcat_lines(sa) = '%s'\n----\n", concat_lines(sa).cstring);
}

} // namespace qor
