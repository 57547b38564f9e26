/*
 * Implements an owning, NUL-terminated byte string, and text-file reading and writing on top of
 * it. Storage changes mostly funnel through resize, which allocates and fills a new buffer before
 * freeing the old one, while assign_text takes in C strings up to their first NUL. insert and
 * remove assemble the result aside and pass it to assign_text; append and operator+ build on
 * insert. length can exceed the strlen of the buffer after resize has grown it or readtextfile has
 * stored NUL bytes. A moved-from string has a null cstring and length 0, a state the other methods
 * have to accept.
 */
#include "qorstring/qorstring4_class.hpp"

#include "qorstring/qorstring4_convenience1.hpp"
#include "qorstring/qorstring4_portability.hpp"
#include "qorbase/messages.hpp"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qor {

namespace {

// Compares two bytes as unsigned values: 1, -1 or 0.
int _local_charcompare(char a, char b)
{
    // Plain char may be signed, which would sort bytes from 0x80 up before ASCII; as unsigned,
    // 0xE9 comes after 'z'.
    const unsigned char ua = static_cast<unsigned char>(a);
    const unsigned char ub = static_cast<unsigned char>(b);
    if (ua > ub) return 1;
    if (ua < ub) return -1;
    return 0;
}

bool chars_equal(char a, char b, bool casesensitive)
{
    if (casesensitive) return a == b;
    return qor::tolower(a) == qor::tolower(b);
}

} // namespace

// Expects raw or already released storage: an old cstring is overwritten, not freed. When the
// allocation fails, cstring stays null with length 0.
void _qorstring_init(qorstring* s)
{
    if (s == nullptr) return;
    s->dummychar = 0;
    s->cstring = nullptr;
    s->length = 0;
    char* c = new (std::nothrow) char[1];
    if (c == nullptr) {
        qor::error_line("_qorstring_init error: cstring buffer failed to initialize.");
        return;
    }
    c[0] = 0;
    s->cstring = c;
}

qorstring::qorstring() { _qorstring_init(this); }

qorstring::qorstring(const char* s)
{
    _qorstring_init(this);
    assign_text(s);
}

qorstring::qorstring(const qorstring& other)
{
    _qorstring_init(this);
    if (&other == this) return;
    // The buffer from _qorstring_init stays in place if this fails, so a failed copy is an empty
    // string. resize zeroes the new bytes, which supplies the terminator for the copy below.
    if (resize(other.length) != qorstring_success) return;
    if (other.cstring != nullptr && other.length > 0) std::memcpy(cstring, other.cstring, other.length);
}

qorstring::qorstring(qorstring&& other) noexcept
    : cstring(other.cstring), dummychar(other.dummychar), length(other.length)
{
    // The source gives up its buffer and must not free it later; it stays assignable, since resize
    // and assign_text accept a null cstring.
    other.cstring = nullptr;
    other.length = 0;
    other.dummychar = 0;
}

qorstring& qorstring::operator=(const qorstring& other)
{
    if (&other == this) return *this;
    if (resize(other.length) != qorstring_success) return *this;
    if (other.cstring != nullptr && other.length > 0) std::memcpy(cstring, other.cstring, other.length);
    cstring[length] = 0;
    return *this;
}

qorstring& qorstring::operator=(qorstring&& other) noexcept
{
    if (&other == this) return *this;
    delete[] cstring;
    cstring = other.cstring;
    dummychar = other.dummychar;
    length = other.length;
    other.cstring = nullptr;
    other.length = 0;
    other.dummychar = 0;
    return *this;
}

qorstring& qorstring::operator=(const char* s)
{
    assign_text(s);
    return *this;
}

qorstring::~qorstring()
{
    delete[] cstring;
    cstring = nullptr;
    length = 0;
    dummychar = 0;
}

int qorstring::assign_text(const char* s)
{
    const int n = qorstring_strlen(s);
    // A pointer into the own array would be freed by resize: go through a copy.
    const std::less_equal<const char*> le;
    // std::less_equal orders unrelated pointers too, where a plain <= gives no guaranteed result.
    // The terminator at cstring + length counts as inside.
    if (cstring != nullptr && s != nullptr && le(cstring, s) && le(s, cstring + length)) {
        qorstring copy(s);
        if (copy.cstring == nullptr || copy.length != n) return qorstring_failure;
        *this = std::move(copy);
        return qorstring_success;
    }
    if (resize(n) != qorstring_success) return qorstring_failure;
    if (n > 0) std::memcpy(cstring, s, n);
    cstring[n] = 0;
    return qorstring_success;
}

int qorstring::size() const { return length; }

// Gives the text exactly n bytes plus a terminator, keeping the common prefix and zeroing the
// rest. It reallocates even when n equals length, so pointers into the old buffer end with each
// successful call. On failure the string is unchanged.
int qorstring::resize(int n)
{
    if (n < 0) n = 0;
    const std::size_t bytes = static_cast<std::size_t>(n) + 1;
    char* newc = new (std::nothrow) char[bytes];
    if (newc == nullptr) {
        qor::error_line("debug: qorstring::resize() - failed to allocate.");
        return qorstring_failure;
    }
    std::memset(newc, 0, bytes);
    // The extra byte is the old terminator when growing. When shrinking "abcdef" to 2 it brings in
    // 'c', which the next line overwrites with the terminator, leaving "ab".
    if (cstring != nullptr) std::memcpy(newc, cstring, static_cast<std::size_t>(qor::min(n, length)) + 1);
    newc[n] = 0;
    delete[] cstring;
    dummychar = 0;
    cstring = newc;
    length = n;
    return qorstring_success;
}

void qorstring::clear() { resize(0); }

void qorstring::setall(char c, int n)
{
    if (n < 0) n = 0;
    if (resize(n) != qorstring_success) return;
    std::memset(cstring, static_cast<unsigned char>(c), n);
    cstring[n] = 0;
}

// Sets length back to the first NUL: "ab" grown by resize(5) has length 5 and returns to 2 here. A
// null cstring becomes an allocated empty string.
void qorstring::shrinktofit() { resize(qorstring_strlen(cstring)); }

char& qorstring::operator[](int i)
{
    // i == length is allowed and yields the terminator. Other indexes get the member dummychar,
    // reset to 0 here so that an earlier stray write is not read back.
    if (cstring != nullptr && i >= 0 && i <= length) return cstring[i];
    dummychar = 0;
    return dummychar;
}

const char& qorstring::operator[](int i) const
{
    if (cstring != nullptr && i >= 0 && i <= length) return cstring[i];
    return dummychar;
}

char& qorstring::at(int i) { return (*this)[i]; }
const char& qorstring::at(int i) const { return (*this)[i]; }

bool qorstring::operator==(const qorstring& other) const
{
    if (&other == this) return true;
    // Compares up to the first NUL, as qorstrneq measures with strlen; a null cstring equals an
    // empty string.
    return qorstrneq(cstring, other.cstring, true);
}

bool qorstring::operator!=(const qorstring& other) const { return !(*this == other); }
bool qorstring::operator==(const char* s) const { return qorstrneq(cstring, s, true); }
bool qorstring::operator!=(const char* s) const { return !qorstrneq(cstring, s, true); }

bool qorstring::operator<(const qorstring& other) const
{
    for (int j = 0; j < length && j < other.length; ++j) {
        const int r = _local_charcompare(cstring[j], other.cstring[j]);
        if (r == -1) return true;
        if (r == 1) return false;
    }
    // Reached when one text is a prefix of the other: "ab" and "abc" agree in two bytes, and 2 < 3
    // makes "ab" smaller.
    return length < other.length;
}

bool qorstring::operator>(const qorstring& other) const
{
    for (int j = 0; j < length && j < other.length; ++j) {
        const int r = _local_charcompare(cstring[j], other.cstring[j]);
        if (r == 1) return true;
        if (r == -1) return false;
    }
    return length > other.length;
}

bool qorstring::operator<(const char* s) const { return *this < qorstring(s); }
bool qorstring::operator>(const char* s) const { return *this > qorstring(s); }

// s is taken by value, so inserting a string into itself works on a copy. A pos outside 0 to
// length, a result of INT_MAX bytes or more, or a failed allocation leaves the string as it was.
void qorstring::insert(int pos, qorstring s)
{
    if (pos < 0 || pos > length) return;
    const int own = cstring != nullptr ? length : 0;
    const int add = s.cstring != nullptr ? s.length : 0;
    const long newlength = static_cast<long>(own) + add;
    if (newlength >= INT_MAX) return;
    char* buf = new (std::nothrow) char[static_cast<std::size_t>(newlength) + 1];
    if (buf == nullptr) return;
    // Head, inserted text, tail: "XY" at 2 in "abcd" copies "ab" to 0, "XY" to 2 and "cd" to 4,
    // giving "abXYcd".
    if (pos > 0) std::memcpy(buf, cstring, pos);
    if (add > 0) std::memcpy(buf + pos, s.cstring, add);
    if (own > pos) std::memcpy(buf + pos + add, cstring + pos, own - pos);
    buf[newlength] = 0;
    assign_text(buf);
    delete[] buf;
    shrinktofit();
}

void qorstring::insert(int pos, const char* s) { insert(pos, qorstring(s)); }

void qorstring::remove(int i)
{
    if (i >= 0 && i < length) remove(i, i + 1);
}

// Removes the half-open range [a, b) after clamping it to the text: remove(1, 3) on "abcdef" keeps
// "a" and "def".
void qorstring::remove(int a, int b)
{
    int start = qor::max(0, a);
    const int end = qor::min(length, b);
    // A start beyond the text or an inverted range removes nothing.
    if (start > length) start = length;
    if (end < start) return;
    const int newlength = length - (end - start);
    if (newlength <= 0) {
        resize(0);
        return;
    }
    char* buf = new (std::nothrow) char[static_cast<std::size_t>(newlength) + 1];
    if (buf == nullptr) return;
    if (start > 0) std::memcpy(buf, cstring, start);
    if (length > end) std::memcpy(buf + start, cstring + end, length - end);
    buf[newlength] = 0;
    assign_text(buf);
    delete[] buf;
}

void qorstring::substring(int a, int b, qorstring* out) const
{
    if (out == nullptr) return;
    const int start = qor::max(0, a);
    const int end = qor::min(b, length);
    // The result is built aside, so out may be this string itself, and a failed allocation leaves
    // out untouched. An empty or inverted range gives an empty string.
    qorstring piece;
    if (piece.cstring == nullptr) return;
    if (end > start && cstring != nullptr) {
        if (piece.resize(end - start) != qorstring_success) return;
        std::memcpy(piece.cstring, cstring + start, end - start);
    }
    *out = std::move(piece);
}

qorstring qorstring::substring(int a, int b) const
{
    qorstring out;
    substring(a, b, &out);
    return out;
}

void qorstring::append(const qorstring& s) { insert(length, qorstring(s)); }
void qorstring::append(const char* s) { insert(length, s); }

void qorstring::append(char c)
{
    qorstring one;
    if (one.resize(1) != qorstring_success) return;
    one.cstring[0] = c;
    insert(length, std::move(one));
}

qorstring qorstring::operator+(const qorstring& s) const
{
    qorstring out;
    out.append(*this);
    out.append(s);
    return out;
}

qorstring qorstring::operator+(const char* s) const
{
    qorstring out;
    out.append(*this);
    out.append(s);
    return out;
}

qorstring qorstring::operator+(char c) const
{
    qorstring out;
    out.append(*this);
    out.append(c);
    return out;
}

int qorstring::find(char c, int start, bool casesensitive) const
{
    if (start < 0) start = 0;
    for (int i = start; i < length; ++i)
        if (chars_equal(cstring[i], c, casesensitive)) return i;
    return -1;
}

int qorstring::find(const char* s, int start, bool casesensitive) const
{
    if (start < 0) start = 0;
    const int m = qorstring_strlen(s);
    if (m == 0) return start < length ? start + 1 : -1;
    int j = 0;
    bool matching = false;
    int i = start;
    while (i < length) {
        bool advance = true;
        if (chars_equal(cstring[i], s[j], casesensitive)) {
            matching = true;
            ++j;
        } else if (matching) {
            // Retry the breaking byte as the first needle character.
            matching = false;
            j = 0;
            advance = false;
        }
        // i is at the last matched byte here, not yet advanced: "bc" in "abcd" completes at i = 2
        // and gives 2 - 2 + 1 = 1.
        if (j >= m) return i - m + 1;
        if (advance) ++i;
    }
    return -1;
}

int qorstring::find(qorstring s, int start, bool casesensitive) const { return find(s.cstring, start, casesensitive); }

int qorstring::findright(char c, int skip, bool casesensitive) const
{
    // skip leaves out bytes at the right end, while the result still counts from the left. For 'b'
    // in "abcabc", skip 0 finds 4; skip 2 starts at 6 - 2 - 1 = 3 and finds 1. A negative skip is
    // cut to the last index by the next line.
    long i = static_cast<long>(length) - skip - 1;
    if (i > static_cast<long>(length) - 1) i = static_cast<long>(length) - 1;
    for (; i >= 0; --i)
        if (chars_equal(cstring[i], c, casesensitive)) return static_cast<int>(i);
    return -1;
}

int qorstring::findright(const char* s, int skip, bool casesensitive) const
{
    const int m = qorstring_strlen(s);
    if (m == 0) return -1;
    long i = static_cast<long>(length) - skip - 1;
    if (i > static_cast<long>(length) - 1) i = static_cast<long>(length) - 1;
    int k = m - 1;
    int count = 0;
    bool matching = false;
    for (; i >= 0; --i) {
        if (chars_equal(cstring[i], s[k], casesensitive)) {
            matching = true;
            ++count;
            --k;
            if (count >= m || k < 0) return static_cast<int>(i);
        } else if (matching) {
            // The breaking byte is not compared again.
            matching = false;
            count = 0;
            k = m - 1;
        }
    }
    return -1;
}

int qorstring::findright(qorstring s, int skip, bool casesensitive) const
{
    return findright(s.cstring, skip, casesensitive);
}

void qorstring::tolower()
{
    // The qualifier is needed: unqualified, tolower would name this member function, which takes
    // no argument.
    for (int i = 0; i < length; ++i) cstring[i] = qor::tolower(cstring[i]);
}

void qorstring::toupper()
{
    for (int i = 0; i < length; ++i) cstring[i] = qor::toupper(cstring[i]);
}

qorstring qorstring::lower() const
{
    qorstring out(*this);
    out.tolower();
    return out;
}

qorstring qorstring::upper() const
{
    qorstring out(*this);
    out.toupper();
    return out;
}

int qorstring::sprintf(int bufsize, const char* fmt, ...)
{
    if (bufsize < 0) bufsize = 0;
    char* buf = new (std::nothrow) char[static_cast<std::size_t>(bufsize) + 1];
    if (buf == nullptr) return 0;
    buf[0] = 0;
    if (fmt != nullptr) {
        va_list ap;
        va_start(ap, fmt);
        // vsnprintf counts the terminator in bufsize, so at most bufsize - 1 characters are kept
        // and the rest is cut. The arguments may point into this string, which is not changed
        // until assign_text below.
        std::vsnprintf(buf, static_cast<std::size_t>(bufsize), fmt, ap);
        va_end(ap);
    }
    buf[bufsize] = 0;
    assign_text(buf);
    delete[] buf;
    return 0;
}

bool qorstring::isvalidnumber() const { return qorstrscannum(cstring, nullptr); }

double qorstring::strtonum() const { return qorstrtonum(cstring); }

bool qorstring_isspace(char c) { return c == 32 || (c >= 9 && c <= 13); }

bool qorstring_ischarnumeric(char c)
{
    c = qor::tolower(c);
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == '-';
}

// ASCII only: 'A' is 65 and becomes 97, 'a'. Bytes from 0x80 up, as in UTF-8 sequences, pass
// unchanged.
char tolower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

char toupper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

int qorstring_strlen(const char* s)
{
    if (s == nullptr) return 0;
    const std::size_t n = std::strlen(s);
    return n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

bool qorstrneq(const char* a, const char* b, bool casesensitive)
{
    const int la = qorstring_strlen(a);
    if (la != qorstring_strlen(b)) return false;
    for (int i = 0; i < la; ++i)
        if (!chars_equal(a[i], b[i], casesensitive)) return false;
    return true;
}

void splitlines(const qorstring* s, qorarray<qorstring>* out)
{
    if (s == nullptr || out == nullptr) return;
    // This destroys the elements of out before s is read, so s must not be one of them. The same
    // holds for the split functions below.
    out->resize(0);
    *out = splitlines(*s);
}

void split(const qorstring* s, char c, qorarray<qorstring>* out)
{
    if (s == nullptr || out == nullptr) return;
    out->resize(0);
    *out = split(*s, c);
}

void split(const qorstring* s, const char* sep, qorarray<qorstring>* out)
{
    if (s == nullptr || sep == nullptr || out == nullptr) return;
    out->resize(0);
    *out = split(*s, sep);
}

void split(const qorstring* s, qorstring* sep, qorarray<qorstring>* out)
{
    if (sep == nullptr) return;
    split(s, sep->cstring, out);
}

void splitwhitespace(const qorstring* s, qorarray<qorstring>* out)
{
    if (s == nullptr || out == nullptr) return;
    out->resize(0);
    *out = splitwhitespace(*s);
}

void stripwhitespace(qorstring* s)
{
    if (s == nullptr) return;
    *s = stripwhitespace(*s);
}

void stripallwhitespace(qorstring* s)
{
    if (s == nullptr) return;
    *s = stripallwhitespace(*s);
}

namespace {
constexpr int line_buffer_size = 8000;

// Read errors end the stream as end of file does.
bool stream_ended(FILE* f) { return std::feof(f) != 0 || std::ferror(f) != 0; }
} // namespace

void freadline(FILE* f, qorstring* line)
{
    char buf[line_buffer_size] = {};
    if (f == nullptr || line == nullptr) return;
    if (stream_ended(f)) {
        line->clear();
        return;
    }
    // fgets stores at most 7999 bytes plus the terminator, so a longer line comes back in pieces
    // over several calls. At end of file without data it returns null, and the line becomes empty.
    if (std::fgets(buf, line_buffer_size, f) == nullptr) buf[0] = 0;
    std::size_t n = std::strlen(buf);
    if (n > 0 && buf[n - 1] == qor_char_lf) buf[--n] = 0;
    // The LF goes first, which leaves the CR of a CR LF pair at the end; "ab\r\n" shrinks from 4
    // to 3 to 2 bytes.
    if (n > 0 && buf[n - 1] == qor_char_cr) buf[--n] = 0;
    *line = buf;
}

void freadlines(FILE* f, qorarray<qorstring>* lines)
{
    if (f == nullptr || lines == nullptr) return;
    // End of file is noticed only when a read meets it, so "a\nb\n" gives "a", "b" and a final
    // empty line, while "a\nb" gives two lines.
    while (!stream_ended(f)) {
        qorstring line;
        freadline(f, &line);
        lines->push_back(line);
    }
}

void fwritelines(FILE* f, qorstring* text)
{
    if (f == nullptr || text == nullptr || text->cstring == nullptr) return;
    std::fputs(text->cstring, f);
}

void fwritelines(FILE* f, qorarray<qorstring>* lines)
{
    if (f == nullptr || lines == nullptr) return;
    for (long i = 0; i < lines->size(); ++i) {
        // The LF goes between lines, not after the last one, so the final empty line from
        // freadlines restores a closing LF.
        if (i > 0) std::fputs("\n", f);
        const qorstring& s = (*lines)[i];
        if (s.cstring != nullptr) std::fputs(s.cstring, f);
    }
}

void freadtxtfile(FILE* f, qorstring* text)
{
    if (f == nullptr || text == nullptr) return;
    while (!stream_ended(f)) {
        qorstring line;
        freadline(f, &line);
        if (stream_ended(f)) break;
        line.append("\n");
        text->append(line);
    }
}

namespace {

// The file's bytes in raw; 1, or -1 with errno set (EFBIG past max_bytes).
int read_whole_file(int fd, long max_bytes, std::string& raw)
{
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    if (S_ISREG(st.st_mode)) {
        // Refuses a large regular file before reading. The loop tests again, as a pipe or device
        // has no such size and a file can grow meanwhile.
        if (st.st_size > max_bytes) {
            errno = EFBIG;
            return -1;
        }
        raw.reserve(static_cast<std::size_t>(st.st_size));
    }
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) return 1;
        if (static_cast<long>(raw.size()) + n > max_bytes) {
            errno = EFBIG;
            return -1;
        }
        raw.append(chunk, static_cast<std::size_t>(n));
    }
}

// raw with CR LF and lone CR turned into LF, a leading byte-order mark
// dropped and a final LF added when the last line lacks one.
std::string text_lines(const std::string& raw)
{
    std::string out;
    out.reserve(raw.size() + 1);
    std::size_t i = raw.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    for (; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == qor_char_cr) {
            out.push_back(qor_char_lf);
            // Skips the LF of a pair so that it gives one line end: "a\r\nb\rc" becomes
            // "a\nb\nc\n".
            if (i + 1 < raw.size() && raw[i + 1] == qor_char_lf) ++i;
        } else {
            out.push_back(c);
        }
    }
    if (!out.empty() && out.back() != qor_char_lf) out.push_back(qor_char_lf);
    return out;
}

} // namespace

// Appends the file's normalised text to text. Returns 1 on success, 0 when the file cannot be
// opened and -1 when reading, the size limit or growing text fails; text is unchanged in the last
// two cases. With a null text the file is still read and had_nul set.
int readtextfile(qorstring filename, qorstring* text, long max_bytes, bool* had_nul)
{
    const char* name = filename.cstring != nullptr ? filename.cstring : "";
    if (had_nul != nullptr) *had_nul = false;
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        qor::error_line("readtextfile: could not open %s for reading.", name);
        return 0;
    }
    // One below INT_MAX, so that the length fits an int with room for the terminator. A max_bytes
    // of 0 or less selects this limit.
    const long limit = INT_MAX - 1;
    if (max_bytes <= 0 || max_bytes > limit) max_bytes = limit;
    std::string raw;
    const int ok = read_whole_file(fd, max_bytes, raw);
    // Saved at once, because close may overwrite errno before the message is built.
    const int err = errno;
    ::close(fd);
    if (ok < 0) {
        if (err == EFBIG)
            qor::error_line("readtextfile: %s is larger than %ld bytes.", name, max_bytes);
        else
            qor::error_line("readtextfile: could not read %s: %s.", name, std::strerror(err));
        return -1;
    }
    const std::string lines = text_lines(raw);
    // NUL bytes are kept in text and counted in its length, though strlen-based operations stop at
    // the first one; the flag tells the caller.
    if (had_nul != nullptr) *had_nul = lines.find('\0') != std::string::npos;
    if (text == nullptr || lines.empty()) return 1;
    const int old = text->length;
    if (static_cast<long>(lines.size()) > limit - old ||
        text->resize(old + static_cast<int>(lines.size())) != qorstring_success) {
        qor::error_line("readtextfile: could not read %s: %s.", name, std::strerror(ENOMEM));
        return -1;
    }
    // resize kept the first old bytes, so only the new part is filled: 5 bytes added to 10 go to
    // positions 10 to 14.
    std::memcpy(text->cstring + old, lines.data(), lines.size());
    return 1;
}

int readtextfile(qorstring filename, qorstring* text) { return readtextfile(filename, text, 0, nullptr); }

} // namespace qor
