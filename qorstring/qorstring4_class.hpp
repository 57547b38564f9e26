#pragma once
// qor::qorstring: heap-owned, NUL-terminated byte string with an explicit int
// length and no spare capacity; the character helpers it uses; text files.

#include "qorstring/qorarray.hpp"
#include "qorstring/qorstring4_defs.hpp"

#include <cstdio>

#if defined(__GNUC__)
#define QORSTRING_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QORSTRING_PRINTF_FORMAT(fmt, args)
#endif

namespace qor {

class qorstring;

// Empty string with a one-byte array; prints a message and leaves cstring
// null if that byte cannot be allocated.
void _qorstring_init(qorstring* s);

class qorstring {
public:
    char* cstring;  // exactly length + 1 bytes, cstring[length] == NUL
    char dummychar; // returned by out-of-range element access
    int length;

    qorstring();
    qorstring(const char* s);
    qorstring(const qorstring& other);
    qorstring(qorstring&& other) noexcept;
    qorstring& operator=(const qorstring& other);
    qorstring& operator=(qorstring&& other) noexcept;
    qorstring& operator=(const char* s);
    ~qorstring();

    int size() const;
    // Exactly n + 1 bytes afterwards (negative n counts as 0); new positions are NUL.
    int resize(int n);
    void clear();
    void setall(char c, int n);
    // Drops everything from the first NUL on.
    void shrinktofit();

    // Index 0 .. length (length is the terminator); otherwise the scratch character.
    char& operator[](int i);
    const char& operator[](int i) const;
    char& at(int i);
    const char& at(int i) const;

    bool operator==(const qorstring& other) const;
    bool operator!=(const qorstring& other) const;
    bool operator==(const char* s) const;
    bool operator!=(const char* s) const;
    // Byte-wise order of the unsigned bytes over the stored lengths.
    bool operator<(const qorstring& other) const;
    bool operator>(const qorstring& other) const;
    bool operator<(const char* s) const;
    bool operator>(const char* s) const;

    // Inserts the text of s before pos (0 <= pos <= length, else nothing);
    // the result is cut at its first NUL.
    void insert(int pos, qorstring s);
    void insert(int pos, const char* s);
    void remove(int i);
    // Removes positions a up to but not including b (clamped to the text).
    void remove(int a, int b);
    void substring(int a, int b, qorstring* out) const;
    qorstring substring(int a, int b) const;
    void append(const qorstring& s);
    void append(const char* s);
    void append(char c);
    qorstring operator+(const qorstring& s) const;
    qorstring operator+(const char* s) const;
    qorstring operator+(char c) const;

    // Index of the first match at or after start, or -1. A broken partial
    // match is retried at the byte that broke it, not earlier.
    int find(char c, int start = 0, bool casesensitive = true) const;
    int find(const char* s, int start = 0, bool casesensitive = true) const;
    int find(qorstring s, int start = 0, bool casesensitive = true) const;
    // Backward search that ignores the last skip characters; returns the index
    // of the leftmost character of the match, or -1. A broken partial match is
    // not retried at the byte that broke it.
    int findright(char c, int skip = 0, bool casesensitive = true) const;
    int findright(const char* s, int skip = 0, bool casesensitive = true) const;
    int findright(qorstring s, int skip = 0, bool casesensitive = true) const;

    void tolower();
    void toupper();
    qorstring lower() const;
    qorstring upper() const;
    // Formats at most bufsize - 1 characters into the string. Returns 0.
    int sprintf(int bufsize, const char* fmt, ...) QORSTRING_PRINTF_FORMAT(3, 4);

    // True when the text starts (after optional white space) with a number.
    bool isvalidnumber() const;
    // The number at the start of the text, or a quiet NaN.
    double strtonum() const;

    qorarray<qorstring> splitlines() const;
    qorarray<qorstring> split(char c) const;
    qorarray<qorstring> split(const char* sep) const;
    qorarray<qorstring> splitfirst(char c) const;
    qorarray<qorstring> splitfirst(const char* sep) const;
    qorarray<qorstring> splitwhitespace() const;
    qorstring stripwhitespace() const;
    qorstring stripallwhitespace() const;
    qorstring stripnewlines() const;
    qorarray<qorstring> splitalphanum() const;
    qorarray<qorstring> path_splitext() const;
    qorarray<qorstring> path_split() const;
    qorstring select_between(const char* open, const char* close) const;

private:
    int assign_text(const char* s);
};

// Tab, LF, VT, FF, CR and space.
bool qorstring_isspace(char c);
// Digits, '.', '-', 'e' and 'E'.
bool qorstring_ischarnumeric(char c);
char tolower(char c);
char toupper(char c);
// 0 for a null pointer, else the bytes before the first NUL.
int qorstring_strlen(const char* s);
// Equal strlen and equal bytes (case-folded when casesensitive is false);
// null counts as empty.
bool qorstrneq(const char* a, const char* b, bool casesensitive);

// Older in-place and caller-array forms of the splitting utilities; the
// output array is cleared first, null pointers make the call do nothing.
void splitlines(const qorstring* s, qorarray<qorstring>* out);
void split(const qorstring* s, char c, qorarray<qorstring>* out);
void split(const qorstring* s, const char* sep, qorarray<qorstring>* out);
void split(const qorstring* s, qorstring* sep, qorarray<qorstring>* out);
void splitwhitespace(const qorstring* s, qorarray<qorstring>* out);
void stripwhitespace(qorstring* s);
void stripallwhitespace(qorstring* s);

// Text files. A line is at most 7999 bytes; longer lines come in pieces.
// One trailing LF, then one trailing CR, is cut from each line.
void freadline(FILE* f, qorstring* line);
// Appends every remaining line; a final line break gives a last empty line.
void freadlines(FILE* f, qorarray<qorstring>* lines);
void fwritelines(FILE* f, qorstring* text);
// Writes the elements separated by LF, with none after the last.
void fwritelines(FILE* f, qorarray<qorstring>* lines);
// Appends each remaining line that ends in a line break, followed by LF.
void freadtxtfile(FILE* f, qorstring* text);
// Appends the whole text of the file, each line followed by LF: a last line
// without a line break is read too, lines are read whole however long, CR LF
// and a lone CR both end a line, and a UTF-8 byte-order mark at the start is
// dropped. Returns 1 on success; 0 (with a message) if the file cannot be
// opened; -1 (with a message, *text unchanged) if reading fails or the file
// holds more than max_bytes bytes (0: as many as a string holds). When
// had_nul is given it tells whether the file held a NUL byte (kept in *text).
int readtextfile(qorstring filename, qorstring* text, long max_bytes, bool* had_nul);
// readtextfile with no size limit but the string's.
int readtextfile(qorstring filename, qorstring* text);

} // namespace qor
